// The GStreamer element `vorthane`: sound in, the module's pictures out, on GStreamer's audio
// visualizer base class, through the player's run (a fed run) on a thread of the element's own.
//
// Timing. The module draws 60 pictures a second of sound, frame n analysing the sound around
// sample 735 n exactly as `vorthane render` does; the element's output frames are a grid of
// their own at the negotiated rate (60 by default), and output frame j (its start at j/rate
// seconds) shows the module's picture due at that instant: at 60 frames a second frame j is
// the module's frame j, at 30 its frame 2j, at 120 each picture twice. The base class asks for
// a picture whenever its adapter holds a block of sound, and at every buffer boundary it asks
// again for a block it has already shown (with 735-sample buffers it asks twice a frame);
// those repeats are dropped, so each grid frame leaves once, stamped with the grid's own time.
// At the end of the stream the frames the base class never asks for (its last partial block)
// are drawn too, with silence past the song's end, so a song gives as many frames as its
// length at that rate, as a render does.
//
// The sound reaches the run through a probe on the sink pad, every buffer in order, so the
// analysis windows see exactly the stream's samples whatever blocks the base class cuts.
// Sound of another rate or format is made the module's (float at 44100 Hz) there, by
// GStreamer's own converter and resampler (GstAudioConverter, audioresample's code); float at
// 44100 Hz passes untouched.
//
// Any picture size and format: the board's 640x480 RGB16 picture leaves as it is, and any other
// frame is drawn from it as the player shapes a video's frame (picture_fit.h).
//
// The player's core reports to the element (core_report.h) from READY to NULL: its lines are
// the element's errors, warnings and debug notes, and the element adds an error of its own
// only where the core failed without a line.

// The player's headers come first: the Win32 declarations define TRUE and FALSE as Win32 does,
// and GLib's headers keep a definition they find.
#include "host_status.h"
#include "module_host.h"
#include "module_thread.h"
#include "vboard.h"

#include "core_report.h"
#include "module_folder.h"
#include "picture_fit.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/pbutils/gstaudiovisualizer.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#define PACKAGE "vorthane"

#define FAST_PATH_DEFAULT 1
// The sound's rates the element resamples from.
#define SOUND_RATE_LOWEST 8000
#define SOUND_RATE_HIGHEST 192000

struct GstVorthane {
    GstAudioVisualizer parent;
    gchar* modulePath;
    gint fastPath;
    gchar* spherePicture;          // sphere-image, sky-image: picture files, or "cover"; null: the module's own
    gchar* skyPicture;
    Image* cover;                  // the stream's own cover art (its image tag), width 0 until it came
    bool coverMissed;              // the first picture was drawn with no cover: said once
    VideoScale scale;              // scale and fill, as the player's --scale and --fill
    VideoFill fill;
    uint32_t fillColor;
    gchar* fillName;
    ModuleFolder* folder;          // the module's private folder for the pictures, while a run is open
    GstAudioConverter* converter;  // sound not float at 44100 Hz: made so; null when it is
    int64_t convertedIn;           // sample frames given to the converter since it was made
    int64_t convertedFrom;         // the run's sample frames (fed and pending) when it was made
    PictureFit* fit;               // frames other than the board's own 640x480 RGB16
    bool fitOpen;
    ModuleThread* module;          // from READY to NULL
    CoreReport report;             // the core's lines, from READY to NULL
    bool runOpen;
    int runChannels;
    int runRate;                   // the sound's rate and format the converter was made for
    GstAudioFormat runFormat;
    // The streaming thread's view of the sound. The probes, render and the serialized events
    // (caps, end of stream, the flush's stop) all run under the sink pad's stream lock, and
    // the state changes that reset it run while no stream flows, so nothing here needs a lock.
    std::vector<float>* pending;   // received, not yet given to the run
    int64_t fedFrames;             // sample frames given to the run
    bool haveOrigin;
    GstClockTimeDiff origin;       // the stream time of the run's first sample
    bool haveSlot;
    guint64 lastSlot;              // the grid frame last sent
    bool dropNextPush;             // the base class asked for a grid frame already sent
    bool rateRefused;              // the error about the sound's rate was given
    GstPadEventFunction baseSinkEvent;
    GstPadQueryFunction baseSinkQuery;
};

struct GstVorthaneClass {
    GstAudioVisualizerClass parent;
};

G_DEFINE_TYPE(GstVorthane, gst_vorthane, GST_TYPE_AUDIO_VISUALIZER)

#define GST_VORTHANE(object) (reinterpret_cast<GstVorthane*>(object))

enum { PROP_0, PROP_MODULE, PROP_FAST_PATH, PROP_SPHERE_IMAGE, PROP_SKY_IMAGE, PROP_SCALE, PROP_FILL, PROP_SHADER,
       PROP_SHADE_AMOUNT };

// The base class's own shader property, set once to none through the base class itself: the
// element's own `shader` and `shade-amount` stand over the base class's and take no value.
static GParamSpec* baseShader;

