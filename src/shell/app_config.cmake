# Reads src/app-config.json at configure time, refuses bad values, and writes the generated header
# ${TAVIMO_GEN_DIR}/app_config.h. Everything the program compiles in about itself comes from here.

set(TAVIMO_APP_CONFIG ${PROJECT_SOURCE_DIR}/src/app-config.json)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVIMO_APP_CONFIG})
file(READ ${TAVIMO_APP_CONFIG} _cfg)

function(_cfg_fail what)
  message(FATAL_ERROR "src/app-config.json: ${what}")
endfunction()

# _cfg_get(<var> <key>...): a member that must exist.
function(_cfg_get var)
  string(JSON value ERROR_VARIABLE err GET "${_cfg}" ${ARGN})
  if(err)
    string(REPLACE ";" "." key "${ARGN}")
    _cfg_fail("missing \"${key}\" (${err})")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# A text that goes into a C++ string literal unchanged: no quote, backslash or control character.
function(_cfg_text var)
  _cfg_get(value ${ARGN})
  string(JSON kind TYPE "${_cfg}" ${ARGN})
  string(REPLACE ";" "." key "${ARGN}")
  if(NOT kind STREQUAL "STRING" OR value STREQUAL "")
    _cfg_fail("\"${key}\" must be a non-empty text")
  endif()
  if(value MATCHES "[\"\\\\\n\r\t]")
    _cfg_fail("\"${key}\" must not hold quotes, backslashes or control characters")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# A positive whole number of pixels.
function(_cfg_pixels var)
  _cfg_get(value ${ARGN})
  string(REPLACE ";" "." key "${ARGN}")
  if(NOT value MATCHES "^[1-9][0-9]?[0-9]?[0-9]?$")
    _cfg_fail("\"${key}\" must be a whole number from 1 to 9999, not \"${value}\"")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

_cfg_text(CFG_PRODUCT_NAME productName)
_cfg_text(CFG_VERSION version)
if(NOT CFG_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  _cfg_fail("\"version\" must be a semantic version MAJOR.MINOR.PATCH, not \"${CFG_VERSION}\"")
endif()
set(CFG_VERSION_MAJOR ${CMAKE_MATCH_1})
set(CFG_VERSION_MINOR ${CMAKE_MATCH_2})
set(CFG_VERSION_PATCH ${CMAKE_MATCH_3})

# The identifier names the per-user data folder: a reverse-domain name, never a path.
_cfg_text(CFG_IDENTIFIER identifier)
if(NOT CFG_IDENTIFIER MATCHES "^[a-z][a-z0-9-]*(\\.[a-z][a-z0-9-]*)+$")
  _cfg_fail("\"identifier\" must be a reverse-domain name such as ch.example.app, not \"${CFG_IDENTIFIER}\"")
endif()
_cfg_text(CFG_MAKER maker)
_cfg_text(CFG_PACKAGE_NAME packageName)
_cfg_text(CFG_DESCRIPTION description)

_cfg_text(CFG_IDENTITY_BASE_URL identityBaseUrl)
if(NOT CFG_IDENTITY_BASE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~-]+)*/api/identity$")
  _cfg_fail("\"identityBaseUrl\" must be an https address whose path ends in /api/identity, not \"${CFG_IDENTITY_BASE_URL}\"")
endif()

_cfg_text(CFG_PAGE_FOLDER pageFolder)
get_filename_component(TAVIMO_PAGE_DIR ${PROJECT_SOURCE_DIR}/src/${CFG_PAGE_FOLDER} ABSOLUTE)
if(NOT IS_DIRECTORY ${TAVIMO_PAGE_DIR})
  _cfg_fail("\"pageFolder\" ${CFG_PAGE_FOLDER} is not a folder (relative to src/)")
endif()

_cfg_text(CFG_WINDOW_LABEL window label)
_cfg_text(CFG_WINDOW_URL window url)
if(NOT EXISTS ${TAVIMO_PAGE_DIR}/${CFG_WINDOW_URL})
  _cfg_fail("\"window.url\" ${CFG_WINDOW_URL} is not a file of the page folder")
endif()
_cfg_pixels(CFG_WINDOW_WIDTH window width)
_cfg_pixels(CFG_WINDOW_HEIGHT window height)
_cfg_pixels(CFG_WINDOW_MIN_WIDTH window minWidth)
_cfg_pixels(CFG_WINDOW_MIN_HEIGHT window minHeight)
if(CFG_WINDOW_MIN_WIDTH GREATER CFG_WINDOW_WIDTH OR CFG_WINDOW_MIN_HEIGHT GREATER CFG_WINDOW_HEIGHT)
  _cfg_fail("the window's minimum size must not exceed its initial size")
endif()

set(TAVIMO_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
configure_file(${PROJECT_SOURCE_DIR}/src/shell/app_config.h.in ${TAVIMO_GEN_DIR}/shell/app_config.h @ONLY)
