# The Debian package: cpack -G DEB in the build folder writes vorthane_<version>_amd64.deb, the
# installed layout under /usr, its library dependencies found by dpkg-shlibdeps (which finds
# the package's own libraries in lib/vorthane/ through the programs' relative run paths).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorthane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music visualization player: the Vorthane module, rendered to video or played live")
set(CPACK_PACKAGE_DESCRIPTION "Plays music into the Vorthane visualization module on a software Voodoo Graphics board
and records its pictures as H.264/AAC videos or PNG sequences, or shows them live.
Includes vorthane-tex, the tool for the module's .3df textures.")
set(CPACK_PACKAGE_CONTACT "Vorthane developers <vorthane@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