// The module's state is static storage in one library, and the board behind it is one board:
// one element a process can run it.
static std::atomic<GstVorthane*> runningElement{nullptr};

// vis_vrth.so in the module's folder as the installed plug-in sees it (lib/vorthane/ from
// GStreamer's folder), or else in the folder above the plug-in's (bin/ from the build's
// bin/gstreamer-1.0/): the module host's own lookup (moduleDefaultPath).
static char defaultModule[4096];

static const char* modulePathOf(const GstVorthane* self)
{
    return self->modulePath && self->modulePath[0] ? self->modulePath : defaultModule;
}

static int channelsOf(GstVorthane* self)
{
    return GST_AUDIO_INFO_CHANNELS(&GST_AUDIO_VISUALIZER(self)->ainfo);
}

static int64_t pendingFrames(GstVorthane* self)
{
    int channels = channelsOf(self);
    return channels > 0 ? int64_t(self->pending->size()) / channels : 0;
}

// A new run, or a flush: the grid and the stream's time are found again from the next buffer.
static void forgetStream(GstVorthane* self)
{
    self->pending->clear();
    self->haveOrigin = false;
    self->haveSlot = false;
    self->dropNextPush = false;
}

static bool isCover(const gchar* picture) { return picture && strcmp(picture, "cover") == 0; }

static bool wantsCover(const GstVorthane* self) { return isCover(self->spherePicture) || isCover(self->skyPicture); }

// The property and the place a cover was asked for, for its warnings.
static const char* coverProperty(const GstVorthane* self) { return isCover(self->spherePicture) ? "sphere-image" : "sky-image"; }
static const char* coverPlace(const GstVorthane* self) { return isCover(self->spherePicture) ? "sphere" : "sky"; }

// --- The grid of output frames ---------------------------------------------------------

// The frame a time falls in. The base class's times come from sample counts rounded down to
// nanoseconds, so a block that starts at a frame's first sample can be stamped a nanosecond
// before that frame: times within half a sample before a frame's start count as that frame.
static guint64 slotAt(const GstVideoInfo* video, GstClockTime time)
{
    GstClockTime halfSample = GST_SECOND / (2 * WORK_RATE);
    return gst_util_uint64_scale(time + halfSample, GST_VIDEO_INFO_FPS_N(video), guint64(GST_VIDEO_INFO_FPS_D(video)) * GST_SECOND);
}

// Rounded up, so that the frame a start belongs to is the frame it starts.
static GstClockTime slotStart(const GstVideoInfo* video, guint64 slot)
{
    return gst_util_uint64_scale_ceil(slot, guint64(GST_VIDEO_INFO_FPS_D(video)) * GST_SECOND, GST_VIDEO_INFO_FPS_N(video));
}

// --- The sound, from the sink pad -------------------------------------------------------

// The run's samples are contiguous; the stream's time is mapped onto them. A jump (a seek, a
// gap, a player's next track starting at zero) maps the new time onto the next sample, so
// the module plays on without a restart.
static void followStreamTime(GstVorthane* self, GstBuffer* buffer)
{
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    GstClockTimeDiff received = GstClockTimeDiff(gst_util_uint64_scale(self->fedFrames + pendingFrames(self), GST_SECOND, WORK_RATE));
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        if (!self->haveOrigin) self->origin = 0;
        self->haveOrigin = true;
        return;
    }
    GstClockTimeDiff slack = GstClockTimeDiff(gst_util_uint64_scale(SPECTRUM_WINDOW / 2, GST_SECOND, WORK_RATE));
    GstClockTimeDiff drift = GstClockTimeDiff(pts) - (self->origin + received);
    if (!self->haveOrigin || GST_BUFFER_IS_DISCONT(buffer) || drift > slack || drift < -slack) {
        self->origin = GstClockTimeDiff(pts) - received;
        self->haveOrigin = true;
    }
}

// `frames` sample frames of the stream's own format, through the converter, onto the pending
// sound; null `samples` gives silence (the converter's last samples at the end).
static void convertSound(GstVorthane* self, const void* samples, int64_t frames)
{
    int channels = channelsOf(self);
    gsize out = gst_audio_converter_get_out_frames(self->converter, gsize(frames));
    size_t at = self->pending->size();
    self->pending->resize(at + out * size_t(channels));
    std::vector<guint8> silence;
    if (!samples) {
        // Silence in the stream's own format: its zero is not always zero bytes (U8).
        const GstAudioInfo* info = &GST_AUDIO_VISUALIZER(self)->ainfo;
        silence.resize(size_t(frames) * size_t(GST_AUDIO_INFO_BPF(info)));
        gst_audio_format_info_fill_silence(info->finfo, silence.data(), silence.size());
        samples = silence.data();
    }
    gpointer in[1] = {const_cast<void*>(samples)};
    gpointer outPlane[1] = {self->pending->data() + at};
    if (!gst_audio_converter_samples(self->converter, GST_AUDIO_CONVERTER_FLAG_NONE, in, gsize(frames), outPlane, out))
        self->pending->resize(at);
    self->convertedIn += frames;
}

