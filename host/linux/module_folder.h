// The module's folder as the run hands it over when the user's pictures stand in for the
// module's own textures: a private folder under the system's temporary folder with a copy of
// the module, links to the libraries and textures beside it, and the textures made from the
// pictures (by the texture tool's own code), removed at the run's end. The module keeps loading
// its two textures by name from beside its own file, and cannot tell the folders apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "texture_tool.h"

// One texture's picture, as the caller found it; `what` names it in a warning ("--sphere
// cover.png", "sky-image"), `texture` is the module's file name (tripper3p.3df, clouds2.3df).
struct ModulePicture {
    const char* texture;
    std::string what;
    bool given;              // a picture was asked for at all
    Image image;             // decoded: the caller has read it (width 0: it could not)
};

struct ModuleFolder {
    std::string folder;      // empty: nothing was made; the module loads from its own folder
    std::string modulePath;  // the module to load: the copy in `folder`, or the given one
};

// The folder for `modulePath` with the pictures of `pictures` that were read (given and with
// an image); the rest keep the module's own textures. One warning line and the module's own
// folder when the folder cannot be made. Always succeeds: the show goes on with what there is.
void moduleFolderMake(ModuleFolder* folder, const char* modulePath, ModulePicture* pictures, int count);
// Removes the folder and everything in it; nothing when none was made.
void moduleFolderRemove(ModuleFolder* folder);

