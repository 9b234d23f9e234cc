// The help of the Linux player: the words around the options, which come from the options'
// table (option_table.cpp), and the parts of the player this build has (all of them).
#include "option_table.h"
#include "options.h"
#include "platform.h"

// Keeps the wording of the help pages as constant strings and gathers pointers to them in
// helpTexts, the table at the end; nothing here runs or changes. Each command's entry there has a
// text to open with, four optional texts for the middle and an optional closing text. The literals
// of one array join into a single string, so a line left without its \n runs into the next. Lines
// are broken by hand to fit 80 columns. Several texts hold sequences such as %05d, so they have to
// be printed as data and not passed as a printf format.
static const char general[] =
    "vorthane - plays music into the Vorthane visualization module and shows or\n"
    "records its pictures\n"
    "\n"
    "usage: vorthane COMMAND [SONG] [options]\n"
    "\n"
    "commands:\n"
    "  render [SONG] -o OUT.mp4        the song as an H.264/AAC video, faster than\n"
    "                                  real time (or -o DIR/f%05d.png: PNG files)\n"
    "  render SONGS|FOLDER|LIST.m3u -o 'videos/{stem}.mp4'   many songs at once\n"
    "  render --capture -o rtmp://HOST/live/KEY   what the desktop plays, streamed\n"
    "  snapshot [SONG] --at TIME -o shot.png   one picture at a moment of the song\n"
    "  play [SONG]                     live: a window with the picture, the sound on\n"
    "                                  the speakers (--capture: the desktop's sound)\n"
    "  config [COMMAND]                the settings in force and where each is from\n"
    "  help COMMAND                    every option of a command\n"
    "\n"
    "Without SONG the program plays its own 30-second demo track. SONG may be\n"
    "anything FFmpeg decodes; - reads it from standard input. The module is\n"
    "vis_vrth.so beside this program, or in PREFIX/lib/vorthane when installed\n"
    "(--module PATH loads another).\n";

// The exit codes are what scripts test, and other texts repeat some of them: renderBefore names 3,
// renderBatch 6 and 130, playAfter 5 and 130. Renumbering one means changing it in each of those
// too. 130 follows the shell's convention for an interrupt, 128 plus signal 2. The leading \n sets
// this text apart from whatever was printed before it.
static const char generalAfter[] =
    "\n"
    "Settings for every run go in ~/.config/vorthane/config (vorthane help config).\n"
    "exit codes: 0 done, 1 usage error, 2 the song cannot be read, 3 the output\n"
    "cannot be written, 4 the module failed, 5 no display or sound device, 6 some\n"
    "songs of a batch failed, 7 out of memory, 130 interrupted. man vorthane tells\n"
    "the whole of it.\n"
    "\n"
    "examples:\n"
    "  vorthane render -o demo.mp4\n"
    "  vorthane render song.flac --start 60 --duration 10 -o preview.mp4\n"
    "  vorthane snapshot song.mp3 --at 12.5 -o shot.png\n"
    "  vorthane play song.ogg\n";

// One heading shared by the render, snapshot and play entries, so an edit shows in all three. It
// ends without a blank line, so that options can follow directly under it.
static const char everyCommand[] = "options for every command:\n";

// The frame rule in numbers: frame 90 is made from the sound at 90/60 = 1.5 s and carries that
// same time. In a sequence named f%05d.png it becomes f00090.png, and a render that starts later
// in the song still numbers by the song's frames, not from zero. The blank line at the end
// separates this text from what follows.
static const char renderBefore[] =
    "usage: vorthane render [SONG] -o OUT [-y] [options]\n"
    "       vorthane render SONG|FOLDER|PLAYLIST... -o TEMPLATE [--jobs N] [-y]\n"
    "                       [options]\n"
    "\n"
    "Runs the module over the song offline at 60 pictures a second of the song's\n"
    "time: frame n is made from the sound at n/60 s and stamped n/60 s. The same song\n"
    "gives the same pictures on every run. OUT ending in .mp4 (or .m4v, .mkv, .mov,\n"
    ".ts, .flv, .nut) gets H.264 video (yuv420p) with the song's sound as AAC; OUT\n"
    "holding %d or %05d and ending in .png is a PNG sequence numbered by frame in the\n"
    "song. - (with --format) is standard output; a FIFO or a device is written as it\n"
    "stands; rtmp://, srt:// and udp:// addresses stream live at the song's pace;\n"
    "DIR/NAME.m3u8 is HLS. Other names are refused before anything is written, as is\n"
    "the song itself. A regular file appears only when complete; an OUT file that\n"
    "exists is kept and the render refused, unless -y. While a render writes OUT,\n"
    "another render of OUT is refused (exit code 3).\n"
    "If the module ends the visualization (a key press or click in its control\n"
    "window, see --script), the render ends there and keeps what was made. An image\n"
    "sequence that cannot be written to its end keeps the frames before the first\n"
    "that failed, with no gap, and says how many. SONG - reads the song from standard\n"
    "input: cat song.flac | vorthane render - -o x.mp4.\n"
    "\n";