static GstPadProbeReturn takeSound(GstPad* pad, GstPadProbeInfo* info, gpointer user)
{
    GstVorthane* self = GST_VORTHANE(user);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    int bpf = GST_AUDIO_INFO_BPF(&GST_AUDIO_VISUALIZER(self)->ainfo);
    if (!self->runOpen || bpf == 0 || !buffer) return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    followStreamTime(self, buffer);
    if (self->converter) {
        convertSound(self, map.data, int64_t(map.size / bpf));
    } else {
        const float* samples = reinterpret_cast<const float*>(map.data);
        size_t count = (map.size / bpf) * size_t(channelsOf(self));
        self->pending->insert(self->pending->end(), samples, samples + count);
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

// At the end of the stream: the samples the resampler still holds, up to the length the
// stream's own samples make at the module's rate.
static void drainConverter(GstVorthane* self)
{
    if (!self->converter || !self->runOpen) return;
    int rate = GST_AUDIO_INFO_RATE(&GST_AUDIO_VISUALIZER(self)->ainfo);
    int64_t owed = int64_t(gst_util_uint64_scale_round(guint64(self->convertedIn), WORK_RATE, guint64(rate))) -
                   (self->fedFrames + pendingFrames(self) - self->convertedFrom);
    gsize latency = gst_audio_converter_get_max_latency(self->converter);
    if (owed <= 0 || latency == 0) return;
    size_t before = self->pending->size();
    convertSound(self, nullptr, int64_t(latency) + 1);
    size_t wanted = before + size_t(owed) * size_t(channelsOf(self));
    if (self->pending->size() > wanted) self->pending->resize(wanted);
}

// --- Pictures ---------------------------------------------------------------------------

static void copyPicture(GstVorthane* self, const uint16_t* picture, GstVideoFrame* video)
{
    if (self->fitOpen) {
        pictureFitDraw(self->fit, picture, video);
        return;
    }
    guint8* rows = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(video, 0));
    int stride = GST_VIDEO_FRAME_PLANE_STRIDE(video, 0);
    for (int y = 0; y < VBOARD_HEIGHT; y++)
        memcpy(rows + size_t(y) * stride, picture + size_t(y) * VBOARD_WIDTH, VBOARD_WIDTH * sizeof(uint16_t));
}

// Draws grid frame `slot` into `video` and stamps it with the grid's time.
static bool drawSlot(GstVorthane* self, guint64 slot, bool draining, GstVideoFrame* video)
{
    if (!self->haveSlot && wantsCover(self) && self->cover->width == 0 && !self->coverMissed) {
        self->coverMissed = true;
        hostWarning("%s cover: the stream carried no cover art before its first picture; the %s keeps the module's own texture",
                    coverProperty(self), coverPlace(self));
    }
    const GstVideoInfo* info = &GST_AUDIO_VISUALIZER(self)->vinfo;
    GstClockTime start = slotStart(info, slot);
    GST_BUFFER_PTS(video->buffer) = start;
    GST_BUFFER_DURATION(video->buffer) = slotStart(info, slot + 1) - start;

    ModuleDraw draw{};
    draw.pending = self->pending->data();
    draw.pendingFrames = pendingFrames(self);
    GstClockTimeDiff since = GstClockTimeDiff(start) - self->origin;
    draw.position = since < 0 ? -1 : int64_t(gst_util_uint64_scale_round(since, WORK_RATE, GST_SECOND));
    draw.draining = draining;
    int errorsBefore = self->report.errorsPosted;
    int status = moduleThreadDraw(self->module, &draw);
    if (status != HOST_OK) {
        if (self->report.errorsPosted == errorsBefore)
            GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("the visualization module's run failed (status %d)", status),
                              ("the player's core gave no reason"));
        return false;
    }
    self->pending->erase(self->pending->begin(), self->pending->begin() + draw.consumed * channelsOf(self));
    self->fedFrames += draw.consumed;
    copyPicture(self, draw.picture, video);
    self->lastSlot = slot;
    self->haveSlot = true;
    return true;
}

static gboolean renderPicture(GstAudioVisualizer* scope, GstBuffer* audio, GstVideoFrame* video)
{
    GstVorthane* self = GST_VORTHANE(scope);
    GstClockTime pts = GST_BUFFER_PTS(video->buffer);
    guint64 slot = GST_CLOCK_TIME_IS_VALID(pts) ? slotAt(&scope->vinfo, pts) : self->lastSlot + self->haveSlot;
    if (self->haveSlot && slot == self->lastSlot) {
        self->dropNextPush = true;
        return TRUE;
    }
    return drawSlot(self, slot, false, video);
}

