// The options' table: each row's names, commands, help and the function that takes its value.
#include "option_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "batch_shard.h"
#include "platform.h"
#include "rates.h"

// Defines the table that ties an option's names to its commands, its help and the function that
// takes its value, together with the lookups over it. A take function checks the text it is given,
// stores the result in Options and returns true, or has refuse put a sentence in problem and
// returns false. Numbers and times go through a few shared parsers at the top. optionFind needs
// the command as well as the name, because one name can have several rows. Options that shape a
// video also leave their name through videoOptionGiven.
static bool parseNumber(const char* text, double* value, const char** rest)
{
    // A digit has to come first because strtod by itself would also take leading blanks, a sign,
    // "inf" or "nan".
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    *value = strtod(text, &end);
    *rest = end;
    return end != text;
}

// Our own: seconds ("75", "75.5", "75s") or a clock ("1:15", "0:01:15.500", [HH:]MM:SS[.ms]).
static bool parseOwnSeconds(const char* text, double* value)
{
    double parts[3];
    int count = 0;
    const char* p = text;
    while (true) {
        const char* rest = nullptr;
        // The count is tested before parseNumber writes, so a fourth field can't land past the end
        // of parts: "1:2:3:4" is refused after its third colon. A colon with no digit behind it,
        // as in "1:", fails in parseNumber.
        if (count == 3 || !parseNumber(p, &parts[count], &rest)) return false;
        count++;
        if (*rest != ':') {
            p = rest;
            break;
        }
        p = rest + 1;
    }
    // The suffix belongs to plain seconds alone: "75s" is read, while "1:15s" stops at the s and
    // fails on the next line.
    if (count == 1 && *p == 's') p++;
    // Anything left over means the text is not in this form. "1500ms" ends here at its m, and
    // optionParseSeconds then hands it to platformParseTime.
    if (*p) return false;
    // The last field holds the seconds whatever the count, so "75" and the 15 of "1:15" both
    // arrive here.
    double seconds = parts[count - 1];
    if (count > 1) {
        // A clock's minutes and seconds stay below 60, and only its seconds have a fraction.
        for (int i = 0; i < count - 1; i++)
            if (parts[i] != floor(parts[i])) return false;
        // Minutes are bounded only when hours stand before them: "90:00" is accepted as 5400
        // seconds, but "0:90:00" is refused.
        if (seconds >= 60 || (count == 3 && parts[1] >= 60)) return false;
        // The first field counts as minutes in a clock of two fields and as hours in one of three.
        // "0:01:15.500" becomes 0 * 3600 + 1 * 60 + 15.5 = 75.5.
        seconds += count == 2 ? parts[0] * 60 : parts[0] * 3600 + parts[1] * 60;
    }
    *value = seconds;
    return true;
}

// A time: seconds ("90", "90.5", "90s"), a clock ([HH:]MM:SS[.ms]) or, where the platform
// reads them (platformParseTime), FFmpeg's durations ("1500ms").
static bool optionParseSeconds(const char* text, double* value)
{
    // Our own reading first, so that a time both read ("2.05") is the same double it always was.
    double seconds;
    // The || keeps the platform's parser from running once our own has succeeded. The result goes
    // to a local first, so text neither can read leaves the caller's value as it was.
    if (!parseOwnSeconds(text, &seconds) && !platformParseTime(text, &seconds)) return false;
    *value = seconds;
    // The range is checked after *value is written, so callers must go by the returned bool and
    // not by the number. The lower bound turns away a negative time or a NaN from the platform's
    // parser; the upper one is about 115 days.
    return seconds >= 0 && seconds < 1e7;
}

static bool parseInteger(const char* text, long long low, long long high, long long* value)
{
    char* end = nullptr;
    *value = strtoll(text, &end, 10);
    // end != text refuses an empty text and *end == 0 refuses a tail, as in "12x". A number too
    // large for long long is clamped by strtoll to its limit, which lies far outside the bounds
    // passed in this file, so it is refused as well.
    return end != text && *end == 0 && *value >= low && *value <= high;
}

// Builds the sentence from the option's name and what it expects, such as "--crf needs a whole
// number from 0 to 51". It returns false each time, so a take function can report and fail in one
// return statement.
static bool refuse(std::string* problem, const char* name, const char* needs)
{
    *problem = std::string(name) + " needs " + needs;
    return false;
}

// --- Every command ----------------------------------------------------------------------------

static bool takeModule(Options* options, const char*, const char* value, std::string*)
{
    options->modulePath = value;
    return true;
}

static bool takeScript(Options* options, const char*, const char* value, std::string*)
{
    options->script = value;
    return true;
}

static bool takeAbout(Options* options, const char*, const char*, std::string*)
{
    // This option acts by replacing the command, so it overrides one that was stored before it.
    options->command = COMMAND_ABOUT;
    return true;
}

static bool takeQuiet(Options* options, const char*, const char* value, std::string*)
{
    // A null value is the bare flag and switches it on. With a text, only a leading 1 switches it
    // on, so "0" can turn off what an earlier setting turned on. The other flags that look at
    // their value follow the same rule.
    options->quiet = !value || *value == '1';
    return true;
}

