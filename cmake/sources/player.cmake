# The player's portable core (host/core/), for the native players (host/linux/, host/windows/),
# the GStreamer element (on the run alone) and the page (web/: the run, with the read-ahead and
# the PNG writer its host calls).
# The run's own part of the core (PLAYER_RUN_SOURCES) needs of its platform only the FFT: a host
# that takes its sound from elsewhere (the GStreamer element) is built on it alone, without the
# decoders and encoders the rest of the core calls for (PLAYER_CORE_SOURCES).
get_filename_component(VORTHANE_TOP_DIR ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(PLAYER_CORE_DIR ${VORTHANE_TOP_DIR}/host/core)
# Each file is named from host/.
set(PLAYER_RUN_SOURCES
  core/host_status.cpp core/module_host.cpp core/input_script.cpp core/audio_source.cpp core/sample_history.cpp
  core/demo_track.cpp core/spectrum.cpp core/run.cpp core/run_summary.cpp core/picture_order.cpp core/song_tags.cpp
  core/fault_point.cpp core/live_clock.cpp)
set(PLAYER_CORE_SOURCES
  core/options.cpp core/output_sink.cpp core/offline_render.cpp core/progress.cpp core/png_output.cpp core/vorthane_main.cpp
  core/song_source.cpp core/joined_source.cpp core/video_layout.cpp core/png_sequence.cpp core/batch_plan.cpp core/batch_shard.cpp core/read_ahead.cpp core/name_template.cpp
  core/option_table.cpp core/option_config.cpp core/option_help.cpp)
list(TRANSFORM PLAYER_RUN_SOURCES PREPEND ${VORTHANE_TOP_DIR}/host/)
list(TRANSFORM PLAYER_CORE_SOURCES PREPEND ${VORTHANE_TOP_DIR}/host/)
