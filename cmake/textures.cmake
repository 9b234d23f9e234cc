# vorthane_make_textures(TARGET FOLDER TOOL [ALL]): the target TARGET writes the module's two
# textures, tripper3p.3df and clouds2.3df, into FOLDER, where the module finds them beside its
# own file. TOOL is the vorthane-tex target, or the path of one built for the build machine (a
# cross build cannot run its own).
function(vorthane_make_textures target folder tool)
  set(files ${folder}/tripper3p.3df ${folder}/clouds2.3df)
  add_custom_command(
    OUTPUT ${files}
    COMMAND ${tool} make-defaults ${folder}
    DEPENDS ${tool}
    COMMENT "Writing tripper3p.3df and clouds2.3df into ${folder}"
    VERBATIM)
  add_custom_target(${target} ${ARGN} DEPENDS ${files})
endfunction()