static bool takeStats(Options* options, const char*, const char* value, std::string*)
{
    options->stats = !value || *value == '1';
    return true;
}

static bool takeConfig(Options* options, const char*, const char* value, std::string*)
{
    // The pointer is kept and optionsPrintConfig tests it for null, so the text behind it has to
    // live as long as the options are used.
    options->configPath = value;
    return true;
}

static bool takeNoConfig(Options* options, const char*, const char*, std::string*)
{
    // Takes no notice of a value: unlike --quiet, this flag can be set here but not cleared.
    options->noConfig = true;
    return true;
}

static bool takeHelp(Options* options, const char*, const char*, std::string*)
{
    // Only leaves a mark. Printing here would come before the remaining options are taken, and the
    // help page depends on more than this one option.
    options->wantsHelp = true;
    return true;
}

static bool takeVersion(Options* options, const char*, const char*, std::string*)
{
    options->wantsVersion = true;
    return true;
}

// --- The offline commands ---------------------------------------------------------------------

static bool takeOutput(Options* options, const char* name, const char* value, std::string* problem)
{
    // Tests for an empty text but not for null, which relies on both --output rows being
    // VALUE_REQUIRED.
    if (!*value) return refuse(problem, name, "a file name");
    options->output = value;
    return true;
}

static bool takeOverwrite(Options* options, const char*, const char*, std::string*)
{
    options->overwrite = true;
    return true;
}

// Shared by the options that take a time, so they accept the same forms and refuse with the same
// words. Callers with a narrower range check it afterwards and add a refusal of their own.
static bool takeTime(const char* name, const char* value, double* seconds, std::string* problem)
{
    if (!optionParseSeconds(value, seconds))
        return refuse(problem, name, "a time: seconds (90, 90.5, 90s, 1500ms) or [HH:]MM:SS[.ms] (1:30)");
    return true;
}

static bool takeStart(Options* options, const char* name, const char* value, std::string* problem)
{
    return takeTime(name, value, &options->start, problem);
}

static bool takeAt(Options* options, const char* name, const char* value, std::string* problem)
{
    return takeTime(name, value, &options->at, problem);
}

static bool takeDuration(Options* options, const char* name, const char* value, std::string* problem)
{
    double seconds;
    if (!takeTime(name, value, &seconds, problem)) return false;
    // Rounds to whole frames as a test only; the duration is stored as the seconds given. At 60
    // frames a second, 0.01 s is 0.6 of a frame and rounds to 1, which passes, while 0.008 s is
    // 0.48, rounds to 0 and is refused.
    if (llround(seconds * FRAME_RATE) < 1) return refuse(problem, name, "at least one frame (1/60 s)");
    options->duration = seconds;
    return true;
}

static bool takeFrames(Options* options, const char* name, const char* value, std::string* problem)
{
    long long number;
    // Zero is refused, so a limit once given always leaves at least one frame. The upper bound
    // also keeps the stored count within what an int can hold.
    if (!parseInteger(value, 1, 1000000000, &number)) return refuse(problem, name, "a number of frames, 1 or more");
    options->frames = number;
    return true;
}

// x264's presets, fastest first: the only names --preset takes.
#define VIDEO_PRESETS "ultrafast superfast veryfast faster fast medium slow slower veryslow placebo"

static bool takePreset(Options* options, const char* name, const char* value, std::string* problem)
{
    size_t length = strlen(value);
    // The list and the value both get a space on each side, so a mere part of a name does not
    // match: "super" is not found although superfast begins with it. VIDEO_PRESETS also serves as
    // the row's list of words, which keeps the two in step.
    const char* found = length ? strstr(" " VIDEO_PRESETS " ", (" " + std::string(value) + " ").c_str()) : nullptr;
    if (!found)
        return refuse(problem, name, "an x264 preset: ultrafast, superfast (the default), veryfast, faster, fast, medium, slow, "
                                     "slower, veryslow or placebo");
    options->preset = value;
    return true;
}

static bool takeCrf(Options* options, const char* name, const char* value, std::string* problem)
{
    long long number;
    // The bounds are those of x264's usual quality scale. They also make the narrowing to int on
    // the next line lossless, as do the bounds in the other functions that store an int.
    if (!parseInteger(value, 0, 51, &number)) return refuse(problem, name, "a whole number from 0 to 51");
    options->crf = int(number);
    return true;
}

static bool takeThreads(Options* options, const char* name, const char* value, std::string* problem)
{
    long long number;
    // Zero is allowed because it has a meaning of its own, one thread a core, and is the row's
    // fallback too.
    if (!parseInteger(value, 0, 64, &number)) return refuse(problem, name, "a whole number from 0 to 64");
    options->threads = int(number);
    return true;
}

static bool takePngLevel(Options* options, const char* name, const char* value, std::string* problem)
{
    long long number;
    // Level 0 is a proper choice and not "unset": zlib then stores the data without compressing
    // it.
    if (!parseInteger(value, 0, 9, &number)) return refuse(problem, name, "a zlib level from 0 to 9");
    options->pngLevel = int(number);
    return true;
}

