# The one version of everything we ship is project(VERSION) in the top-level CMakeLists.txt. It reaches
# the DLL's version resource and the programs through one generated header, qavo/version.h, which
# holds only preprocessor definitions so that both the compilers and windres read it.
#
# The module's name and description are the strings it reports to the host, byte for byte; they are
# read from host/module_identity.h rather than written twice.
file(READ ${CMAKE_SOURCE_DIR}/host/module_identity.h qavo_identity)
string(REGEX MATCH "kModuleName = \"([^\"]*)\"" qavo_match "${qavo_identity}")
set(QAVO_MODULE_NAME "${CMAKE_MATCH_1}")
string(REGEX MATCH "kModuleDescription = \"([^\"]*)\"" qavo_match "${qavo_identity}")
set(QAVO_MODULE_DESCRIPTION "${CMAKE_MATCH_1}")
if(QAVO_MODULE_NAME STREQUAL "" OR QAVO_MODULE_DESCRIPTION STREQUAL "")
  message(FATAL_ERROR "host/module_identity.h: kModuleName or kModuleDescription not found")
endif()

set(QAVO_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${QAVO_GENERATED_INCLUDE_DIR}/qavo/version.h @ONLY)
