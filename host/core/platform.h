// The platform's part of the player: every function the portable core (host/core/) calls that
// a platform folder defines, declared here and nowhere else. The types they take stay with the
// core's stage that uses them (AudioSource in audio_source.h, EncodeSettings in video_encode.h,
// Options in options.h).
//
// Porting. A platform is one folder whose CMakeLists.txt builds the core's sources with its
// own: host/linux/ (FFmpeg, FFTW, libpng, SDL2, PulseAudio, FreeType), host/windows/ (WAV files,
// a mixed-radix FFT, stb's PNG writer, wave output) and the page's web/host/ (the FFT alone:
// the page decodes its own song and writes no file). What each part does, and where each lives
// (below host/):
//
//   the FFT          fftCreate, fftDestroy, fftForward: the spectrum stage's forward real FFT,
//                    needed by the run alone (the GStreamer element and the page too):
//                    linux/fft_fftw.cpp, windows/fft_mixed_radix.cpp, web/host/fft_pffft.cpp
//   song files       audioDecodeOpen: a song file as an AudioSource at the working rate:
//                    linux/audio_decode.cpp (FFmpeg), windows/wav_decode.cpp (WAV only)
//   raw sound        rawPcmOpen: --raw, samples from a pipe: linux/raw_pcm.cpp
//   captured sound   captureSourceOpen: render --capture: linux/capture_source.cpp
//   PNG files        pngEncode: snapshots and image sequences: linux/png_encode.cpp (libpng),
//                    windows/png_encode.cpp (stb)
//   video files      videoEncodeCreate, Frame, Audio, Finish, Destroy: the MP4 output, and
//                    overlayFontLoads and overlayTextFit, the text drawn over it: linux/video_encode.cpp
//                    (FFmpeg, x264), linux/overlay_font.cpp, overlay_text.cpp (FreeType, fontconfig)
//   batch render     batchRender, batchChildWatchParent: several songs, a render each:
//                    linux/batch_render.cpp
//   live play        livePlay, liveListDevices: play, and play --list-devices:
//                    linux/live_play.cpp (SDL2, PulseAudio), windows/live_windows.cpp (wave output)
//   help             helpTexts: the help as this platform's build does it, and the parts it
//                    has (an option that needs a part it lacks is refused): */help_text.cpp
//   option values    platformParseTime, platformParseVideoSize, platformParseColor: FFmpeg's
//                    syntax for times, sizes and colours: linux/option_values.cpp (libavutil);
//                    windows/option_values.cpp reads none, leaving the core's own syntax
//
// Raw sound, video files, batch render and the device list are optional: the Windows build
// refuses each (windows/refused.cpp), with one line that says what it does not do and what to
// do instead, and the status a user's mistake gets (HOST_USAGE, HOST_BAD_INPUT, HOST_NO_DEVICE).
// A port that leaves a part out does the same, so every command still runs to a clear end.
//
// Memory: every stage reports its failures as a HostStatus, never as an exception, so an
// allocation in host/ is `new (std::nothrow)` followed by its check, and a failure is
// HOST_NO_MEMORY with its line ("out of memory for ...; close other programs and try again"),
// or a null that the caller reports so.
#pragma once

#include <cstdint>
#include <cstdio>

struct AudioSource;
struct RawPcmFormat;
struct FftPlan;
struct VideoEncoder;
struct EncodeSettings;
struct Options;
struct InputScript;
struct HelpTexts;
struct VideoLayout;

// --- The FFT --------------------------------------------------------------------------------

// A plan for real input of `size` samples; null when the size is unsupported or memory is short.
FftPlan* fftCreate(int size);
void fftDestroy(FftPlan* plan);

// `input` holds `size` real samples; `output` receives size/2 + 1 complex bins as
// (real, imaginary) pairs, bin k at output[2k], output[2k+1], unnormalised (sum of x[n]e^-i2pikn/N).
void fftForward(FftPlan* plan, const float* input, float* output);

// --- Sound ----------------------------------------------------------------------------------

// A song file; "-" reads it from standard input, a FIFO is waited on like it, an address the
// decoder knows (http://...) is opened; a device is refused. HOST_INTERRUPTED, saying nothing,
// when Ctrl-C ended the wait for its first bytes.
int audioDecodeOpen(AudioSource* source, const char* path);

// A raw PCM file, FIFO or standard input ("-"), read to its end.
int rawPcmOpen(AudioSource* source, const char* path, const RawPcmFormat* format);

// What the sound server's `device` gives (as --capture names it; null: what the default output
// plays), read as it arrives, for a render that records it until stopped; the start line says
// what is captured unless `quiet`. HOST_NO_DEVICE with one line when there is no server or no
// such device.
int captureSourceOpen(AudioSource* source, const char* device, bool quiet);

// --- Files ----------------------------------------------------------------------------------

// `rgb` (8-bit RGB rows, top first) into `file` as a PNG at zlib `level` (0 to 9). False when
// it failed. Safe to call from several threads at once.
bool pngEncode(FILE* file, const uint8_t* rgb, int width, int height, int level);

