# The software board as the Windows glide2x.dll: the same board and format sources, Glide's
# stdcall export names from our .def, and a desktop window that shows the display.
set(VORTHANE_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

# The board's own interface is exported undecorated, every function vboard.h declares.
file(READ ${CMAKE_SOURCE_DIR}/glide/include/vboard.h VBOARD_HEADER)
string(REGEX MATCHALL "[A-Za-z_0-9]+[ *]+vboard[A-Za-z0-9]*\\(" VBOARD_DECLARATIONS "${VBOARD_HEADER}")
set(VBOARD_EXPORTS "")
foreach(declaration ${VBOARD_DECLARATIONS})
  string(REGEX REPLACE ".*(vboard[A-Za-z0-9]*)\\($" "\\1" name "${declaration}")
  string(APPEND VBOARD_EXPORTS "  ${name}\n")
endforeach()
configure_file(${VORTHANE_WINDOWS_DIR}/glide2x-board.def.in ${CMAKE_BINARY_DIR}/windows/glide2x-board.def @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/glide/include/vboard.h)

target_sources(glide2x PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/board_win32/display_exports.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/board_win32/display_window.cpp ${CMAKE_BINARY_DIR}/windows/glide2x-board.def)
target_include_directories(glide2x PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/board_win32)
target_link_libraries(glide2x PRIVATE win32_api user32 gdi32 kernel32)
# glide2x.dll, as the driver's file is named; its import library is for our own test hosts.
set_target_properties(glide2x PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