static bool takeJobs(Options* options, const char* name, const char* value, std::string* problem)
{
    long long number;
    // Starts at 1, unlike --threads: the default of one job for every 4 cores is reached by
    // leaving the option out, not by giving 0.
    if (!parseInteger(value, 1, 64, &number)) return refuse(problem, name, "a number of songs at once, 1 to 64");
    options->jobs = int(number);
    return true;
}

// --sphere and --sky: a picture file, or "cover" for the song's own cover art.
static bool takePicture(Options* options, const char* name, const char* value, std::string* problem)
{
    // Both options share this function, and the name decides the field: --sphere goes to
    // spherePicture, any other name to skyPicture. The word "cover" is stored like a path, with no
    // special treatment at this point.
    if (!*value) return refuse(problem, name, "a picture (PNG, JPEG or WebP), or cover for the song's own cover art");
    (strcmp(name, "--sphere") == 0 ? options->spherePicture : options->skyPicture) = value;
    return true;
}

static bool takeShard(Options* options, const char* name, const char* value, std::string* problem)
{
    // The parser writes index and count straight into the options. K counts from 0, so the last
    // share of four is 3/4.
    if (!batchShardParse(value, &options->shardIndex, &options->shardCount))
        return refuse(problem, name, "K/N, the K-th of N shares of the batch's songs, K counted from 0 to N-1 as an array "
                                     "job's index is (such as 0/4)");
    return true;
}

// --raw RATE:BITS:CHANNELS, as MPD's FIFO output names its format (44100:16:2).
static bool parseRawFormat(const char* text, RawPcmFormat* format)
{
    // Room for the seven characters that %7[^:] may store and the closing zero; a wider format
    // would need a larger array.
    char bits[8];
    int rate, channels, used = 0;
    // %n is not counted in sscanf's result, so 3 means that rate, bits and channels were all read.
    // It leaves in used how many characters were consumed, and text[used] must then be the end:
    // "44100:16:2x" is refused for its x.
    if (sscanf(text, "%d:%7[^:]:%d%n", &rate, bits, &channels, &used) != 3 || text[used] != 0) return false;
    *format = RawPcmFormat{rate, 0, strcmp(bits, "f") == 0, channels};
    // Float samples are taken as 32 bits wide, so "48000:f:2" becomes rate 48000, 32 bits, float,
    // 2 channels.
    format->bits = format->isFloat ? 32 : atoi(bits);
    // Compares the text rather than the number from atoi, so forms such as "016" or "16x" are
    // refused although atoi would make 16 of them.
    bool bitsKnown = format->isFloat || strcmp(bits, "8") == 0 || strcmp(bits, "16") == 0 || strcmp(bits, "24") == 0 ||
                     strcmp(bits, "32") == 0;
    return bitsKnown && rate >= 1000 && rate <= 768000 && channels >= 1 && channels <= 8;
}

static bool takeRaw(Options* options, const char* name, const char* value, std::string* problem)
{
    if (!parseRawFormat(value, &options->rawFormat))
        return refuse(problem, name, "RATE:BITS:CHANNELS, e.g. 44100:16:2 (rate 1000 to 768000; bits 8, 16, 24, 32 or f for "
                                     "float; 1 to 8 channels)");
    // Set only after the format has parsed, so a refused format does not mark the song as raw.
    options->raw = true;
    return true;
}

// --- A video's frame --------------------------------------------------------------------------

// The options that shape a video's frame name themselves, for the refusal when the output is
// no video. Only a command line's: the config file's settings shape the videos they can.
static void videoOptionGiven(Options* options, const char* name)
{
    // The first name is kept and later ones are ignored, so a refusal points at the first video
    // option on the command line.
    if (!options->videoOption && !options->fromConfig) options->videoOption = name;
}

// A size's sides: even (4:2:0 chroma) and within x264's levels, however the size was named.
static bool sizeFits(int width, int height)
{
    // Both sides have the same limits, so upright frames are treated like wide ones: 1080x1920
    // passes. 853x480 fails because its width is odd.
    return width >= 64 && height >= 64 && width <= 7680 && height <= 7680 && width % 2 == 0 && height % 2 == 0;
}

static bool takeSize(Options* options, const char* name, const char* value, std::string* problem)
{
    VideoLayout* video = &options->video;
    int width, height;
    // The program's own names are tried before the platform's, so where both know a name, the
    // program's size holds.
    bool named = videoSizeParse(value, &width, &height) || platformParseVideoSize(value, &width, &height);
    // named has to be tested first, since width and height may be unset when neither parser knew
    // the text. Working on locals leaves the layout untouched until the size has passed.
    if (!named || !sizeFits(width, height))
        return refuse(problem, name, "480p (the default), 720p, 1080p, 1440p, 4k, vertical, square or WxH (even, 64 to 7680)");
    video->width = width;
    video->height = height;
    videoOptionGiven(options, name);
    return true;
}

static bool takeScale(Options* options, const char* name, const char* value, std::string* problem)
{
    // The parser is handed the layout's field itself, and the name is recorded only once the value
    // has been accepted.
    if (!videoScaleParse(value, &options->video.scale)) return refuse(problem, name, "smooth (the default) or crisp");
    videoOptionGiven(options, name);
    return true;
}

