// The listener's pictures on the page: the sphere's and the sky's textures made from them by the
// texture tool's own code, in a private folder of the page's file system beside a copy of the
// file that stands for the module, for the shows that start from then on.
#pragma once

// The module the next show loads: the private folder's when a picture is set, else the page's own.
const char* pagePicturesModulePath();
