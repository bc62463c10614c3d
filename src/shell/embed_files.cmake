# Script mode (cmake -P): writes a C++ source holding files byte for byte, so the program carries
# its page and scripts without reading anything from disk.
#   -DOUT=<file.cpp>  -DNS=<namespace>  -DTABLE=<name>  -DROOT=<folder>  -DFILES=<a,b,...>
# Each file becomes an Asset {"/<path below ROOT>", bytes, size, content type}. The bytes carry one
# extra NUL so that a script can be handed to C APIs as a string; `size` leaves it out.
# The output is replaced only when its text changes, so an untouched page rebuilds nothing.

string(REPLACE "," ";" files "${FILES}")
set(arrays "")
set(rows "")
set(i 0)
foreach(f IN LISTS files)
  file(RELATIVE_PATH rel ${ROOT} ${f})
  if(rel MATCHES "\\.html$")
    set(type "text/html")
  elseif(rel MATCHES "\\.js$")
    set(type "text/javascript")
  else()
    message(FATAL_ERROR "embed_files: no content type for ${rel}")
  endif()
  file(SIZE ${f} size)
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kData${i}[] = {${bytes}0x00};\n")
  string(APPEND rows "    {\"/${rel}\", kData${i}, ${size}, \"${type}\"},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(text "// Generated from ${ROOT} by src/shell/embed_files.cmake; do not edit.\n")
string(APPEND text "#include \"src/shell/assets.h\"\n\n")
string(APPEND text "namespace ${NS} {\nnamespace {\n${arrays}\nconst app::Asset kTable[] = {\n${rows}};\n}  // namespace\n\n")
string(APPEND text "std::span<const app::Asset> ${TABLE}() { return kTable; }\n\n}  // namespace ${NS}\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
