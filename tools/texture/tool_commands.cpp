// The commands of vorthane-tex (make-defaults, convert, info, export): argument parsing, help texts and exit codes; main only calls runTextureTool.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "g3df_file.h"
#include "texel_formats.h"
#include "texture_tool.h"

// Parses a command line and runs one of four texture commands. runTextureTool picks the handler by
// the first argument and passes on the arguments after it; each handler answers --help first,
// checks its arguments, then reads and writes, and returns a ToolExit value. Errors go through
// fail, which prints one line and hands the code back. Reading a .3df takes two calls in a fixed
// order, shared by info and export, and output bytes are complete in memory before writeFileAtomic
// gets them.
static const char* const overviewHelp =
    "vorthane-tex: makes, converts, describes and exports 3Dfx .3df texture files.\n"
    "\n"
    "usage:\n"
    "  vorthane-tex make-defaults DIR\n"
    "      write the module's two textures, DIR/tripper3p.3df and DIR/clouds2.3df\n"
    "  vorthane-tex convert IMAGE OUT.3df --format F [--resize] [--no-mipmaps]\n"
    "      turn a PNG or JPEG image into a .3df texture in texel format F\n"
    "  vorthane-tex info FILE.3df\n"
    "      print a .3df file's header, sizes, levels and table\n"
    "  vorthane-tex export FILE.3df OUT.png [--level N]\n"
    "      decode one level of a .3df file (0, the largest, unless told) to a PNG\n"
    "  vorthane-tex COMMAND --help\n"
    "      more about one command\n"
    "\n"
    "texel formats (as .3df headers spell them): rgb332 yiq a8 i8 ai44 p8 argb8332 ayiq8422\n"
    "  rgb565 argb1555 argb4444 ai88 ap88\n"
    "\n"
    "The board takes textures whose sides are powers of two, the longer side at most 256\n"
    "and at most 8 times the shorter. Outputs are written to a temporary file and renamed,\n"
    "so an output is either complete or not there.\n"
    "\n"
    "exit codes: 0 done; 1 bad command line; 2 bad input (missing, unreadable, not an image,\n"
    "  not a sound .3df file, or a size the board cannot take); 3 an output could not be written.\n";

// Code 2 is left out because this command reads no input file.
static const char* const makeDefaultsHelp =
    "vorthane-tex make-defaults DIR\n"
    "\n"
    "Writes the two textures the module loads from beside its own file:\n"
    "  tripper3p.3df  rings, bands and stripes in saturated colours, for the sphere;\n"
    "  clouds2.3df    soft clouds over a blue sky that tile in both directions, for the backdrop.\n"
    "Both are 256x256 rgb565 with every mipmap level (lod range 1 256), drawn from formulas:\n"
    "every run writes the same bytes. DIR is made if it does not exist (one level).\n"
    "exit codes: 0 done, 1 bad command line, 3 DIR or a file in it could not be written.\n";

// An unknown format is code 1 because the name is checked before the image is opened.
static const char* const convertHelp =
    "vorthane-tex convert IMAGE OUT.3df --format F [--resize] [--no-mipmaps]\n"
    "\n"
    "Reads a PNG or JPEG image and writes it as a .3df texture in texel format F:\n"
    "  rgb565 argb1555 argb4444 argb8332 rgb332   colour, rounded to each channel's bits\n"
    "  a8 i8 ai44 ai88                            alpha and/or intensity (Rec. 601 luma)\n"
    "  p8 ap88                                    a 256-colour palette fitted by median cut and\n"
    "                                             k-means in OKLab (ap88 keeps 8-bit alpha)\n"
    "  yiq ayiq8422                               an NCC table (16 Y levels, 4 I and 4 Q vectors)\n"
    "                                             fitted to the image (ayiq8422 keeps 8-bit alpha)\n"
    "Every mipmap level down to 1 texel is written, each one a 2x2 box average of the level\n"
    "above in linear light; --no-mipmaps writes only the largest level.\n"
    "The image's sides must be powers of two, the longer at most 256 and at most 8 times the\n"
    "shorter; --resize fits another size (nearest power-of-two side and ratio, filtered in\n"
    "linear light).\n"
    "exit codes: 0 done, 1 bad command line or format, 2 bad image or size, 3 OUT not written.\n";