static bool takeFill(Options* options, const char* name, const char* value, std::string* problem)
{
    VideoLayout* video = &options->video;
    // The first parser can set both the mode and the colour. Only when it fails is the text tried
    // as a colour name of the platform's.
    if (!videoFillParse(value, &video->fill, &video->fillColor)) {
        if (!platformParseColor(value, &video->fillColor))
            return refuse(problem, name, "blur (the default), black, white, gray, a colour as #RRGGBB or one of FFmpeg's names");
        // platformParseColor yields nothing but a colour, so the mode has to be set here; without
        // this line the colour would be stored while the former fill mode stayed in force.
        video->fill = FILL_COLOR;
    }
    videoOptionGiven(options, name);
    return true;
}

static bool takeFps(Options* options, const char* name, const char* value, std::string* problem)
{
    // Only these two exact texts pass, which is why the plain atoi below needs no error check.
    // "060" or "30.0" is refused.
    if (strcmp(value, "60") != 0 && strcmp(value, "30") != 0) return refuse(problem, name, "60 (the default) or 30");
    options->video.fps = atoi(value);
    videoOptionGiven(options, name);
    return true;
}

static bool takeOverlay(Options* options, const char* name, const char* value, std::string* problem)
{
    // An empty text is refused rather than taken as "no overlay". Whether the fields in the braces
    // exist is not examined here.
    if (!*value) return refuse(problem, name, "a text such as \"{artist} - {title}\"");
    options->video.overlay = value;
    videoOptionGiven(options, name);
    return true;
}

static bool takeOverlayPlace(Options* options, const char* name, const char* value, std::string* problem)
{
    if (!videoPlaceParse(value, &options->video.overlayPlace))
        return refuse(problem, name, "top-left, top, top-right, bottom-left (the default), bottom or bottom-right");
    videoOptionGiven(options, name);
    return true;
}

static bool takeOverlaySize(Options* options, const char* name, const char* value, std::string* problem)
{
    long long number;
    // The lower bound keeps 0 out. The row's fallback, the frame's shorter side over 20, holds
    // when the option is not given.
    if (!parseInteger(value, 6, 400, &number)) return refuse(problem, name, "a font size in pixels, 6 to 400");
    options->video.overlayFontSize = int(number);
    videoOptionGiven(options, name);
    return true;
}

static bool takeOverlayTime(Options* options, const char* name, const char* value, std::string* problem)
{
    double seconds;
    // -1 stands for the whole video. It can't clash with a time given by the user, as
    // optionParseSeconds refuses negatives and the next test refuses 0.
    if (strcmp(value, "all") == 0) options->video.overlaySeconds = -1;
    else if (optionParseSeconds(value, &seconds) && seconds > 0) options->video.overlaySeconds = seconds;
    else return refuse(problem, name, "a time the text shows from the start (6 by default), or all");
    videoOptionGiven(options, name);
    return true;
}

static bool takeOverlayFont(Options* options, const char* name, const char* value, std::string* problem)
{
    // Checks only that a name was given; the file is not opened here, so a missing font is not
    // noticed at this point.
    if (!*value) return refuse(problem, name, "a font file (.ttf or .otf)");
    options->video.overlayFont = value;
    videoOptionGiven(options, name);
    return true;
}

// --- Live play --------------------------------------------------------------------------------

static bool takeOffset(Options* options, const char* name, const char* value, std::string* problem)
{
    char* end = nullptr;
    // Uses strtod directly and not parseNumber, because an offset may be negative and parseNumber
    // insists on a leading digit.
    double millis = strtod(value, &end);
    // The range is written as a negated "inside" test on purpose: strtod also reads "nan", for
    // which both comparisons are false, so the negation refuses it. Testing for below or above the
    // limits would let it through.
    if (end == value || *end || !(millis >= -10000 && millis <= 10000))
        return refuse(problem, name, "milliseconds between -10000 and 10000");
    options->offsetMillis = millis;
    return true;
}

static bool takeFullscreen(Options* options, const char*, const char* value, std::string*)
{
    options->fullscreen = !value || *value == '1';
    return true;
}

static bool takeCapture(Options* options, const char*, const char* value, std::string*)
{
    // The mark is separate from the device because the row's value is optional: --capture may be
    // on with no device named.
    options->capture = true;
    options->captureDevice = value;
    return true;
}

static bool takeSilenceWarning(Options* options, const char* name, const char* value, std::string* problem)
{
    // Zero is accepted here, unlike in takeUntilSilence. The refusal is shorter than takeTime's
    // because the parser is called directly.
    if (!optionParseSeconds(value, &options->silenceSeconds)) return refuse(problem, name, "seconds");
    return true;
}

static bool takeUntilSilence(Options* options, const char* name, const char* value, std::string* problem)
{
    double seconds;
    if (!takeTime(name, value, &seconds, problem)) return false;
    // optionParseSeconds lets 0 through, so it has to be excluded here. The field is written only
    // after both checks.
    if (seconds <= 0) return refuse(problem, name, "the seconds of silence that end the render, more than 0");
    options->untilSilence = seconds;
    return true;
}

