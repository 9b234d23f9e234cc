# The module vis_vrth's sources, for the native build (module/) and the page's (web/).
get_filename_component(VORTHANE_TOP_DIR ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(VORTHANE_MODULE_DIR ${VORTHANE_TOP_DIR}/module)
set(VORTHANE_MODULE_SOURCES
  device/display_startup.cpp
  plugin/control_window.cpp
  plugin/lifecycle.cpp
  plugin/module_header.cpp
  render/frame_pipeline.cpp
  render/patch_drawing.cpp
  render/vertex_projection.cpp
  scene/angle_tables.cpp
  scene/cloud_backdrop.cpp
  scene/sphere_patches.cpp)
list(TRANSFORM VORTHANE_MODULE_SOURCES PREPEND ${VORTHANE_MODULE_DIR}/)