// Half a second is 30 pictures at 60 a second, or 15 with --fps 30. A closed GOP refers to no
// picture outside itself, which is what lets the pieces be encoded side by side: a 10-second video
// makes 20 of them.
static const char renderVideo[] =
    "Videos for uploading (MP4: H.264 High, a closed GOP of half a second, AAC-LC 48\n"
    "kHz stereo 192 kb/s, the index first, the song's title, artist, album and date\n"
    "as the file's tags). The video is encoded half a second at a time on up to\n"
    "--threads N at once; --threads 1 keeps all on one thread but the last seconds'\n"
    "x264, whose frame threads are fixed.\n";

// "Its fields below" relies on the template's fields being listed after this text, so it can't
// move to the end of the page. By the replacement rule, an artist tagged A/B gives A_B in the name
// and not a folder A. A % is replaced as well, since renderBefore gives it a meaning in output
// names.
static const char renderBatch[] =
    "Many songs at once: give several songs, folders (their audio files, sorted by\n"
    "name with numbers by value) or M3U/M3U8 playlists (relative entries are taken\n"
    "from the playlist's folder; a missing entry is a failed song), and an output\n"
    "name template (its fields below). A value never adds a folder: '/', '%', control\n"
    "characters and those Windows refuses become '_', and leading dots too; braces in\n"
    "a value stay braces. The template's folders are made as needed. A playlist's\n"
    "entries are songs: a folder or another playlist in it is a failed song, not\n"
    "followed. Each song is rendered by its own vorthane process with the options\n"
    "given; one line shows the whole batch and each song ends with a line saying what\n"
    "became of it. An output that exists is skipped unless -y. One song that fails\n"
    "does not stop the others: exit code 6 says some failed. Ctrl-C stops every\n"
    "render of the batch, each keeping what it drew as NAME.partial.EXT (rendered\n"
    "again, not skipped, next time), and exits with 130. A single song to a template\n"
    "is a batch of one.\n";

// The time forms compared: 1500ms is 1.5 s, 1:30 is 90 s and 0:01:30.250 is 90.25 s. Progress
// moves to stderr when the video goes to standard output because text mixed into that stream would
// corrupt it. The quotes in the examples keep a template with spaces together as one shell
// argument.
static const char renderAfter[] =
    "\n"
    "A terminal gets a progress line on stderr and a one-line summary at the end;\n"
    "when stdout is not a terminal (or with --stats), progress and summary come as\n"
    "key=value lines on stdout (on stderr when the video itself goes to standard\n"
    "output). Times are seconds (90, 90.5, 90s, 1500ms) or\n"
    "[HH:]MM:SS[.ms] (1:30, 0:01:30.250), as FFmpeg reads them too.\n"
    "\n"
    "examples:\n"
    "  vorthane render -o demo.mp4\n"
    "  vorthane render song.wav --duration 5 -o frames/frame%05d.png\n"
    "  vorthane render song.flac --size 1080p --overlay '{artist} - {title}' -o s.mp4\n"
    "  vorthane render song.flac --size vertical --fps 30 --fill navy -o short.mp4\n"
    "  vorthane render ~/Music/album -o 'videos/{n} {artist} - {title}.mp4'\n"
    "  vorthane render party.m3u8 --jobs 2 -o 'videos/{stem}.mp4'\n";

