# What the release presets add to an ordinary optimised build: small code, debug information that
# scripts/release.sh splits off into a separate file, and output that depends only on the sources.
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