static GstPadProbeReturn dropRepeats(GstPad* pad, GstPadProbeInfo* info, gpointer user)
{
    GstVorthane* self = GST_VORTHANE(user);
    if (!self->dropNextPush) return GST_PAD_PROBE_OK;
    self->dropNextPush = false;
    return GST_PAD_PROBE_DROP;
}

// At the end of the stream: the grid frames up to the sound's end that the base class left
// in its adapter.
static void drawLastSlots(GstVorthane* self)
{
    GstAudioVisualizer* scope = GST_AUDIO_VISUALIZER(self);
    const GstVideoInfo* info = &scope->vinfo;
    if (!self->runOpen || !self->haveOrigin || GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_UNKNOWN) return;
    GstClockTimeDiff end = self->origin +
                           GstClockTimeDiff(gst_util_uint64_scale(self->fedFrames + pendingFrames(self), GST_SECOND, WORK_RATE));
    guint64 slot = self->haveSlot ? self->lastSlot + 1 : slotAt(info, GstClockTime(self->origin > 0 ? self->origin : 0));
    GstPad* source = gst_element_get_static_pad(GST_ELEMENT(self), "src");
    while (GstClockTimeDiff(slotStart(info, slot)) < end) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(info), nullptr);
        GstVideoFrame frame;
        if (!buffer || !gst_video_frame_map(&frame, info, buffer, GST_MAP_WRITE)) {
            if (buffer) gst_buffer_unref(buffer);
            break;
        }
        bool drawn = drawSlot(self, slot, true, &frame);
        gst_video_frame_unmap(&frame);
        if (!drawn) {
            gst_buffer_unref(buffer);
            break;
        }
        if (gst_pad_push(source, buffer) != GST_FLOW_OK) break;
        slot++;
    }
    gst_object_unref(source);
}

// --- Caps and the run -------------------------------------------------------------------

// The sound's converter for the negotiated caps: none for float at the module's rate.
static bool prepareConverter(GstVorthane* self, const GstAudioInfo* in)
{
    if (self->converter) gst_audio_converter_free(self->converter);
    self->converter = nullptr;
    if (GST_AUDIO_INFO_FORMAT(in) == GST_AUDIO_FORMAT_F32 && GST_AUDIO_INFO_RATE(in) == WORK_RATE &&
        GST_AUDIO_INFO_LAYOUT(in) == GST_AUDIO_LAYOUT_INTERLEAVED)
        return true;
    GstAudioInfo out;
    gst_audio_info_set_format(&out, GST_AUDIO_FORMAT_F32, WORK_RATE, GST_AUDIO_INFO_CHANNELS(in), in->position);
    self->converter = gst_audio_converter_new(GST_AUDIO_CONVERTER_FLAG_NONE, const_cast<GstAudioInfo*>(in), &out, nullptr);
    self->convertedIn = 0;
    self->convertedFrom = self->runOpen ? self->fedFrames + pendingFrames(self) : 0;
    return self->converter != nullptr;
}

// The frame's drawing for the negotiated picture: the board's own copied, any other fitted.
static bool prepareFit(GstVorthane* self, const GstVideoInfo* video)
{
    if (self->fitOpen) pictureFitClose(self->fit);
    self->fitOpen = false;
    if (GST_VIDEO_INFO_FORMAT(video) == GST_VIDEO_FORMAT_UNKNOWN || pictureFitIsExact(video)) return true;
    self->fitOpen = pictureFitOpen(self->fit, video, self->scale, self->fill, self->fillColor);
    return self->fitOpen;
}

// The pictures the properties name, read and made into the module's textures in its private
// folder; one warning for each that cannot be read, whose texture stays the module's own.
static const char* stageModule(GstVorthane* self)
{
    moduleFolderRemove(self->folder);
    struct Wanted {
        const gchar* file;
        const char* property;
        const char* texture;
        const char* place;
    } wanted[2] = {{self->spherePicture, "sphere-image", SPHERE_TEXTURE, "sphere"}, {self->skyPicture, "sky-image", SKY_TEXTURE, "sky"}};
    ModulePicture pictures[2];
    for (int i = 0; i < 2; i++) {
        pictures[i].texture = wanted[i].texture;
        pictures[i].given = wanted[i].file && wanted[i].file[0];
        pictures[i].what = std::string(wanted[i].property) + " " + (pictures[i].given ? wanted[i].file : "");
        std::string reason;
        if (isCover(wanted[i].file)) {
            // The stream's cover, once its tag has come; until then the module's own.
            pictures[i].image = *self->cover;
        } else if (pictures[i].given && !loadPictureFile(wanted[i].file, &pictures[i].image, &reason)) {
            pictures[i].image = Image{};
            hostWarning("%s: %s; the %s keeps the module's own texture", wanted[i].property, reason.c_str(), wanted[i].place);
        }
    }
    moduleFolderMake(self->folder, modulePathOf(self), pictures, 2);
    return self->folder->modulePath.c_str();
}

