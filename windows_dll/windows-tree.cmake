# The rest of the Windows tree (checks, textures, package) lives in windows_dll/ with its own tests.
add_subdirectory(${VORTHANE_WINDOWS_DIR} ${CMAKE_BINARY_DIR}/windows)