static bool takeFormat(Options* options, const char* name, const char* value, std::string* problem)
{
    for (const char* known : {"mkv", "ts", "nut", "flv", "mp4"})
        if (strcmp(value, known) == 0) {
            // Stores the literal from the list and not the caller's text, so the format stays
            // valid for the whole run. The comparison is exact: "mp4" is known, "MP4" is not.
            options->format = known;
            return true;
        }
    return refuse(problem, name, "a container: mkv, ts, nut, flv or mp4");
}

static bool takeKeyframeSeconds(Options* options, const char* name, const char* value, std::string* problem)
{
    double seconds;
    // The || makes sure seconds was read before it is compared. If takeTime fails, its sentence in
    // problem is replaced by the one below, so the user is told the range even for text that is no
    // time at all.
    if (!takeTime(name, value, &seconds, problem) || seconds < 0.1 || seconds > 20)
        return refuse(problem, name, "seconds between keyframes, 0.1 to 20 (2 by default)");
    options->keyframeSeconds = seconds;
    return true;
}

static bool takeReconnectLimit(Options* options, const char* name, const char* value, std::string* problem)
{
    double seconds;
    // Zero is let through as the way to switch reconnecting off, but the gap between 0 and 1 is
    // closed: 0 and 1 pass, 0.5 is refused. As with the keyframes, this refusal replaces
    // takeTime's.
    if (!takeTime(name, value, &seconds, problem) || (seconds > 0 && seconds < 1) || seconds > 3600)
        return refuse(problem, name, "the longest wait between reconnections in seconds, 1 to 3600 (30 by default), or 0 "
                                     "to end the run when the connection is lost");
    options->reconnectLimit = seconds;
    return true;
}

static bool takeJoin(Options* options, const char*, const char* value, std::string*)
{
    // Follows --quiet's rule for a null value. Nothing here ties it to --loop, so the two can be
    // taken in either order.
    options->join = !value || *value == '1';
    return true;
}

static bool takeLoop(Options* options, const char*, const char* value, std::string*)
{
    options->loop = !value || *value == '1';
    return true;
}

static bool takeListDevices(Options* options, const char*, const char*, std::string*)
{
    // Leaves a mark only, so the options after it are still taken before any device is listed.
    options->listDevices = true;
    return true;
}

// --- The table --------------------------------------------------------------------------------

#define R OPTION_RENDER
// These short names keep the rows below narrow. They are bits and can be joined, as in R | S for
// an option that render and snapshot share.
#define S OPTION_SNAPSHOT
#define P OPTION_PLAY
// A mark of its own that the lookups test beside the command bits. A row carrying it belongs to
// each command without naming them, and its setting is listed under [common].
#define EVERY OPTION_EVERY