// Starts the module for `channels` with the pictures staged; a failure the core did not post
// itself is posted here, its detail ending with `detailTail`.
static int openModule(GstVorthane* self, int channels, const char* detailTail)
{
    int errorsBefore = self->report.errorsPosted;
    self->report.starting = true;
    int status = moduleThreadOpen(self->module, stageModule(self), channels, self->fastPath);
    self->report.starting = false;
    if (status != HOST_OK && self->report.errorsPosted == errorsBefore)
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("cannot start the visualization module '%s'", modulePathOf(self)),
                          ("the player's core gave no reason (status %d)%s", status, detailTail));
    return status;
}

// Called by the base class when the caps on either side are set: the frame's drawing for the
// picture's caps, the converter for the sound's, and the run for the sound's channels (a
// change of channels restarts the module; a new picture size or rate, or another rate or
// format of the sound, does not).
static gboolean setupRun(GstAudioVisualizer* scope)
{
    GstVorthane* self = GST_VORTHANE(scope);
    int channels = GST_AUDIO_INFO_CHANNELS(&scope->ainfo);
    self->haveSlot = false;
    if (!prepareFit(self, &scope->vinfo)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("cannot draw the pictures as %s at %dx%d",
                          gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&scope->vinfo)), GST_VIDEO_INFO_WIDTH(&scope->vinfo),
                          GST_VIDEO_INFO_HEIGHT(&scope->vinfo)), ("GStreamer's video converter refused the format"));
        return FALSE;
    }
    GstAudioInfo* sound = &scope->ainfo;
    bool sameSound = self->runOpen && self->runChannels == channels && self->runRate == GST_AUDIO_INFO_RATE(sound) &&
                     self->runFormat == GST_AUDIO_INFO_FORMAT(sound);
    if (sameSound) return TRUE;
    if (!prepareConverter(self, sound)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("cannot convert the sound to float at %d Hz", WORK_RATE),
                          ("GStreamer's audio converter refused the sound's format"));
        return FALSE;
    }
    self->runRate = GST_AUDIO_INFO_RATE(sound);
    self->runFormat = GST_AUDIO_INFO_FORMAT(sound);
    if (self->runOpen && self->runChannels == channels) return TRUE;
    self->runOpen = false;
    forgetStream(self);
    self->fedFrames = 0;
    if (openModule(self, channels, "; the module property names another") != HOST_OK) return FALSE;
    self->runOpen = true;
    self->runChannels = channels;
    return TRUE;
}

// The stream's cover art arrives as an image tag (GStreamer's demuxers give an ID3 APIC frame,
// a FLAC or Vorbis picture and an MP4 covr so), after the caps that opened the run: before
// the first picture is drawn, the module starts again with the cover as its texture.
static void takeCover(GstVorthane* self, GstEvent* event)
{
    if (!wantsCover(self) || self->cover->width > 0 || !self->runOpen || self->haveSlot) return;
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    GstSample* sample = nullptr;
    if (!tags || !gst_tag_list_get_sample(tags, GST_TAG_IMAGE, &sample)) return;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    std::string reason;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (!decodePictureBytes(map.data, map.size, self->cover, &reason)) {
            *self->cover = Image{};
            hostWarning("%s cover: the stream's cover art cannot be read (%s); the %s keeps the module's own texture",
                        coverProperty(self), reason.c_str(), coverPlace(self));
            self->coverMissed = true;
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    if (self->cover->width == 0) return;
    if (openModule(self, self->runChannels, "") != HOST_OK) self->runOpen = false;
}

static gboolean handleSinkEvent(GstPad* pad, GstObject* parent, GstEvent* event)
{
    GstVorthane* self = GST_VORTHANE(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_TAG: takeCover(self, event); break;
    case GST_EVENT_EOS:
        drainConverter(self);
        drawLastSlots(self);
        break;
    case GST_EVENT_FLUSH_STOP: forgetStream(self); break;
    default: break;
    }
    return self->baseSinkEvent(pad, parent, event);
}

// The sound before the element asks what it may send; when it can send no rate the element
// takes at all, negotiation is bound to fail, with GStreamer's bare "not-negotiated" from
// further up, so the element says why first. (An error, not a warning: a player stopping at
// the first error of a failed preroll shows no warning.)
static gboolean answerSinkQuery(GstPad* pad, GstObject* parent, GstQuery* query)
{
    GstVorthane* self = GST_VORTHANE(parent);
    GstCaps* offered = nullptr;
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) gst_query_parse_caps(query, &offered);
    if (offered && !self->rateRefused && !gst_caps_is_any(offered) && !gst_caps_is_empty(offered)) {
        GstCaps* rates = gst_caps_new_simple("audio/x-raw", "rate", GST_TYPE_INT_RANGE, SOUND_RATE_LOWEST, SOUND_RATE_HIGHEST, nullptr);
        if (!gst_caps_can_intersect(offered, rates)) {
            self->rateRefused = true;
            gchar* rate = gst_value_serialize(gst_structure_get_value(gst_caps_get_structure(offered, 0), "rate"));
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                              ("vorthane takes sound at %d to %d Hz, and the sound before it comes at %s Hz", SOUND_RATE_LOWEST,
                               SOUND_RATE_HIGHEST, rate ? rate : "another rate"),
                              ("put audioresample before vorthane"));
            g_free(rate);
        }
        gst_caps_unref(rates);
    }
    return self->baseSinkQuery(pad, parent, query);
}

