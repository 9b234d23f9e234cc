# The player vorthane.exe for Windows: the host's portable core as it stands, and the Windows
# stages in host/windows (WAV input, a mixed-radix FFT, wave output for live play, video refused).
set(VORTHANE_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

# The core's files, read from the Linux build's own list in host/CMakeLists.txt, so the two
# builds always take the same core.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt PLAYER_LISTS)
if(NOT PLAYER_LISTS MATCHES "add_library\\(vorthane_core STATIC([^)]*)\\)")
  message(WARNING "vorthane.exe skipped: host/CMakeLists.txt no longer lists vorthane_core's sources "
                  "as windows/host.cmake reads them")
  return()
endif()
string(REGEX REPLACE "[ \t\r\n]+" ";" PLAYER_CORE_SOURCES "${CMAKE_MATCH_1}")
list(REMOVE_ITEM PLAYER_CORE_SOURCES "")
file(GLOB PLAYER_WINDOWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp)

# stb's PNG writer is a header of the build machine's stb package; only its folder is offered
# to the cross compiler, never the build machine's other headers.
find_path(PLAYER_STB_HEADER stb/stb_image_write.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT PLAYER_STB_HEADER)
  message(WARNING "vorthane.exe skipped: needs stb_image_write.h (Debian package libstb-dev)")
  return()
endif()
set(PLAYER_STB_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/stb-include)
file(MAKE_DIRECTORY ${PLAYER_STB_INCLUDE})
file(CREATE_LINK ${PLAYER_STB_HEADER}/stb ${PLAYER_STB_INCLUDE}/stb SYMBOLIC)

add_library(vorthane_core STATIC ${PLAYER_CORE_SOURCES} ${PLAYER_WINDOWS_SOURCES})
target_include_directories(vorthane_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} PRIVATE ${PLAYER_STB_INCLUDE})
# M_PI and friends, which a strict C++ mode hides in mingw's math.h.
target_compile_definitions(vorthane_core PRIVATE _USE_MATH_DEFINES)
target_link_libraries(vorthane_core PUBLIC vis_api glide_api glide2x user32 kernel32 winmm)

add_executable(vorthane main.cpp)
target_link_libraries(vorthane PRIVATE vorthane_core)
add_dependencies(vorthane vis_vrth windows_textures)
add_custom_command(TARGET vorthane POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist/vorthane
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vorthane> ${CMAKE_BINARY_DIR}/dist/vorthane
  COMMAND ${CMAKE_STRIP} --strip-debug ${CMAKE_BINARY_DIR}/dist/vorthane/vorthane.exe
  VERBATIM)
# The package's zip is made after the player has joined the folder.
add_dependencies(windows_dist vorthane)

# The player's Windows stages and the whole player, run in-process beside the module (its test
# is registered in windows/, where the Windows checks run).
add_executable(windows_player_test ${VORTHANE_WINDOWS_DIR}/tests/player_test.cpp)
target_link_libraries(windows_player_test PRIVATE vorthane_core windows_test_host gtest_main)
target_compile_definitions(windows_player_test PRIVATE _USE_MATH_DEFINES)
set_target_properties(windows_player_test PROPERTIES CROSSCOMPILING_EMULATOR "${VORTHANE_WINDOWS_EMULATOR}")
add_dependencies(windows_player_test vis_vrth windows_textures)

