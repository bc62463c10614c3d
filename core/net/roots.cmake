# Built-in trust roots: the Mozilla set of Debian's ca-certificates, compiled into the engine so that
# no file or directory on the machine can add or change a root at run time.
# Included by core/CMakeLists.txt it adds the generated source; run with `cmake -P` it generates it.
if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DOUT=file.cpp -DDIR=/usr/share/ca-certificates/mozilla -P roots.cmake
  # The output is replaced only when its content changes, so an unchanged set rebuilds nothing.
  file(GLOB INPUTS ${DIR}/*.crt)
  list(SORT INPUTS)
  set(pem "")
  set(count 0)
  foreach(f IN LISTS INPUTS)
    file(READ ${f} text)
    string(APPEND pem "${text}\n")
    math(EXPR count "${count} + 1")
  endforeach()
  string(HEX "${pem}" hex)
  string(LENGTH "${pem}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  file(WRITE ${OUT}.tmp "// Generated from the Mozilla roots of ca-certificates; do not edit.
#include <cstddef>
#include <string_view>
namespace core::net::detail {
namespace {
const unsigned char kPem[] = {
${bytes}
};
}  // namespace
extern const std::size_t kBuiltinRootCount;
extern const std::string_view kBuiltinRootsPem;
const std::size_t kBuiltinRootCount = ${count};
const std::string_view kBuiltinRootsPem(reinterpret_cast<const char*>(kPem), ${size});
}  // namespace core::net::detail
")
  file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.tmp)
  return()
endif()

set(TAVIMO_ROOTS_DIR /usr/share/ca-certificates/mozilla)
file(GLOB TAVIMO_ROOT_FILES CONFIGURE_DEPENDS ${TAVIMO_ROOTS_DIR}/*.crt)
list(SORT TAVIMO_ROOT_FILES)
list(LENGTH TAVIMO_ROOT_FILES TAVIMO_ROOT_COUNT)
if(TAVIMO_ROOT_COUNT EQUAL 0)
  message(FATAL_ERROR "no root certificates in ${TAVIMO_ROOTS_DIR} (package ca-certificates)")
endif()
set(TAVIMO_ROOTS_CPP ${CMAKE_CURRENT_BINARY_DIR}/gen/builtin_roots.cpp)
add_custom_command(
  OUTPUT ${TAVIMO_ROOTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${TAVIMO_ROOTS_CPP} -DDIR=${TAVIMO_ROOTS_DIR}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${TAVIMO_ROOT_FILES} ${CMAKE_CURRENT_LIST_FILE}
  VERBATIM
  COMMENT "Embedding ${TAVIMO_ROOT_COUNT} built-in root certificates")
target_sources(tavimo_core PRIVATE ${TAVIMO_ROOTS_CPP})
