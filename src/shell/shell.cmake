# The desktop program: build/tavimo. Its configuration comes from src/app-config.json (checked at
# configure time); the page (ui/) and the shell's scripts are compiled in byte for byte.

include(${CMAKE_CURRENT_LIST_DIR}/app_config.cmake)

set(_embed ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)
file(GLOB TAVIMO_PAGE_FILES CONFIGURE_DEPENDS ${TAVIMO_PAGE_DIR}/*.html ${TAVIMO_PAGE_DIR}/*.js)
set(TAVIMO_SHELL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/bridge.js)

# tavimo_embed(<out.cpp> <function> <root> <files...>)
function(tavimo_embed out fn root)
  list(JOIN ARGN "," files)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=shell::embedded -DTABLE=${fn} -DROOT=${root} "-DFILES=${files}"
            -P ${_embed}
    DEPENDS ${ARGN} ${_embed}
    COMMENT "Embedding ${fn}"
    VERBATIM)
endfunction()
tavimo_embed(${TAVIMO_GEN_DIR}/shell/page_assets.cpp page_assets ${TAVIMO_PAGE_DIR} ${TAVIMO_PAGE_FILES})
tavimo_embed(${TAVIMO_GEN_DIR}/shell/shell_scripts.cpp shell_scripts ${CMAKE_CURRENT_LIST_DIR} ${TAVIMO_SHELL_SCRIPTS})

# The window icon as raw pixels, decoded by a small build tool.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(tavimo-icon-pixels ${CMAKE_CURRENT_LIST_DIR}/icon_pixels.cpp)
target_link_libraries(tavimo-icon-pixels PRIVATE PkgConfig::GDK_PIXBUF)
set(TAVIMO_WINDOW_ICON ${PROJECT_SOURCE_DIR}/icons/32x32.png)
add_custom_command(OUTPUT ${TAVIMO_GEN_DIR}/shell/window_icon.cpp
  COMMAND tavimo-icon-pixels ${TAVIMO_WINDOW_ICON} ${TAVIMO_GEN_DIR}/shell/window_icon.cpp
  DEPENDS tavimo-icon-pixels ${TAVIMO_WINDOW_ICON}
  COMMENT "Decoding the window icon"
  VERBATIM)

# No toolkit here: the page test host links this too.
add_library(tavimo_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/work_under_way.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp
  ${TAVIMO_GEN_DIR}/shell/page_assets.cpp
  ${TAVIMO_GEN_DIR}/shell/shell_scripts.cpp
  ${TAVIMO_GEN_DIR}/shell/window_icon.cpp)
target_include_directories(tavimo_shell_core PUBLIC ${TAVIMO_GEN_DIR})
target_link_libraries(tavimo_shell_core PUBLIC tavimo_app)

add_library(tavimo_shell_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gtk_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifier_libnotify.cpp)
target_link_libraries(tavimo_shell_desktop PUBLIC tavimo_shell_core PkgConfig::WEBKIT PkgConfig::NOTIFY)

add_executable(tavimo ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(tavimo PRIVATE tavimo_shell_desktop)
set_target_properties(tavimo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