// --- States -----------------------------------------------------------------------------

static bool claimModule(GstVorthane* self)
{
    GstVorthane* none = nullptr;
    return runningElement.compare_exchange_strong(none, self);
}

static void releaseModule(GstVorthane* self)
{
    GstVorthane* mine = self;
    runningElement.compare_exchange_strong(mine, nullptr);
}

static bool prepareModule(GstVorthane* self)
{
    if (!claimModule(self)) {
        GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("another vorthane element already runs in this process"),
                          ("the module keeps its state in static storage and draws one visualization a process; "
                           "stop the other element first, or run this one in a process of its own"));
        return false;
    }
    const char* path = modulePathOf(self);
    if (access(path, R_OK) != 0) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("cannot find the visualization module '%s'", path),
                          ("build the vis_vrth target, or name the module with the module property"));
        releaseModule(self);
        return false;
    }
    coreReportStart(&self->report, GST_ELEMENT(self));
    self->module = new ModuleThread();
    moduleThreadStart(self->module);
    return true;
}

// What a run's caps prepared: the converter, the frame's drawing, the pictures' folder.
static void dropRunParts(GstVorthane* self)
{
    if (self->converter) gst_audio_converter_free(self->converter);
    self->converter = nullptr;
    if (self->fitOpen) pictureFitClose(self->fit);
    self->fitOpen = false;
    moduleFolderRemove(self->folder);
}

static void dropModule(GstVorthane* self)
{
    if (!self->module) return;
    moduleThreadStop(self->module);
    delete self->module;
    self->module = nullptr;
    self->runOpen = false;
    dropRunParts(self);
    coreReportStop(&self->report);
    releaseModule(self);
}

static GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    GstVorthane* self = GST_VORTHANE(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !prepareModule(self)) return GST_STATE_CHANGE_FAILURE;
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        *self->cover = Image{};
        self->coverMissed = false;
        forgetStream(self);
        self->rateRefused = false;
    }
    GstStateChangeReturn result = GST_ELEMENT_CLASS(gst_vorthane_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && self->module) {
        // The streaming thread has stopped: the show ends (quitEntry) on the module's thread.
        moduleThreadClose(self->module);
        self->runOpen = false;
        dropRunParts(self);
    }
    if (transition == GST_STATE_CHANGE_READY_TO_NULL || (transition == GST_STATE_CHANGE_NULL_TO_READY &&
                                                          result == GST_STATE_CHANGE_FAILURE))
        dropModule(self);
    return result;
}

// --- Properties and the type ------------------------------------------------------------

static void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* property)
{
    GstVorthane* self = GST_VORTHANE(object);
    switch (id) {
    case PROP_MODULE:
        g_free(self->modulePath);
        self->modulePath = g_value_dup_string(value);
        break;
    case PROP_FAST_PATH: self->fastPath = g_value_get_int(value); break;
    case PROP_SPHERE_IMAGE:
        g_free(self->spherePicture);
        self->spherePicture = g_value_dup_string(value);
        break;
    case PROP_SKY_IMAGE:
        g_free(self->skyPicture);
        self->skyPicture = g_value_dup_string(value);
        break;
    case PROP_SCALE: {
        const gchar* text = g_value_get_string(value);
        if (!text || !videoScaleParse(text, &self->scale))
            g_warning("vorthane: scale needs smooth or crisp, not '%s'", text ? text : "");
        break;
    }
    case PROP_FILL: {
        const gchar* text = g_value_get_string(value);
        VideoFill fill;
        uint32_t color = 0;
        if (!text || !videoFillParse(text, &fill, &color)) {
            g_warning("vorthane: fill needs blur, black, white, gray or a colour as #RRGGBB, not '%s'", text ? text : "");
            break;
        }
        self->fill = fill;
        self->fillColor = color;
        g_free(self->fillName);
        self->fillName = g_strdup(text);
        break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property); break;
    }
}

static void getProperty(GObject* object, guint id, GValue* value, GParamSpec* property)
{
    GstVorthane* self = GST_VORTHANE(object);
    switch (id) {
    case PROP_MODULE: g_value_set_string(value, modulePathOf(self)); break;
    case PROP_FAST_PATH: g_value_set_int(value, self->fastPath); break;
    case PROP_SPHERE_IMAGE: g_value_set_string(value, self->spherePicture); break;
    case PROP_SKY_IMAGE: g_value_set_string(value, self->skyPicture); break;
    case PROP_SCALE: g_value_set_string(value, self->scale == SCALE_CRISP ? "crisp" : "smooth"); break;
    case PROP_FILL: g_value_set_string(value, self->fillName); break;
    case PROP_SHADER: g_value_set_enum(value, GST_AUDIO_VISUALIZER_SHADER_NONE); break;
    case PROP_SHADE_AMOUNT: g_value_set_uint(value, 0); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property); break;
    }
}

