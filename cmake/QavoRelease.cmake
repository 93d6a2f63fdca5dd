# What the release presets add to an ordinary optimised build: small code, debug information that
# ships beside the module rather than in it, and output that depends only on the sources.
if(NOT QAVO_RELEASE)
  return()
endif()

# Size: every function and object in its own section, so the linker drops what nothing references.
# -g is kept: the symbols ship beside the stripped module, not inside it.
add_compile_options(-g -ffunction-sections -fdata-sections)
add_link_options(LINKER:--gc-sections)

# Reproducible: neither the source nor the build folder leaks into debug information or __FILE__
# (a build folder inside the source folder becomes ./build/<preset>, one elsewhere ./build).
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.")
string(FIND "${CMAKE_BINARY_DIR}/" "${CMAKE_SOURCE_DIR}/" qavo_binary_in_source)
if(NOT qavo_binary_in_source EQUAL 0)
  add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}=./build")
endif()
if(WIN32)
  # No link time in the PE header: the same sources give the same DLL.
  add_link_options(LINKER:--no-insert-timestamp)
endif()

if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Windows debuggers read CodeView from a PDB: each linked program gets bin/<name>.pdb, named in its
  # debug directory by file name alone (found beside the DLL or on a symbol path). lld derives the
  # PDB's GUID from a hash of the output, so the same sources give the same pair. Source files are
  # named under one fixed root, whatever folder the build ran in.
  set(QAVO_PDB_SOURCE_ROOT "C:/dov_wwan")
  add_compile_options(-gcodeview -ffile-compilation-dir=.)
  add_link_options(LINKER:--pdb= LINKER:-Xlink=-pdbaltpath:%_PDB%
                   LINKER:-Xlink=-pdbsourcepath:${QAVO_PDB_SOURCE_ROOT})
  # The PE time stamp: the commit's time when scripts/release.sh gives it, else none.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    add_link_options(LINKER:-Xlink=-timestamp:$ENV{SOURCE_DATE_EPOCH})
  endif()
  # clang and lld also record their own command lines there: every path in them relative, and none
  # hidden in a response file.
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/relative-paths.sh ${CMAKE_SOURCE_DIR})
    set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/relative-paths.sh ${CMAKE_SOURCE_DIR})
    set(CMAKE_${lang}_USE_RESPONSE_FILE_FOR_INCLUDES OFF)
    set(CMAKE_${lang}_USE_RESPONSE_FILE_FOR_OBJECTS OFF)
    set(CMAKE_${lang}_USE_RESPONSE_FILE_FOR_LIBRARIES OFF)
  endforeach()
endif()