static const char* const infoHelp =
    "vorthane-tex info FILE.3df\n"
    "\n"
    "Reads FILE.3df as the module's Glide reader does and prints its header, texel format,\n"
    "the size of each level, mem_required (bytes of all levels) and the kind of table.\n"
    "A file the reader refuses is named with the reason.\n"
    "exit codes: 0 done, 1 bad command line, 2 FILE missing or refused.\n";

// A level past the last one counts as a bad command line, though it can only be found out once the
// file has been read.
static const char* const exportHelp =
    "vorthane-tex export FILE.3df OUT.png [--level N]\n"
    "\n"
    "Decodes level N of FILE.3df (0 is the largest; the default) to ARGB as the board\n"
    "decodes its texels, and writes it as an RGBA PNG.\n"
    "exit codes: 0 done, 1 bad command line or no such level, 2 FILE missing or refused,\n"
    "  3 OUT not written.\n";

// Returning the code lets a caller report and leave in one statement. The message needs no newline
// or program name; both are added here.
static int fail(int code, const std::string& message)
{
    fprintf(stderr, "vorthane-tex: %s\n", message.c_str());
    return code;
}

// Looks at the arguments before a handler parses them, so --help wins even behind a mistake or in
// the place of an option's value, as in --format --help.
static bool wantsHelp(int argc, char** argv)
{
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

static int printHelp(const char* text)
{
    fputs(text, stdout);
    return ToolOk;
}

// Serializes first, so a texture that cannot be encoded leaves an existing file at path untouched.
static bool writeTexture(const Texture3df& texture, const std::string& path, std::string* reason)
{
    std::vector<uint8_t> bytes;
    if (!serialize3df(texture, &bytes)) {
        *reason = "cannot encode " + path;
        return false;
    }
    return writeFileAtomic(path, bytes.data(), bytes.size(), reason);
}

static int makeDefaults(int argc, char** argv)
{
    if (wantsHelp(argc, argv)) return printHelp(makeDefaultsHelp);
    // argc no longer counts the program and command names, so 1 means just the folder.
    if (argc != 1) return fail(ToolUsage, "make-defaults takes one folder (see make-defaults --help)");
    std::string dir = argv[0];
    struct stat st;
    // mkdir runs only when stat fails. It makes one level: for a/b with a missing it fails too,
    // and errno supplies the reason.
    if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0)
        return fail(ToolCannotWrite, "cannot make " + dir + ": " + strerror(errno));
    // The second stat covers both ways of getting here: a folder just made, and a path that
    // existed but may be a file.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ToolCannotWrite, dir + " is not a folder");
    struct Default {
        const char* name;
        void (*make)(Image*);
    };
    // Written in this order. A failure returns at once, so the sphere texture can be in place
    // without the sky one.
    const Default defaults[] = {{SPHERE_TEXTURE, makeTripperImage}, {SKY_TEXTURE, makeCloudsImage}};
    for (const Default& d : defaults) {
        Image image;
        d.make(&image);
        std::vector<uint8_t> bytes;
        if (!encodeModuleTexture(image, &bytes)) return fail(ToolCannotWrite, std::string("cannot encode ") + d.name);
        std::string reason;
        if (!writeFileAtomic(dir + "/" + d.name, bytes.data(), bytes.size(), &reason)) return fail(ToolCannotWrite, reason);
    }
    return ToolOk;
}

