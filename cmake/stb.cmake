# stb, found once for every part that uses it: the target `stb` gives its headers, both as
# "stb_image.h" and as <stb/stb_image.h>, and on the build machine Debian's compiled library
# (libstb), which the texture tool and its tests link. Only stb's folder is offered to the
# compiler, never the build machine's other headers, so a cross build (Windows) takes the same
# headers and its own C library.
find_path(VORTHANE_STB_DIR stb/stb_image_write.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT VORTHANE_STB_DIR)
  message(FATAL_ERROR "stb's headers are missing (Debian package libstb-dev): run scripts/setup.sh")
endif()
set(VORTHANE_STB_INCLUDE ${CMAKE_BINARY_DIR}/stb-include)
file(MAKE_DIRECTORY ${VORTHANE_STB_INCLUDE})
file(CREATE_LINK ${VORTHANE_STB_DIR}/stb ${VORTHANE_STB_INCLUDE}/stb SYMBOLIC)
add_library(stb INTERFACE IMPORTED)
target_include_directories(stb INTERFACE ${VORTHANE_STB_INCLUDE} ${VORTHANE_STB_DIR}/stb)
if(NOT CMAKE_CROSSCOMPILING)
  find_library(VORTHANE_STB_LIBRARY stb)
  if(NOT VORTHANE_STB_LIBRARY)
    message(FATAL_ERROR "stb's library is missing (Debian package libstb-dev): run scripts/setup.sh")
  endif()
  target_link_libraries(stb INTERFACE ${VORTHANE_STB_LIBRARY})
endif()
