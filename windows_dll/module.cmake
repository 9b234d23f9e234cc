# The module as the product's vis_vrth.dll: one export from our .def, imports from user32,
# kernel32, msvcrt and (through an import library made from our own .def) glide2x.dll.
include(${CMAKE_CURRENT_LIST_DIR}/glide-import.cmake)

target_sources(vis_vrth PRIVATE ${VORTHANE_WINDOWS_DIR}/vis_vrth.def)
target_link_libraries(vis_vrth PRIVATE glide2x_import user32 kernel32)
# The Glide stubs must come from our import library, never from a glide2x target of this build.
add_dependencies(vis_vrth glide2x_import_lib)

# The checks, the packaging and the test hosts need every Windows binary defined first; the
# module is the last of them the top level adds before tools/ and host/.
include(${CMAKE_CURRENT_LIST_DIR}/windows-tree.cmake)