static int convertImage(int argc, char** argv)
{
    if (wantsHelp(argc, argv)) return printHelp(convertHelp);
    std::vector<std::string> positional;
    std::string formatName;
    bool resize = false, allLevels = true;
    // Options and file names may come in any order, and a repeated --format keeps the last name. A
    // lone - counts as a file name; a name that begins with - has to be given as ./-name.
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--format") {
            if (i + 1 == argc) return fail(ToolUsage, "--format needs a texel format name");
            formatName = argv[++i];
        } else if (a == "--resize") resize = true;
        else if (a == "--no-mipmaps") allLevels = false;
        else if (a.size() > 1 && a[0] == '-') return fail(ToolUsage, "convert: unknown option " + a);
        else positional.push_back(a);
    }
    if (positional.size() != 2) return fail(ToolUsage, "convert takes IMAGE and OUT.3df (see convert --help)");
    if (formatName.empty()) return fail(ToolUsage, "convert needs --format F (see convert --help)");
    GrTextureFormat_t format = g3dfFormatFromName(formatName.data(), formatName.size());
    // The lookup answers an unknown name with a negative value, so this test stands before the
    // format is used.
    if (format < 0) return fail(ToolUsage, "unknown texel format " + formatName + " (see convert --help)");

    const std::string& in = positional[0];
    const std::string& out = positional[1];
    Image image;
    std::string reason;
    if (!loadImageFile(in, &image, &reason)) return fail(ToolBadInput, reason);
    // --resize matters only for a size the board refuses: a 256x128 image goes on without
    // resampling, with or without it.
    if (!boardTakesSize(image.width, image.height)) {
        std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
        if (!resize)
            return fail(ToolBadInput, in + " is " + size +
                                          ": the board takes sides that are powers of two, the longer at most 256 "
                                          "and at most 8 times the shorter (--resize fits it)");
        int w = 0, h = 0;
        // The ratio is rounded to a power of two as well, so proportions can change: 640x480 has
        // ratio 1.33, whose log2 of 0.42 rounds to 0, and becomes 256x256.
        boardFitSize(image.width, image.height, &w, &h);
        Image fitted;
        if (!resizeImage(image, w, h, &fitted)) return fail(ToolBadInput, "cannot resize " + in + " to fit the board");
        image = std::move(fitted);
    }
    MipChain chain;
    Texture3df texture;
    // The order matters: encodeTexture needs the finished chain, and || stops before it if the
    // chain fails.
    if (!buildMipChain(image, allLevels, &chain) || !encodeTexture(chain, format, &texture))
        return fail(ToolBadInput, "cannot encode " + in);
    if (!writeTexture(texture, out, &reason)) return fail(ToolCannotWrite, reason);
    return ToolOk;
}

// Reads a .3df file whole; the image buffer is sized from the description, as the module does.
static int readTexture(const std::string& path, Gu3dfInfo* info, std::vector<uint8_t>* image)
{
    G3dfStatus status = g3dfDescribe(path.c_str(), info);
    if (status == G3dfOk) {
        image->assign(info->mem_required, 0);
        // The load puts the texels where info->data points, so this has to be set first. image
        // keeps owning them and must be neither resized nor freed while info->data is in use.
        info->data = image->data();
        status = g3dfLoad(path.c_str(), info);
    }
    if (status != G3dfOk) return fail(ToolBadInput, path + ": " + g3dfStatusText(status));
    return ToolOk;
}

// Indexed by the aspect number, width before height: 0 is 8 1, 3 is square and 6 is 1 8.
static const char* const aspectNames[7] = {"8 1", "4 1", "2 1", "1 1", "1 2", "1 4", "1 8"};

static int describeTexture(int argc, char** argv)
{
    if (wantsHelp(argc, argv)) return printHelp(infoHelp);
    // info has no options besides help, so a leading dash is refused here instead of being opened
    // as a file.
    if (argc != 1 || argv[0][0] == '-') return fail(ToolUsage, "info takes one .3df file (see info --help)");
    Gu3dfInfo info;
    std::vector<uint8_t> image;
    int code = readTexture(argv[0], &info, &image);
    if (code != ToolOk) return code;
    const Gu3dfHeader& h = info.header;
    uint32_t table = g3dfTableBytes(h.format);
    printf("file: %s\n", argv[0]);
    printf("format: %s (GR_TEXFMT 0x%x, %d bit%s a texel)\n", g3dfFormatName(h.format), (unsigned)h.format,
           8 * texelBytes(h.format), "s");
    // A LOD number is the count of halvings from 256, so 256 >> lod is the longer side: 0 gives
    // 256 and 8 gives 1.
    printf("lod range: %d %d (small_lod %d, large_lod %d)\n", 256 >> h.small_lod, 256 >> h.large_lod, h.small_lod,
           h.large_lod);
    printf("aspect ratio: %s (GR_ASPECT %d)\n", aspectNames[h.aspect_ratio], h.aspect_ratio);
    printf("largest level: %ux%u\n", h.width, h.height);
    printf("levels: %d:", h.small_lod - h.large_lod + 1);
    for (GrLOD_t lod = h.large_lod; lod <= h.small_lod; lod++) {
        int w = 0, ht = 0;
        mipLevelSize(lod, h.aspect_ratio, &w, &ht);
        printf(" %dx%d", w, ht);
    }
    printf("\nmem_required: %u\n", info.mem_required);
    // The table kind is told from its size alone: 1024 is 256 entries of 4 bytes, and a size other
    // than 80 or 1024 prints none.
    printf("table: %s\n", table == 80 ? "ncc (80 bytes: 16 Y, 4 I, 4 Q)" : table == 1024 ? "palette (1024 bytes: 256 entries)" : "none");
    return ToolOk;
}

