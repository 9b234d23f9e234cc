// The help texts of the Windows player: what this build does (WAV songs, the demo track, PNG
// pictures, live play on the board's window with the sound on the wave output device).
#include "options.h"
#include "platform.h"

static const char generalHelp[] =
    "vorthane - plays music into the Vorthane visualization module and shows or saves its pictures\n"
    "\n"
    "usage: vorthane COMMAND [SONG.wav] [options]\n"
    "\n"
    "commands:\n"
    "  play [SONG.wav]               live: the board's window shows the picture, the sound plays on\n"
    "                                the default wave output device\n"
    "  render [SONG.wav] -o DIR\\f%05d.png   the song's pictures as a numbered PNG sequence\n"
    "  snapshot [SONG.wav] --at TIME -o shot.png   one picture at a moment of the song\n"
    "  help COMMAND                  more about one command\n"
    "\n"
    "Without SONG the program plays its own 30-second demo track. SONG is a WAV file (8-, 16-, 24-\n"
    "or 32-bit PCM, or 32- or 64-bit float), at any rate, mono or stereo. This build writes no video and\n"
    "captures no sound.\n"
    "\n"
    "options for every command:\n"
    "  --module PATH     the module to load (default: vis_vrth.dll beside this program)\n"
    "  --script TEXT     scripted input into the module's control window, e.g.\n"
    "                    \"120:key 0x20; 200:move 300,200; 240:click\" (FRAME:ACTION; actions: key VK,\n"
    "                    down VK, up VK, altkey VK, click [X,Y], move X,Y, close)\n"
    "  --about           show the module's about box and stop\n"
    "  --quiet           no progress and no summary\n"
    "  --stats           the summary as key=value lines with the time spent per stage\n"
    "  --version, --help\n"
    "\n"
    "Options may be written --name VALUE or --name=VALUE; -- ends the options. Times are seconds\n"
    "(90, 90.5, 90s) or [HH:]MM:SS[.ms] (1:30).\n"
    "\n"
    "exit codes:\n"
    "  0 done   1 usage error   2 the song cannot be read   3 the output cannot be written\n"
    "  4 the module cannot be loaded or failed to start   5 no sound device asked for\n"
    "  7 out of memory   130 interrupted (Ctrl-C): the run stops at the next frame\n"
    "\n"
    "examples:\n"
    "  vorthane play\n"
    "  vorthane play song.wav\n"
    "  vorthane snapshot song.wav --at 12.5 -o shot.png\n";

static const char renderHelp[] =
    "usage: vorthane render [SONG.wav] -o DIR\\frame%05d.png [options]\n"
    "\n"
    "Runs the module over the song at 60 pictures a second of the song's time and writes them as\n"
    "PNG files numbered by frame in the song; the same song gives the same pictures on every run.\n"
    "This build writes no video.\n"
    "\n"
    "  -o, --output OUT   the sequence's name, holding %d or %05d and ending in .png (required)\n"
    "  -y, --overwrite    replace a sequence of that name (otherwise it is kept and the render\n"
    "                     refused)\n"
    "  --start TIME       begin the output here (the module still runs from the song's start)\n"
    "  --duration TIME    at most this much\n"
    "  --frames N         at most N frames\n";

static const char snapshotHelp[] =
    "usage: vorthane snapshot [SONG.wav] --at TIME -o shot.png\n"
    "\n"
    "Writes the picture shown at TIME into the song (frame floor(seconds*60)); the module runs\n"
    "from the song's start up to that frame, so the picture is the one a full run shows there.\n"
    "\n"
    "  --at TIME          the moment (required)\n"
    "  -o, --output FILE  the PNG to write (required)\n"
    "  -y, --overwrite    replace FILE if it exists\n";

static const char playHelp[] =
    "usage: vorthane play [SONG.wav] [options]\n"
    "\n"
    "Plays the song in real time: the board's window shows the picture, the sound plays on the\n"
    "default wave output device (without one, the picture plays alone). The module's control\n"
    "window appears as a small window titled \"Vorthane\"; a key press or left click in it ends\n"
    "the visualization (as the module decides).\n"
    "\n"
    "  --duration TIME    stop after this much\n";

const HelpTexts helpTexts = {generalHelp, renderHelp, snapshotHelp, playHelp};