// name, alias, value, value's name, commands, parts needed, section, setting, batch's own,
// fallback, words, files, help, take.
const OptionRow optionTable[] = {
    // render's and snapshot's own
    {"--output", "-o", VALUE_REQUIRED, "OUT", R, 0, SECTION_COMMAND, false, true, nullptr, nullptr, FILES_OUTPUT,
     "where to write (required), as told above; {{ and }} in OUT are braces", takeOutput},
    {"--output", "-o", VALUE_REQUIRED, "FILE", S, 0, SECTION_COMMAND, false, true, nullptr, nullptr, FILES_PICTURE,
     "the PNG to write (required)", takeOutput},
    {"--at", nullptr, VALUE_REQUIRED, "TIME", S, 0, SECTION_COMMAND, false, false, nullptr, nullptr, FILES_NONE,
     "the moment (required)", takeAt},
    {"--overwrite", "-y", VALUE_NONE, nullptr, R, 0, SECTION_COMMAND, false, true, "false", nullptr, FILES_NONE,
     "replace OUT if it exists (an image sequence: every frame of its name)", takeOverwrite},
    {"--overwrite", "-y", VALUE_NONE, nullptr, S, 0, SECTION_COMMAND, false, true, "false", nullptr, FILES_NONE,
     "replace FILE if it exists (otherwise it is kept and the snapshot refused)", takeOverwrite},
    {"--start", nullptr, VALUE_REQUIRED, "TIME", R, 0, SECTION_COMMAND, false, false, "0", nullptr, FILES_NONE,
     "begin the output here (the module still runs from the song's start, since its picture carries from frame to frame)",
     takeStart},
    {"--duration", nullptr, VALUE_REQUIRED, "TIME", R, 0, SECTION_COMMAND, false, false, "(the whole song)", nullptr,
     FILES_NONE, "at most this much", takeDuration},
    {"--frames", nullptr, VALUE_REQUIRED, "N", R, 0, SECTION_COMMAND, false, false, "(no limit)", nullptr, FILES_NONE,
     "at most N frames", takeFrames},
    {"--threads", nullptr, VALUE_REQUIRED, "N", R, 0, SECTION_COMMAND, true, false, "0", "0 1 2 4 8", FILES_NONE,
     "threads for drawing and writing (default 0: one a core): the board draws frames on a third of them, and a video "
     "is encoded half a second at a time, at most 5 at once (3 at 4k), so memory does not grow with the cores. The "
     "output is the same for every N and every machine", takeThreads},
    {"--png-level", nullptr, VALUE_REQUIRED, "N", R | S, 0, SECTION_COMMAND, true, false, "1", "0 1 2 3 4 5 6 7 8 9",
     FILES_NONE, "the PNG files' zlib level, 0 to 9 (default 1: fast, larger files)", takePngLevel},
    {"--raw", nullptr, VALUE_REQUIRED, "R:B:C", R | S, PART_RAW, SECTION_COMMAND, false, false, nullptr,
     "44100:16:2 48000:16:2 44100:24:2 48000:f:2", FILES_NONE,
     "SONG (a file, a FIFO or - for standard input) is raw PCM, little-endian, RATE:BITS:CHANNELS with BITS 8, 16, 32, 24 "
     "(in four bytes, as MPD writes it) or f (float), e.g. 44100:16:2; the render waits for the writer and ends when it "
     "closes; a FIFO or a pipe is a recording: Ctrl-C, --duration or --until-silence ends it, kept", takeRaw},
    // a video's
    {"--preset", nullptr, VALUE_REQUIRED, "NAME", R, PART_VIDEO, SECTION_VIDEO, true, false, "superfast", VIDEO_PRESETS,
     FILES_NONE, "x264 preset: ultrafast, superfast (default), veryfast, faster, fast, medium, slow, slower, veryslow, "
     "placebo (faster is bigger)", takePreset},
    {"--crf", nullptr, VALUE_REQUIRED, "N", R, PART_VIDEO, SECTION_VIDEO, true, false, "(the size's own)", nullptr, FILES_NONE,
     "x264 quality, lower is better (default 20; HD sizes are then also capped at the upload guide's bit rate, which a "
     "given --crf lifts)", takeCrf},
    {"--size", nullptr, VALUE_REQUIRED, "SIZE", R, PART_VIDEO, SECTION_VIDEO, true, false, "480p",
     "480p 720p 1080p 1440p 4k vertical square hd720 hd1080", FILES_NONE,
     "480p (the board's own 640x480, default), 720p, 1080p, 1440p, 4k, vertical (1080x1920), square (1080x1080), WxH "
     "(even numbers) or one of FFmpeg's names (hd1080, vga...)", takeSize},
    {"--scale", nullptr, VALUE_REQUIRED, "MODE", R, PART_VIDEO, SECTION_VIDEO, true, false, "smooth", "smooth crisp",
     FILES_NONE, "smooth (default: Lanczos, as large as fits) or crisp (nearest neighbour, by the largest whole multiple "
     "that fits)", takeScale},
    {"--fill", nullptr, VALUE_REQUIRED, "FILL", R, PART_VIDEO, SECTION_VIDEO, true, false, "blur",
     "blur black white gray navy teal maroon", FILES_NONE,
     "around the picture: blur (default: a blurred, darkened copy), black, white, gray, #RRGGBB or a colour FFmpeg names "
     "(navy, teal...)", takeFill},
    {"--fps", nullptr, VALUE_REQUIRED, "N", R, PART_VIDEO, SECTION_VIDEO, true, false, "60", "60 30", FILES_NONE,
     "60 (default) or 30 (every second frame; the song still runs at 60)", takeFps},
    {"--overlay", nullptr, VALUE_REQUIRED, "TEXT", R, PART_VIDEO, SECTION_VIDEO, true, false, "(none)", nullptr, FILES_NONE,
     "text over the video, a template of the song's fields (below), e.g. \"{artist} - {title}\"", takeOverlay},
    {"--overlay-place", nullptr, VALUE_REQUIRED, "P", R, PART_VIDEO, SECTION_VIDEO, true, false, "bottom-left",
     "top-left top top-right bottom-left bottom bottom-right", FILES_NONE,
     "top-left, top, top-right, bottom-left (default), bottom, bottom-right", takeOverlayPlace},
    {"--overlay-size", nullptr, VALUE_REQUIRED, "PX", R, PART_VIDEO, SECTION_VIDEO, true, false,
     "(the frame's shorter side over 20)", nullptr, FILES_NONE,
     "the font's size (default: the frame's shorter side over 20)", takeOverlaySize},
    {"--overlay-time", nullptr, VALUE_REQUIRED, "T", R, PART_VIDEO, SECTION_VIDEO, true, false, "6", "all", FILES_NONE,
     "how long it shows from the start (default 6 s, fading out), or all", takeOverlayTime},
    {"--overlay-font", nullptr, VALUE_REQUIRED, "F", R, PART_VIDEO, SECTION_VIDEO, true, false, VIDEO_FONT_DEFAULT, nullptr,
     FILES_FONT, "a .ttf or .otf file (default: DejaVu Sans Bold, or for characters it lacks the machine's font that has them, found by fontconfig)", takeOverlayFont},
    // a batch's
    {"--jobs", nullptr, VALUE_REQUIRED, "N", R, PART_BATCH, SECTION_BATCH, true, true, "(one for every 4 cores)", "1 2 4 8",
     FILES_NONE, "songs rendered at once (default: one for every 4 cores, each render given its share of the cores, "
     "rounded up, as --threads: at least 2, or 1 when the songs at once fill the cores)", takeJobs},
    {"--shard", nullptr, VALUE_REQUIRED, "K/N", R, PART_BATCH, SECTION_BATCH, false, true, "(the whole batch)", nullptr,
     FILES_NONE, "render only the K-th (from 0) of N shares of the songs, as task K of an array job (Slurm, Kubernetes; "
     "docs/cluster.md)", takeShard},
    {"--format", nullptr, VALUE_REQUIRED, "NAME", R, PART_VIDEO, SECTION_VIDEO, true, false, "(by the name)",
     "mkv ts nut flv mp4", FILES_NONE, "the container, for a name that does not say it (needed with -o -; MP4 is "
     "fragmented where the output cannot be read back)", takeFormat},
    {"--keyframe-seconds", nullptr, VALUE_REQUIRED, "TIME", R, PART_VIDEO, SECTION_VIDEO, true, false, "2", nullptr,
     FILES_NONE, "a live stream's keyframe spacing (a file keeps its half-second groups)", takeKeyframeSeconds},
    {"--reconnect-limit", nullptr, VALUE_REQUIRED, "TIME", R, PART_VIDEO, SECTION_VIDEO, true, false, "30", nullptr,
     FILES_NONE, "the longest wait between reconnections to a lost server (from 1 s, doubling); 0 ends the run",
     takeReconnectLimit},
    {"--join", nullptr, VALUE_NONE, nullptr, R, 0, SECTION_COMMAND, false, true, "false", nullptr, FILES_NONE,
     "render every song, folder and playlist given as one video, in order, a chapter a song (MP4, MKV)", takeJoin},
    {"--loop", nullptr, VALUE_NONE, nullptr, R, 0, SECTION_COMMAND, false, true, "false", nullptr, FILES_NONE,
     "with --join: the songs again and again until stopped, for a stream (standard output, a FIFO, a network "
     "address; refused for a file)", takeLoop},
    {"--until-silence", nullptr, VALUE_REQUIRED, "TIME", R, 0, SECTION_COMMAND, true, false, "(never)", nullptr,
     FILES_NONE, "end the render after this long of silence, or of nothing arriving from a live source", takeUntilSilence},
    // play's own
    {"--duration", nullptr, VALUE_REQUIRED, "TIME", P, 0, SECTION_COMMAND, false, false, "(the whole song)", nullptr,
     FILES_NONE, "stop after this much", takeDuration},
    {"--offset", nullptr, VALUE_REQUIRED, "MS", P, PART_WINDOW, SECTION_COMMAND, true, false, "0", nullptr, FILES_NONE,
     "move the picture against the sound (positive: picture later)", takeOffset},
    {"--fullscreen", nullptr, VALUE_NONE, nullptr, P, PART_WINDOW, SECTION_COMMAND, true, false, "false", nullptr, FILES_NONE,
     "start full screen", takeFullscreen},
    {"--capture", nullptr, VALUE_OPTIONAL, "[DEVICE]", R | P, PART_CAPTURE, SECTION_COMMAND, false, false, nullptr, "mic",
     FILES_NONE, "visualize what the default output plays (its monitor, through PulseAudio or PipeWire), with no song and no "
     "sound of its own; --capture mic the default input; DEVICE a name from --list-devices. Warns when the device gives "
     "nothing but silence for 5 s", takeCapture},
    {"--silence-warning", nullptr, VALUE_REQUIRED, "SECONDS", P, PART_CAPTURE, SECTION_COMMAND, true, false, "5", nullptr,
     FILES_NONE, "how long a silent capture device goes before the warning", takeSilenceWarning},
    {"--list-devices", nullptr, VALUE_NONE, nullptr, P, PART_CAPTURE, SECTION_COMMAND, false, false, nullptr, nullptr,
     FILES_NONE, "list the outputs to watch and the inputs, with their names, and stop", takeListDevices},
    {"--raw", nullptr, VALUE_REQUIRED, "R:B:C", P, PART_RAW, SECTION_COMMAND, false, false, nullptr,
     "44100:16:2 48000:16:2 44100:24:2 48000:f:2", FILES_NONE,
     "the song is raw PCM; from a FIFO or a pipe it is visualized as it arrives (no sound of its own): when the writer "
     "pauses the sphere comes to rest (MPD keeps its FIFO open while paused or stopped and writes nothing), when it "
     "closes a FIFO waits for the next writer and standard input ends the play. A raw file plays like any song", takeRaw},
    // every command's
    {"--sphere", nullptr, VALUE_REQUIRED, "IMAGE", EVERY, PART_PICTURES, SECTION_EVERY, true, false,
     "(the module's own texture)", nullptr, FILES_IMAGE, "a PNG, JPEG or WebP picture on the sphere; cover: the song's "
     "own cover art (or cover.jpg, folder.jpg beside it)", takePicture},
    {"--sky", nullptr, VALUE_REQUIRED, "IMAGE", EVERY, PART_PICTURES, SECTION_EVERY, true, false,
     "(the module's own texture)", nullptr, FILES_IMAGE, "the same for the sky", takePicture},
    {"--module", nullptr, VALUE_REQUIRED, "PATH", EVERY, 0, SECTION_EVERY, true, false, "(the one beside this program)",
     nullptr, FILES_MODULE, "the module to load (default: the one beside this program, or the installed one)", takeModule},
    {"--script", nullptr, VALUE_REQUIRED, "TEXT", EVERY, 0, SECTION_EVERY, false, false, nullptr, nullptr, FILES_NONE,
     "scripted input into the module's control window, e.g. \"120:key 0x20; 200:move 300,200; 240:click\" (FRAME:ACTION; "
     "actions: key VK, down VK, up VK, altkey VK, click [X,Y], move X,Y, close)", takeScript},
    {"--quiet", nullptr, VALUE_NONE, nullptr, EVERY, 0, SECTION_EVERY, true, true, "false", nullptr, FILES_NONE,
     "no progress and no summary", takeQuiet},
    {"--stats", nullptr, VALUE_NONE, nullptr, EVERY, 0, SECTION_EVERY, true, false, "false", nullptr, FILES_NONE,
     "the summary as key=value lines with the time spent per stage (key=value lines are also what a summary is when "
     "stdout is not a terminal)", takeStats},
    {"--about", nullptr, VALUE_NONE, nullptr, EVERY, 0, SECTION_EVERY, false, false, nullptr, nullptr, FILES_NONE,
     "show the module's about box and stop", takeAbout},
    {"--config", nullptr, VALUE_REQUIRED, "FILE", EVERY, 0, SECTION_EVERY, false, true, nullptr, nullptr, FILES_ANY,
     "read the settings from FILE instead of the config file (see vorthane help config)", takeConfig},
    {"--no-config", nullptr, VALUE_NONE, nullptr, EVERY, 0, SECTION_EVERY, false, true, nullptr, nullptr, FILES_NONE,
     "read no config file", takeNoConfig},
    {"--help", "-h", VALUE_NONE, nullptr, EVERY, 0, SECTION_EVERY, false, false, nullptr, nullptr, FILES_NONE,
     "this help", takeHelp},
    {"--version", nullptr, VALUE_NONE, nullptr, EVERY, 0, SECTION_EVERY, false, false, nullptr, nullptr, FILES_NONE,
     "the program's version", takeVersion},
};
// Counted from the array, so adding a row needs no change here. The order of the rows matters: it
// is the order on the help pages, and the lookups return the first match. Rows that share a name
// must not share a command, or optionFind would never reach the later one; --duration therefore
// has one row for R and another for P.
const int optionCount = int(sizeof optionTable / sizeof optionTable[0]);