// Takes plain digits only, so a sign, a space or an empty string fails and *level keeps its value.
// The cap of three digits keeps atoi far from overflow: 999 is the largest result, and 007 gives
// 7.
static bool parseLevel(const char* text, int* level)
{
    if (!text[0] || strlen(text) > 3) return false;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
    }
    *level = atoi(text);
    return true;
}

static int exportLevel(int argc, char** argv)
{
    if (wantsHelp(argc, argv)) return printHelp(exportHelp);
    std::vector<std::string> positional;
    int level = 0;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--level") {
            // The end test comes first, so parseLevel is never handed an argument past the last.
            if (i + 1 == argc || !parseLevel(argv[i + 1], &level)) return fail(ToolUsage, "--level needs a level number");
            i++;
        } else if (a.size() > 1 && a[0] == '-') return fail(ToolUsage, "export: unknown option " + a);
        else positional.push_back(a);
    }
    if (positional.size() != 2) return fail(ToolUsage, "export takes FILE.3df and OUT.png (see export --help)");
    Gu3dfInfo info;
    std::vector<uint8_t> data;
    int code = readTexture(positional[0], &info, &data);
    if (code != ToolOk) return code;
    const Gu3dfHeader& h = info.header;
    int levels = h.small_lod - h.large_lod + 1;
    // This waits until the file is read, because its header tells how many levels there are. level
    // cannot be negative, as parseLevel takes digits only.
    if (level >= levels)
        return fail(ToolUsage, "--level " + std::to_string(level) + ": " + positional[0] + " has levels 0.." +
                                   std::to_string(levels - 1));
    // Levels lie back to back, largest first.
    size_t offset = 0;
    // Sums the bytes of the larger levels. For level 2 of a 256x256 rgb565 file that is 256 * 256
    // * 2 + 128 * 128 * 2 = 163840.
    for (int i = 0; i < level; i++) {
        int w = 0, ht = 0;
        mipLevelSize(h.large_lod + i, h.aspect_ratio, &w, &ht);
        offset += (size_t)w * (size_t)ht * (size_t)texelBytes(h.format);
    }
    Image image;
    mipLevelSize(h.large_lod + level, h.aspect_ratio, &image.width, &image.height);
    image.argb.resize((size_t)image.width * (size_t)image.height);
    decodeTexels(h.format, data.data() + offset, image.argb.size(), &info.table, image.argb.data());
    std::vector<uint8_t> png;
    std::string reason;
    if (!encodePng(image, &png)) return fail(ToolCannotWrite, "cannot encode " + positional[1]);
    if (!writeFileAtomic(positional[1], png.data(), png.size(), &reason)) return fail(ToolCannotWrite, reason);
    return ToolOk;
}

int runTextureTool(int argc, char** argv)
{
    if (argc < 2) return fail(ToolUsage, "no command (vorthane-tex --help lists them)");
    std::string command = argv[1];
    // Only the first argument is tested for the general help; --help after a command name brings
    // up that command's own text.
    if (command == "--help" || command == "-h" || command == "help") return printHelp(overviewHelp);
    // The program and command names are both skipped, so a handler's argv[0] is its own first
    // argument and its argc may be 0.
    int rest = argc - 2;
    char** args = argv + 2;
    if (command == "make-defaults") return makeDefaults(rest, args);
    if (command == "convert") return convertImage(rest, args);
    if (command == "info") return describeTexture(rest, args);
    if (command == "export") return exportLevel(rest, args);
    return fail(ToolUsage, "unknown command " + command + " (vorthane-tex --help lists them)");
}
