# Google Benchmark for the benchmark programs: Debian's package on Linux; for the MinGW build, Debian's
# sources of the same package built in the build tree, as GoogleTest is built from /usr/src/googletest
# (Debian ships no Windows build). scripts/fetch-benchmark-source.sh fetches the tarball into the tree;
# without it QAVO_BENCHMARK_FOUND is false and the Windows benchmarks are left out.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  find_package(benchmark REQUIRED)
  set(QAVO_BENCHMARK_FOUND TRUE)
  return()
endif()
set(QAVO_BENCHMARK_TARBALL "${CMAKE_BINARY_DIR}/_deps/benchmark_1.7.1.orig.tar.gz")
set(QAVO_BENCHMARK_SRC ${CMAKE_BINARY_DIR}/_deps/benchmark-1.7.1)
set(QAVO_BENCHMARK_FOUND FALSE)
if(NOT EXISTS ${QAVO_BENCHMARK_SRC}/CMakeLists.txt)
  if(NOT EXISTS "${QAVO_BENCHMARK_TARBALL}")
    return()
  endif()
  file(ARCHIVE_EXTRACT INPUT "${QAVO_BENCHMARK_TARBALL}" DESTINATION ${CMAKE_BINARY_DIR}/_deps)
endif()
set(QAVO_BENCHMARK_FOUND TRUE)
set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_LTO OFF CACHE BOOL "" FORCE)
add_subdirectory(${QAVO_BENCHMARK_SRC} ${CMAKE_BINARY_DIR}/_deps/benchmark-build EXCLUDE_FROM_ALL)
# Its Windows code reads TCHAR strings as 8-bit ones, which holds only without UNICODE (the toolchain
# defines it for our code).
target_compile_options(benchmark PRIVATE -UUNICODE -U_UNICODE)