// Checks the name's format and opens the temporary file (the name with .partPID after it):
// HOST_USAGE for a name whose format is unknown, HOST_NO_OUTPUT when it cannot be written,
// HOST_NO_MEMORY. *encoder is set only on success; a failure leaves nothing behind, the
// temporary file included.
//
// Every failure, of the caller's call or of a thread the encoder runs, is told once (one line
// on stderr); from then on every call returns its status at once, and only Destroy is left to
// do: HOST_NO_MEMORY for memory, HOST_NO_OUTPUT for the rest (a write, an encoder, the
// picture's scaling).
int videoEncodeCreate(VideoEncoder** encoder, const EncodeSettings* settings);
// One 640x480 RGB565 picture (top row first), made into the layout's frame; the frames are
// stamped 0, 1, 2... at the layout's frame rate.
int videoEncodeFrame(VideoEncoder* encoder, const uint16_t* pixels);
// Interleaved float samples, in order; they are stamped by their count from the first.
int videoEncodeAudio(VideoEncoder* encoder, const float* samples, int frames);
// Flushes both encoders, writes the trailer and renames the file into place; a file already
// there by that name is replaced only then, and is left as it was by any failure.
int videoEncodeFinish(VideoEncoder* encoder);
// The same, the file renamed to `path` instead of the name it was made for (what an
// interrupted render keeps).
int videoEncodeFinishAs(VideoEncoder* encoder, const char* path);
// Stops every thread and frees everything, after a failure too; an unfinished temporary file is
// removed.
void videoEncodeDestroy(VideoEncoder* encoder);

// The overlay's font, tried before the run: a file that is no font the platform's text drawing
// can load would otherwise be swapped for a fallback font without a word. True when `path` is
// a font face that loads; otherwise false with the reason in `reason`.
bool overlayFontLoads(const char* path, char* reason, int size);

// The overlay's text as it is drawn: on one line at the layout's size where it fits across the
// frame; else on two lines; else smaller, down to two thirds of the size; else cut with an
// ellipsis. Its font is the layout's, except that the default gives way to a font of the
// machine's that has every character (a title in Japanese or Arabic); the characters no font
// has are told in a warning.
struct OverlayFit {
    char text[2048];    // lines broken by '\n'
    char font[1024];
    int size;           // pixels
};
void overlayTextFit(const VideoLayout* layout, const char* text, OverlayFit* fit);

// --- The user's pictures ------------------------------------------------------------------

// The module a run of `song` loads when the options name --sphere or --sky pictures: a private
// folder with a copy of the module and textures made from the pictures ("cover": the song's own
// cover art), which modulePicturesRemove takes away again; otherwise the module the options
// name, and *pictures null. A picture that cannot be had is one warning line, and its texture
// stays the module's own: the run goes on. *modulePath lives as long as *pictures (or options).
//   linux/module_pictures.cpp (FFmpeg for the covers); the Windows build refuses the options
struct ModulePictures;
int modulePicturesStage(ModulePictures** pictures, const Options* options, const char* song, const char** modulePath);
void modulePicturesRemove(ModulePictures* pictures);

// --- Commands -------------------------------------------------------------------------------

// A batch render: several songs, folders of songs or playlists, to an output name template
// (batch_plan.h), each song rendered by the ordinary single-song render, --jobs at a time.
// HOST_OK when each was rendered or skipped (its output exists, no --overwrite),
// HOST_SOME_FAILED when one or more failed (the others are still rendered, the summary names
// each failure), HOST_INTERRUPTED on Ctrl-C, HOST_USAGE or HOST_BAD_INPUT when the batch cannot
// start (a plain output name, a bad template, an unreadable folder or playlist).
int batchRender(const Options* options);

// In a song's render started by a batch: ends this process when the batch does. False when the
// batch has already gone (the render should stop before it starts).
bool batchChildWatchParent();

// The live stage: the board's picture in a window and the song's sound on the sound device (on
// Linux also what the sound server captures, or raw sound from a pipe, visualized), the
// module's control window mirrored as a real one; or of a capture device.
int livePlay(const Options* options, InputScript* script);
// Lists the devices play --capture can open, on stdout.
int liveListDevices();

// The help texts, written for what this platform's build does.
extern const HelpTexts helpTexts;

// --- Option values --------------------------------------------------------------------------

// The values FFmpeg's users write, read as FFmpeg reads them, for what the core's own syntax
// does not read: a duration ("1500ms", "90s", "0:01:30.250"), a named frame size ("hd1080",
// "vga"), a named colour ("navy"). False when the text is none of them, and always where the
// platform has no such reader. The core checks the result (a negative time, an odd size) itself.
bool platformParseTime(const char* text, double* seconds);
bool platformParseVideoSize(const char* text, int* width, int* height);
bool platformParseColor(const char* text, uint32_t* rgb);
