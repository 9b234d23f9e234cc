# The software board's sources and the texel formats' (the .3df reader), for the native build
# (glide/) and the page's (web/).
get_filename_component(VORTHANE_TOP_DIR ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(VORTHANE_GLIDE_DIR ${VORTHANE_TOP_DIR}/glide)
set(VORTHANE_FORMAT_SOURCES
  g3df_names.cpp
  g3df_reader.cpp
  texel_formats.cpp)
list(TRANSFORM VORTHANE_FORMAT_SOURCES PREPEND ${VORTHANE_GLIDE_DIR}/src/formats/)
set(VORTHANE_BOARD_SOURCES
  board_state.cpp
  fast_span.cpp
  fast_span_avx2.cpp
  fast_span_avx512.cpp
  fast_span_sse41.cpp
  frame_buffer.cpp
  frame_fifo.cpp
  overdraw.cpp
  pixel_pipeline.cpp
  rasterizer.cpp
  texture_memory.cpp
  texture_unit.cpp
  triangle_setup.cpp)
list(TRANSFORM VORTHANE_BOARD_SOURCES PREPEND ${VORTHANE_GLIDE_DIR}/src/board/)
