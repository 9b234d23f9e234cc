// The help of the Windows player: the words around the options the table gives this build,
// which does WAV songs, the demo track, PNG pictures and live play on the board's window with
// the sound on the wave output device (no video, batch, raw sound or capture).
#include "option_table.h"
#include "options.h"
#include "platform.h"

// Holds the fixed words of the command-line help as string constants and gathers them into one
// table at the end. Render, snapshot, play and config have an opening text with the usage line and
// the rules of the command; for options there is only a shared heading, so an option's own
// description is not to be looked for here. The texts carry their own line breaks and blank lines,
// so a changed line length or final newline changes the layout the reader sees.
static const char general[] =
    "vorthane - plays music into the Vorthane visualization module and shows or saves\n"
    "its pictures\n"
    "\n"
    "usage: vorthane COMMAND [SONG.wav] [options]\n"
    "\n"
    "commands:\n"
    "  play [SONG.wav]                 live: the board's window shows the picture, the\n"
    "                                  sound plays on the default wave output device\n"
    "  render [SONG.wav] -o DIR\\f%05d.png   the song's pictures as a PNG sequence\n"
    "  snapshot [SONG.wav] --at TIME -o shot.png   one picture at a moment of the song\n"
    "  config [COMMAND]                the settings in force and where each is from\n"
    "  help COMMAND                    every option of a command\n"
    "\n"
    "Without SONG the program plays its own 30-second demo track. SONG is a WAV file\n"
    "(8-, 16-, 24- or 32-bit PCM, or 32- or 64-bit float), at any rate, mono or\n"
    "stereo. This build writes no video and captures no sound. The module is\n"
    "vis_vrth.dll beside this program (--module PATH loads another).\n";

// Backslashes are doubled in these literals: a single one before vorthane would become a vertical
// tab, and one before the f of a file name a form feed.
static const char generalAfter[] =
    "\n"
    "Settings for every run go in %APPDATA%\\vorthane\\config (vorthane help config).\n"
    "exit codes: 0 done, 1 usage error, 2 the song cannot be read, 3 the output\n"
    "cannot be written, 4 the module failed, 5 no sound device asked for, 7 out of\n"
    "memory, 130 interrupted (Ctrl-C): the run stops at the next frame.\n"
    "\n"
    "examples:\n"
    "  vorthane play\n"
    "  vorthane play song.wav\n"
    "  vorthane snapshot song.wav --at 12.5 -o shot.png\n";

static const char everyCommand[] = "options for every command:\n";

// The percent signs here and in %APPDATA% are meant for the reader, so these texts have to be
// printed as data, not as a printf format. With %05d the picture at 90 s is frame 90 * 60 = 5400,
// named frame05400.png.
static const char renderBefore[] =
    "usage: vorthane render [SONG.wav] -o DIR\\frame%05d.png [options]\n"
    "\n"
    "Runs the module over the song at 60 pictures a second of the song's time and\n"
    "writes them as PNG files numbered by frame in the song; the same song gives the\n"
    "same pictures on every run. -o names the sequence: it holds %d or %05d and ends\n"
    "in .png. This build writes no video. Times are seconds (90, 90.5, 90s) or\n"
    "[HH:]MM:SS[.ms] (1:30).\n"
    "\n";

// 12.5 s is frame 750, and so is 12.51 s, since 750.6 is rounded down.
static const char snapshotBefore[] =
    "usage: vorthane snapshot [SONG.wav] --at TIME -o shot.png\n"
    "\n"
    "Writes the picture shown at TIME into the song (frame floor(seconds*60)); the\n"
    "module runs from the song's start up to that frame, so the picture is the one a\n"
    "full run shows there.\n"
    "\n";

static const char playBefore[] =
    "usage: vorthane play [SONG.wav] [options]\n"
    "\n"
    "Plays the song in real time: the board's window shows the picture, the sound\n"
    "plays on the default wave output device (without one, the picture plays alone).\n"
    "The module's control window appears as a small window titled \"Vorthane\"; a key\n"
    "press or left click in it ends the visualization (as the module decides).\n"
    "\n";

// Ends without the blank line that closes the other three openings, so a list printed after it
// follows its last sentence directly.
static const char configBefore[] =
    "usage: vorthane config [COMMAND] [options]\n"
    "\n"
    "Prints the settings in force (for COMMAND, or for every command) and where each\n"
    "came from: the config file's line, the command line, or the default.\n"
    "\n"
    "The config file is %APPDATA%\\vorthane\\config; --config FILE reads another,\n"
    "--no-config none. Its keys are the long options' names; a [section] per command\n"
    "holds that command's, [common] every command's; lines starting with # or ; are\n"
    "comments. A switch takes true or false. The command line wins over the file. A\n"
    "line that is wrong stops every command with FILE:LINE and the reason.\n"
    "\n"
    "The keys of each section:\n";

// Filled by position, so the order must follow the declaration of HelpTexts; two texts swapped by
// mistake would still compile. The shared heading stands in the last of the four inner places, and
// config leaves all four null.
const HelpTexts helpTexts = {
    0,
    "the Windows build does not do it (no video, batch, raw sound, capture or pictures here)",
    general,
    generalAfter,
    {renderBefore, {nullptr, nullptr, nullptr, everyCommand}, nullptr},
    {snapshotBefore, {nullptr, nullptr, nullptr, everyCommand}, nullptr},
    {playBefore, {nullptr, nullptr, nullptr, everyCommand}, nullptr},
    {configBefore, {nullptr, nullptr, nullptr, nullptr}, nullptr},
};
