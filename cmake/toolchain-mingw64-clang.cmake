# The MinGW-w64 target of toolchain-mingw64.cmake (its headers, import libraries and CRT, GCC's
# libstdc++ and winpthreads, POSIX thread model), compiled by clang and linked by lld: the pair that
# writes CodeView debug information and a PDB, which Windows debuggers read.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw64.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)

# clang looks for GCC's files under a folder named by version and misses Debian's (12-posix): the
# POSIX-model compiler says where they are.
execute_process(COMMAND x86_64-w64-mingw32-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE qavo_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE qavo_status)
if(NOT qavo_status EQUAL 0 OR NOT EXISTS "${qavo_libgcc}")
  message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix not found (apt-get install g++-mingw-w64-x86-64-posix)")
endif()
get_filename_component(QAVO_MINGW_GCC_DIR "${qavo_libgcc}" DIRECTORY)
foreach(dir include/c++ include/c++/x86_64-w64-mingw32 include/c++/backward)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -stdlib++-isystem ${QAVO_MINGW_GCC_DIR}/${dir}")
endforeach()
# GCC's driver links winpthreads by itself in the POSIX model; clang's does so for -pthread.
string(APPEND CMAKE_C_FLAGS_INIT " -pthread")
string(APPEND CMAKE_CXX_FLAGS_INIT " -pthread")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -fuse-ld=lld -pthread -L${QAVO_MINGW_GCC_DIR}")
endforeach()