static void finalize(GObject* object)
{
    GstVorthane* self = GST_VORTHANE(object);
    dropModule(self);
    delete self->pending;
    delete self->folder;
    delete self->fit;
    delete self->cover;
    g_free(self->modulePath);
    g_free(self->spherePicture);
    g_free(self->skyPicture);
    g_free(self->fillName);
    G_OBJECT_CLASS(gst_vorthane_parent_class)->finalize(object);
}

static void gst_vorthane_init(GstVorthane* self)
{
    self->fastPath = FAST_PATH_DEFAULT;
    self->pending = new std::vector<float>();
    self->folder = new ModuleFolder();
    self->fit = new PictureFit();
    self->cover = new Image();
    self->scale = SCALE_SMOOTH;
    self->fill = FILL_BLUR;
    self->fillName = g_strdup("blur");
    // Every picture covers the whole frame: the base class's shading of the previous one
    // would only be drawn over. Its property is set through the base class itself, as the
    // element's own `shader` stands over it.
    GValue none = G_VALUE_INIT;
    g_value_init(&none, G_PARAM_SPEC_VALUE_TYPE(baseShader));
    g_value_set_enum(&none, GST_AUDIO_VISUALIZER_SHADER_NONE);
    G_OBJECT_CLASS(gst_vorthane_parent_class)->set_property(G_OBJECT(self), baseShader->param_id, &none, baseShader);
    g_value_unset(&none);
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(self), "sink");
    self->baseSinkEvent = GST_PAD_EVENTFUNC(sink);
    gst_pad_set_event_function(sink, handleSinkEvent);
    self->baseSinkQuery = GST_PAD_QUERYFUNC(sink);
    gst_pad_set_query_function(sink, answerSinkQuery);
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, takeSound, self, nullptr);
    gst_object_unref(sink);
    GstPad* source = gst_element_get_static_pad(GST_ELEMENT(self), "src");
    gst_pad_add_probe(source, GST_PAD_PROBE_TYPE_BUFFER, dropRepeats, self, nullptr);
    gst_object_unref(source);
}

// The first structure is the default the base class settles on when what follows takes any
// rate: 60 frames a second, the module's own (and each shape's 60 before its range). The board's 640x480 RGB16 comes before every
// other size and format, so a pipeline that leaves the choice to the element gets its picture
// untouched; a format alone asked keeps 640x480 (the base class would otherwise settle on its
// own default size); any size is drawn as the player shapes a video's frame.
// Packed formats only: the base class clears a frame plane by plane as if each plane were a
// buffer of its own, which overruns a planar frame (I420...) held in one; videoconvert after
// the element makes those.
#define PICTURE_FORMATS "{ RGB16, RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR, RGB, BGR, YUY2, UYVY, GRAY8 }"
#define PICTURE_CAPS                                                                                               \
    "video/x-raw, format=(string)RGB16, width=(int)640, height=(int)480, framerate=(fraction)60/1, "             \
    "pixel-aspect-ratio=(fraction)1/1; "                                                                         \
    "video/x-raw, format=(string)RGB16, width=(int)640, height=(int)480, framerate=(fraction)[1/10, 240/1], "    \
    "pixel-aspect-ratio=(fraction)1/1; "                                                                         \
    "video/x-raw, format=(string)" PICTURE_FORMATS ", width=(int)640, height=(int)480, "                         \
    "framerate=(fraction)60/1, pixel-aspect-ratio=(fraction)1/1; "                                               \
    "video/x-raw, format=(string)" PICTURE_FORMATS ", width=(int)640, height=(int)480, "                         \
    "framerate=(fraction)[1/10, 240/1], pixel-aspect-ratio=(fraction)1/1; "                                      \
    "video/x-raw, format=(string)" PICTURE_FORMATS ", width=(int)[16, 7680], height=(int)[16, 7680], "           \
    "framerate=(fraction)60/1, pixel-aspect-ratio=(fraction)1/1; "                                               \
    "video/x-raw, format=(string)" PICTURE_FORMATS ", width=(int)[16, 7680], height=(int)[16, 7680], "           \
    "framerate=(fraction)[1/10, 240/1], pixel-aspect-ratio=(fraction)1/1"
