# The Win32 stand-in's sources, for the native build (win32/) and the page's (web/). The page
# takes its own loader (VORTHANE_WIN32_WEB_LOADER_SOURCE) in place of module_loader.cpp: a page
# has no dynamic loader.
get_filename_component(VORTHANE_TOP_DIR ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(VORTHANE_WIN32_DIR ${VORTHANE_TOP_DIR}/win32)
set(VORTHANE_WIN32_SOURCES
  def_window_proc.cpp
  fault_injection.cpp
  last_error.cpp
  message_box.cpp
  message_queue.cpp
  module_loader.cpp
  paint.cpp
  thread_time.cpp
  user_input.cpp
  window_class.cpp
  window_manager.cpp
  window_pos.cpp)
list(TRANSFORM VORTHANE_WIN32_SOURCES PREPEND ${VORTHANE_WIN32_DIR}/src/)
set(VORTHANE_WIN32_WEB_LOADER_SOURCE ${VORTHANE_WIN32_DIR}/web/module_loader_web.cpp)
