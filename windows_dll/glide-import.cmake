# The import library for glide2x.dll, made by dlltool from our own .def: -U gives every name
# the leading underscore of the stdcall export names that the real driver DLL carries.
set(VORTHANE_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(GLIDE_IMPORT_LIB ${CMAKE_BINARY_DIR}/windows/glide-import/libglide2x.a)

add_custom_command(
  OUTPUT ${GLIDE_IMPORT_LIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows/glide-import
  COMMAND ${VORTHANE_DLLTOOL} -d ${VORTHANE_WINDOWS_DIR}/glide2x.def -l ${GLIDE_IMPORT_LIB} -m i386 -U
  DEPENDS ${VORTHANE_WINDOWS_DIR}/glide2x.def
  COMMENT "Import library for glide2x.dll from windows_dll/glide2x.def"
  VERBATIM)
add_custom_target(glide2x_import_lib DEPENDS ${GLIDE_IMPORT_LIB})

add_library(glide2x_import STATIC IMPORTED GLOBAL)
set_target_properties(glide2x_import PROPERTIES IMPORTED_LOCATION ${GLIDE_IMPORT_LIB})