// The spectrum's bins are 44100/1152 Hz apart: float at 44100 Hz is taken as it is, the rest
// converted and resampled inside.
#define SOUND_CAPS                                                                                                 \
    "audio/x-raw, format=(string)" GST_AUDIO_NE(F32) ", rate=(int)44100, channels=(int)[1, 2], "                 \
    "layout=(string)interleaved; "                                                                               \
    "audio/x-raw, format=(string){ " GST_AUDIO_NE(F32) ", " GST_AUDIO_NE(F64) ", " GST_AUDIO_NE(S32) ", "        \
    GST_AUDIO_NE(S24) ", " GST_AUDIO_NE(S24_32) ", " GST_AUDIO_NE(S16) ", U8 }, rate=(int)[" G_STRINGIFY(SOUND_RATE_LOWEST) ", " G_STRINGIFY(SOUND_RATE_HIGHEST) "], " \
    "channels=(int)[1, 2], layout=(string)interleaved"

static GstStaticPadTemplate pictureTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(PICTURE_CAPS));
static GstStaticPadTemplate soundTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(SOUND_CAPS));

static void gst_vorthane_class_init(GstVorthaneClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstAudioVisualizerClass* scopeClass = GST_AUDIO_VISUALIZER_CLASS(klass);
    moduleDefaultPath(defaultModule, sizeof defaultModule);
    baseShader = g_object_class_find_property(G_OBJECT_CLASS(gst_vorthane_parent_class), "shader");

    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    elementClass->change_state = changeState;
    scopeClass->setup = setupRun;
    scopeClass->render = renderPicture;

    g_object_class_install_property(
        objectClass, PROP_MODULE,
        g_param_spec_string("module", "Module",
                            "The visualization module to load, its textures beside it; the default is vis_vrth.so in "
                            "the module's folder of the installation (lib/vorthane/), or in bin/ above the build's "
                            "plug-in folder",
                            defaultModule, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        objectClass, PROP_FAST_PATH,
        g_param_spec_int("fast-path", "Board span drawer",
                         "The software board's span drawer: 1 the fastest (eight pixels at a time where the processor "
                         "has AVX2), 2 the specialised drawer a pixel at a time, 0 the generic pipeline for every "
                         "pixel; all draw the same pictures",
                         0, 2, FAST_PATH_DEFAULT,
                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    GParamFlags readyFlags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        objectClass, PROP_SPHERE_IMAGE,
        g_param_spec_string("sphere-image", "Sphere picture",
                            "A PNG, JPEG or WebP picture made into the sphere's texture (cut to its centre square, "
                            "256x256 with every mipmap level, as the module's own), or cover for the stream's own "
                            "cover art (its image tag); one that cannot be had is a warning, and the sphere keeps the "
                            "module's own texture",
                            nullptr, readyFlags));
    g_object_class_install_property(
        objectClass, PROP_SKY_IMAGE,
        g_param_spec_string("sky-image", "Sky picture", "A PNG, JPEG or WebP picture made into the sky's texture, as sphere-image",
                            nullptr, readyFlags));
    g_object_class_install_property(
        objectClass, PROP_SCALE,
        g_param_spec_string("scale", "Scaling",
                            "How the board's 640x480 picture fills a frame of another size, as the player's --scale: "
                            "smooth (Lanczos, as large as fits) or crisp (nearest neighbour, by whole multiples where "
                            "2 or more fit)",
                            "smooth", readyFlags));
    g_object_class_install_property(
        objectClass, PROP_FILL,
        g_param_spec_string("fill", "Fill",
                            "What fills a frame of another shape around the picture, as the player's --fill: blur (a "
                            "blurred, darkened copy of the picture), black, white, gray or a colour as #RRGGBB",
                            "blur", readyFlags));
    // The base class's shading draws over the previous picture, which each of the module's
    // pictures covers whole: the element's own read-only `shader` and `shade-amount` stand
    // over the base class's, so that they say so and take no value.
    g_object_class_install_property(
        objectClass, PROP_SHADER,
        g_param_spec_enum("shader", "Shader", "Not used: each picture covers the whole frame, so there is nothing to shade (always none)",
                          G_PARAM_SPEC_VALUE_TYPE(baseShader), GST_AUDIO_VISUALIZER_SHADER_NONE,
                          GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_SHADE_AMOUNT,
        g_param_spec_uint("shade-amount", "Shade amount", "Not used, as shader (always 0)", 0, G_MAXUINT32, 0,
                          GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_add_static_pad_template(elementClass, &soundTemplate);
    gst_element_class_add_static_pad_template(elementClass, &pictureTemplate);
    gst_element_class_set_static_metadata(
        elementClass, "Vorthane", "Visualization",
        "The Vorthane module's textured sphere, pulsing with the music, drawn at 640x480 on the software "
        "Voodoo Graphics board and shaped to any frame size; one element a process",
        "Vorthane developers");
}

static gboolean initPlugin(GstPlugin* plugin)
{
    coreReportInit();
    // Marginal: found by players that list the visualizations of at least that rank, never
    // plugged in by itself (nothing autoplugs a visualization).
    return gst_element_register(plugin, "vorthane", GST_RANK_MARGINAL, gst_vorthane_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vorthane, "The Vorthane music visualization", initPlugin,
                  VORTHANE_VERSION, "Proprietary", "Vorthane", "https://vorthane.invalid/")