// For example, --at 12.51 gives floor(750.6) = frame 750, the picture on show from 12.5 s until
// frame 751 replaces it. The module has to run through all the frames before it, so a late TIME
// takes longer than an early one.
static const char snapshotBefore[] =
    "usage: vorthane snapshot [SONG] --at TIME -o shot.png\n"
    "\n"
    "Writes the picture shown at TIME into the song (frame floor(seconds*60)). The\n"
    "module runs from the song's start up to that frame, since its state carries from\n"
    "frame to frame, so the picture is the one a full render shows there; a terminal\n"
    "sees its progress on the way. A TIME past the song's end is refused before the\n"
    "song is run. TIME is seconds or [HH:]MM:SS[.ms].\n"
    "\n";

// The sound card's clock applies to a played song, where keepDeviceFed counts the samples that
// have left the device. With --capture or --raw, takeCapturedSound goes by the samples that have
// arrived, and fills in silence after a quarter of a second without any.
static const char playBefore[] =
    "usage: vorthane play [SONG] [options]\n"
    "       vorthane play --capture [DEVICE] [options]\n"
    "       vorthane play --raw RATE:BITS:CHANNELS FIFO|- [options]\n"
    "       vorthane play --list-devices\n"
    "\n"
    "Plays the song and shows the board's 640x480 picture in a window, in step with\n"
    "the sound: the sound card's clock decides which frame is due. The module's\n"
    "control window appears as a small window titled \"Vorthane\"; a key press or left\n"
    "click in it ends the visualization (as the module decides). In the picture\n"
    "window F toggles full screen and Escape or closing it stops.\n"
    "\n";

// The MPD format and the --raw value describe the same bytes and must stay equal: 44100:16:2 is
// 44100 × 2 bytes × 2 channels = 176400 bytes a second.
static const char playAfter[] =
    "\n"
    "MPD: audio_output { type \"fifo\" path \"/tmp/mpd.fifo\" format \"44100:16:2\" }, then\n"
    "vorthane play --raw 44100:16:2 /tmp/mpd.fifo. Needs a display, and a sound\n"
    "device (or, capturing, a sound server); without them it says so (exit code 5):\n"
    "use render. Ctrl-C (or SIGTERM) stops it with exit code 130.\n";

// In the sample file, stats = true holds for every command but size = 1080p for render alone, and
// render --size vertical on the command line still wins over it. The last line announces a list,
// so the keys have to come straight after this text.
static const char configBefore[] =
    "usage: vorthane config [COMMAND] [options]\n"
    "\n"
    "Prints the settings in force (for COMMAND, or for every command) and where each\n"
    "came from: the config file's line, the command line, or the default.\n"
    "\n"
    "The config file is $XDG_CONFIG_HOME/vorthane/config (~/.config/vorthane/config\n"
    "when XDG_CONFIG_HOME is unset); --config FILE reads another, --no-config none.\n"
    "Its keys are the long options' names; a [section] per command holds that\n"
    "command's, [common] (or the lines before any section) every command's; lines\n"
    "starting with # or ; are comments. A switch takes true or false. The command\n"
    "line wins over the file. A line that is wrong stops every command with FILE:LINE\n"
    "and the reason. For example:\n"
    "\n"
    "  # ~/.config/vorthane/config\n"
    "  [common]\n"
    "  stats = true\n"
    "  [render]\n"
    "  size = 1080p\n"
    "  overlay = {artist} - {title}\n"
    "\n"
    "The keys of each section:\n";

// The values are matched to the members of HelpTexts by position, so their order must follow its
// declaration. A nullptr means there is no text at that place, and code that prints the table has
// to test for it. The place within the four middle texts counts too: everyCommand is last wherever
// it appears, and config has none because configBefore introduces its own list. A const object at
// namespace scope is private to its source file unless an earlier declaration makes it extern.
const HelpTexts helpTexts = {
    BUILD_PARTS_ALL,
    "this build does not do it",
    general,
    generalAfter,
    {renderBefore, {nullptr, renderVideo, renderBatch, everyCommand}, renderAfter},
    {snapshotBefore, {nullptr, nullptr, nullptr, everyCommand}, nullptr},
    {playBefore, {nullptr, nullptr, nullptr, everyCommand}, playAfter},
    {configBefore, {nullptr, nullptr, nullptr, nullptr}, nullptr},
};
