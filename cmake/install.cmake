# The installed layout (cmake --install BUILD --prefix PREFIX, scripts/install PREFIX, and the
# Debian package scripts/build-package makes from it under /usr):
#
#   PREFIX/bin/vorthane, PREFIX/bin/vorthane-tex
#   PREFIX/lib/vorthane/   the module vis_vrth.so with its textures and its platform libraries
#                          (libwin32.so, libglide2x.so), together as in the build's bin folder:
#                          the module finds its textures beside its own file and its libraries
#                          through $ORIGIN; vorthane finds the folder relative to its own file
#   PREFIX/share/man/man1/vorthane.1, vorthane-tex.1; bash completions for both, zsh's and
#                          fish's for vorthane
#   PREFIX/lib/<multiarch>/gstreamer-1.0/   the GStreamer plug-in, when gst/ builds one: its
#                          CMakeLists.txt calls vorthane_install_gst_plugin(TARGET). The folder
#                          is GStreamer's own (pkg-config's pluginsdir) relative to GStreamer's
#                          prefix, whatever prefix the tree was configured for, so that both
#                          the package and cmake --install --prefix /usr put it where GStreamer
#                          looks without GST_PLUGIN_PATH
#
# Nothing installed holds a path of the build tree: every run path is relative ($ORIGIN).
include(GNUInstallDirs)
set(VORTHANE_INSTALL_MODULE_DIR lib/vorthane)
# GNUInstallDirs' libdir is fixed when the tree is configured (lib/ for /usr/local), so a later
# --prefix /usr would miss GStreamer's folder: GStreamer names its own.
if(NOT DEFINED VORTHANE_INSTALL_GST_DIR)
  set(VORTHANE_INSTALL_GST_DIR ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(VORTHANE_GST_PLUGINS_DIR gstreamer-1.0 pluginsdir)
    pkg_get_variable(VORTHANE_GST_PREFIX gstreamer-1.0 prefix)
    if(VORTHANE_GST_PLUGINS_DIR AND VORTHANE_GST_PREFIX)
      file(RELATIVE_PATH VORTHANE_INSTALL_GST_DIR ${VORTHANE_GST_PREFIX} ${VORTHANE_GST_PLUGINS_DIR})
    endif()
  endif()
endif()
# The module's folder as the installed program sees it (compiled into the player).
file(RELATIVE_PATH VORTHANE_MODULE_FROM_PROGRAM /${CMAKE_INSTALL_BINDIR} /${VORTHANE_INSTALL_MODULE_DIR})
# ... and as the installed GStreamer plug-in sees it, for the plug-in's own module lookup.
file(RELATIVE_PATH VORTHANE_MODULE_FROM_GST_PLUGIN /${VORTHANE_INSTALL_GST_DIR} /${VORTHANE_INSTALL_MODULE_DIR})

# The hook for gst/: installs the plug-in into GStreamer's system folder, its run path reaching
# the module's folder (the platform libraries the player's core links live there) as well as
# its own folder (the build tree's bin/).
function(vorthane_install_gst_plugin target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/${VORTHANE_MODULE_FROM_GST_PLUGIN}")
  install(TARGETS ${target} LIBRARY DESTINATION ${VORTHANE_INSTALL_GST_DIR} COMPONENT gstreamer)
endfunction()

# The rules, once every folder has defined its targets (at the end of the top folder).
function(vorthane_install_rules)
  if(WIN32 OR NOT TARGET vorthane)
    return()   # the Windows tree ships as its zip (windows_dll/); no player, nothing to install
  endif()
  # $ORIGIN for the build tree, where the program and the libraries share bin/ (the run path
  # is the same in both: CMAKE_BUILD_WITH_INSTALL_RPATH).
  set_target_properties(vorthane PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/${VORTHANE_MODULE_FROM_PROGRAM}")
  install(TARGETS vorthane vorthane-tex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT player)
  install(TARGETS vis_vrth win32 glide2x LIBRARY DESTINATION ${VORTHANE_INSTALL_MODULE_DIR} COMPONENT player)
  install(FILES ${VORTHANE_OUT}/tripper3p.3df ${VORTHANE_OUT}/clouds2.3df
    DESTINATION ${VORTHANE_INSTALL_MODULE_DIR} COMPONENT player)
  # vorthane's man page and completions are made from its options' table (cli_docs, in
  # host/linux/); vorthane-tex's are kept by hand.
  install(FILES ${VORTHANE_DOCS_DIR}/vorthane.1 ${PROJECT_SOURCE_DIR}/docs/man/vorthane-tex.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT player)
  # bash-completion loads a command's completion by the command's name.
  install(FILES ${VORTHANE_DOCS_DIR}/vorthane.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME vorthane COMPONENT player)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/bash-completion/vorthane-tex DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    COMPONENT player)
  install(FILES ${VORTHANE_DOCS_DIR}/_vorthane DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT player)
  install(FILES ${VORTHANE_DOCS_DIR}/vorthane.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
    COMPONENT player)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vorthane_install_rules)