unsigned optionCommandBit(Command command)
{
    if (command == COMMAND_RENDER) return OPTION_RENDER;
    if (command == COMMAND_SNAPSHOT) return OPTION_SNAPSHOT;
    if (command == COMMAND_PLAY) return OPTION_PLAY;
    // No bit for the remaining commands, so masking a row's commands with the result matches
    // nothing. Code that means [common] has to test OPTION_EVERY instead.
    return 0;
}

const char* optionCommandName(Command command)
{
    // Gives an empty string, not null, for a command without a section, so the result can be put
    // into text as it is.
    return command == COMMAND_RENDER ? "render" : command == COMMAND_SNAPSHOT ? "snapshot" : command == COMMAND_PLAY ? "play" : "";
}

std::string optionCommandsNamed(unsigned commands)
{
    std::vector<std::string> names;
    // The order of the names is fixed by this list and not by the values of the bits.
    for (Command command : {COMMAND_RENDER, COMMAND_SNAPSHOT, COMMAND_PLAY})
        if (commands & optionCommandBit(command)) names.push_back(optionCommandName(command));
    std::string out;
    // The separator goes before each name but the first, and the last one gets " and ": two names
    // give "render and play", three give "render, snapshot and play". With no name the result is
    // empty.
    for (size_t i = 0; i < names.size(); i++) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

static bool named(const OptionRow* row, const char* name)
{
    // The alias is tested for null first because most rows have none and strcmp must not be given
    // a null pointer.
    return strcmp(row->name, name) == 0 || (row->alias && strcmp(row->alias, name) == 0);
}

bool optionBelongs(const OptionRow* row, Command command)
{
    // For a command without a bit of its own the second test is 0, so only the rows marked
    // OPTION_EVERY belong to it.
    return (row->commands & OPTION_EVERY) || (row->commands & optionCommandBit(command));
}

const OptionRow* optionFind(const char* name, Command command)
{
    // Name and command must fit the same row. "--duration" with COMMAND_PLAY passes over render's
    // row and returns play's, and "-o" with COMMAND_SNAPSHOT finds the row whose value is FILE.
    // The pointer leads into the table itself, so nobody has to free it.
    for (int i = 0; i < optionCount; i++)
        if (named(&optionTable[i], name) && optionBelongs(&optionTable[i], command)) return &optionTable[i];
    // Null also covers a name that exists but belongs to other commands; optionFindAny can tell
    // that case from an unknown name.
    return nullptr;
}

const OptionRow* optionFindAny(const char* name)
{
    // Leaves the command out of the test and returns the first row of that name. For "--duration"
    // this is render's row, so its commands field does not name play, although play has the option
    // too.
    for (int i = 0; i < optionCount; i++)
        if (named(&optionTable[i], name)) return &optionTable[i];
    return nullptr;
}
