# vorthane_uses_module(TARGET): TARGET loads the built module at run time, as a host does (a test,
# benchmark or fuzz target). The module, its platform libraries and its two textures are built
# before it, and it finds the module's file through the support library (builtModulePath).
function(vorthane_uses_module target)
  add_dependencies(${target} vis_vrth win32 glide2x default_textures)
  target_link_libraries(${target} PRIVATE test_support)
endfunction()
