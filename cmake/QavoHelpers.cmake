# Warnings as errors on our own code only (third-party code keeps its defaults).
function(qavo_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow
                                             -Wno-unused-parameter)
  endif()
endfunction()

# The module's own code also names every parameter it leaves unused: `(void)name;` at the top of the
# body (one statement for several: `(void)a, (void)b;`), so an unused parameter is never an oversight.
function(qavo_module_warnings target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE -Wunused-parameter)
  endif()
endfunction()

# Windows DLLs carry their C++ runtime statically so a DLL needs nothing beside it but the system.
function(qavo_static_runtime target)
  if(WIN32 AND NOT MSVC)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# A test program: one ctest entry per program, run through the emulator (wine) when cross-compiling.
function(qavo_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qavo_warnings(${name})
  qavo_static_runtime(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qavo_gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QAVO_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
  endif()
endfunction()

# The test sources of the calling folder: *_test.cpp run on every target (under Wine too);
# *_posix_test.cpp need the stand-in's fault injection and counters and are left out on Windows.
# Sets <portable_var> (without the POSIX-only files) and <posix_var> (empty on Windows).
function(qavo_collect_tests portable_var posix_var)
  file(GLOB portable CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB posix_only CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_posix_test.cpp)
  if(posix_only)
    list(REMOVE_ITEM portable ${posix_only})
  endif()
  if(WIN32)
    set(posix_only "")
  endif()
  set(${portable_var} "${portable}" PARENT_SCOPE)
  set(${posix_var} "${posix_only}" PARENT_SCOPE)
endfunction()

# A test program that loads the built module by its file, as the framework does: libdov_wwan.so by
# its full path, dov_wwan.dll by name from bin/, beside the program, through the loader's own search.
function(qavo_loads_module target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(${target} dov_wwan)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE "QAVO_MODULE_PATH=L\"$<TARGET_FILE_NAME:dov_wwan>\"")
  else()
    target_compile_definitions(${target} PRIVATE "QAVO_MODULE_PATH=\"$<TARGET_FILE:dov_wwan>\"")
  endif()
endfunction()

# One layer of the module: its sources listed by name, compiled once with the module's settings, and the
# layers below it that it uses. OBJECT layers are those that only link as part of a group (see
# device/CMakeLists.txt); the others are static libraries.
#   qavo_layer(NAME <target> [OBJECT] SOURCES <file>... [DEPENDS <target>...])
function(qavo_layer)
  cmake_parse_arguments(ARG "OBJECT" "NAME" "SOURCES;DEPENDS" ${ARGN})
  if(ARG_OBJECT)
    add_library(${ARG_NAME} OBJECT ${ARG_SOURCES})
  else()
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPENDS})
  set_target_properties(${ARG_NAME} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  qavo_warnings(${ARG_NAME})
  qavo_module_warnings(${ARG_NAME})
endfunction()
