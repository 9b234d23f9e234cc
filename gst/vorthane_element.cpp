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

struct GstVorthane {
    GstAudioVisualizer parent;
    gchar* modulePath;
    gint fastPath;
    ModuleThread* module;          // from READY to NULL
    CoreReport report;             // the core's lines, from READY to NULL
    bool runOpen;
    int runChannels;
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

enum { PROP_0, PROP_MODULE, PROP_FAST_PATH };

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

static GstPadProbeReturn takeSound(GstPad* pad, GstPadProbeInfo* info, gpointer user)
{
    GstVorthane* self = GST_VORTHANE(user);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    int bpf = GST_AUDIO_INFO_BPF(&GST_AUDIO_VISUALIZER(self)->ainfo);
    if (!self->runOpen || bpf == 0 || !buffer) return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    followStreamTime(self, buffer);
    const float* samples = reinterpret_cast<const float*>(map.data);
    size_t count = (map.size / bpf) * size_t(channelsOf(self));
    self->pending->insert(self->pending->end(), samples, samples + count);
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

// --- Pictures ---------------------------------------------------------------------------

static void copyPicture(const uint16_t* picture, GstVideoFrame* video)
{
    guint8* rows = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(video, 0));
    int stride = GST_VIDEO_FRAME_PLANE_STRIDE(video, 0);
    for (int y = 0; y < VBOARD_HEIGHT; y++)
        memcpy(rows + size_t(y) * stride, picture + size_t(y) * VBOARD_WIDTH, VBOARD_WIDTH * sizeof(uint16_t));
}

// Draws grid frame `slot` into `video` and stamps it with the grid's time.
static bool drawSlot(GstVorthane* self, guint64 slot, bool draining, GstVideoFrame* video)
{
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
    copyPicture(draw.picture, video);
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

// Called by the base class when the caps on either side are set: opens the run for the
// sound's channels (a change of channels restarts the module; a new picture size or rate
// does not).
static gboolean setupRun(GstAudioVisualizer* scope)
{
    GstVorthane* self = GST_VORTHANE(scope);
    int channels = GST_AUDIO_INFO_CHANNELS(&scope->ainfo);
    self->haveSlot = false;
    if (self->runOpen && self->runChannels == channels) return TRUE;
    self->runOpen = false;
    forgetStream(self);
    self->fedFrames = 0;
    int errorsBefore = self->report.errorsPosted;
    self->report.starting = true;
    int status = moduleThreadOpen(self->module, modulePathOf(self), channels, self->fastPath);
    self->report.starting = false;
    if (status != HOST_OK) {
        if (self->report.errorsPosted == errorsBefore)
            GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("cannot start the visualization module '%s'", modulePathOf(self)),
                              ("the player's core gave no reason (status %d); the module property names another", status));
        return FALSE;
    }
    self->runOpen = true;
    self->runChannels = channels;
    return TRUE;
}

static gboolean handleSinkEvent(GstPad* pad, GstObject* parent, GstEvent* event)
{
    GstVorthane* self = GST_VORTHANE(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS: drawLastSlots(self); break;
    case GST_EVENT_FLUSH_STOP: forgetStream(self); break;
    default: break;
    }
    return self->baseSinkEvent(pad, parent, event);
}

// The sound before the element asks what it may send; when it can send no 44100 Hz at all,
// negotiation is bound to fail, with GStreamer's bare "not-negotiated" from further up, so
// the element says why first. (An error, not a warning: a player stopping at the first error
// of a failed preroll shows no warning.)
static gboolean answerSinkQuery(GstPad* pad, GstObject* parent, GstQuery* query)
{
    GstVorthane* self = GST_VORTHANE(parent);
    GstCaps* offered = nullptr;
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) gst_query_parse_caps(query, &offered);
    if (offered && !self->rateRefused && !gst_caps_is_any(offered) && !gst_caps_is_empty(offered)) {
        GstCaps* workRate = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, WORK_RATE, nullptr);
        if (!gst_caps_can_intersect(offered, workRate)) {
            self->rateRefused = true;
            gchar* rate = gst_value_serialize(gst_structure_get_value(gst_caps_get_structure(offered, 0), "rate"));
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                              ("vorthane takes sound at %d Hz, and the sound before it comes at %s Hz", WORK_RATE,
                               rate ? rate : "another rate"),
                              ("the module's spectrum has its bins 44100/1152 Hz apart: put audioresample before vorthane"));
            g_free(rate);
        }
        gst_caps_unref(workRate);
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

static void dropModule(GstVorthane* self)
{
    if (!self->module) return;
    moduleThreadStop(self->module);
    delete self->module;
    self->module = nullptr;
    self->runOpen = false;
    coreReportStop(&self->report);
    releaseModule(self);
}

static GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    GstVorthane* self = GST_VORTHANE(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !prepareModule(self)) return GST_STATE_CHANGE_FAILURE;
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        forgetStream(self);
        self->rateRefused = false;
    }
    GstStateChangeReturn result = GST_ELEMENT_CLASS(gst_vorthane_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && self->module) {
        // The streaming thread has stopped: the show ends (quitEntry) on the module's thread.
        moduleThreadClose(self->module);
        self->runOpen = false;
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
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property); break;
    }
}

static void getProperty(GObject* object, guint id, GValue* value, GParamSpec* property)
{
    GstVorthane* self = GST_VORTHANE(object);
    switch (id) {
    case PROP_MODULE: g_value_set_string(value, modulePathOf(self)); break;
    case PROP_FAST_PATH: g_value_set_int(value, self->fastPath); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property); break;
    }
}

static void finalize(GObject* object)
{
    GstVorthane* self = GST_VORTHANE(object);
    dropModule(self);
    delete self->pending;
    g_free(self->modulePath);
    G_OBJECT_CLASS(gst_vorthane_parent_class)->finalize(object);
}

static void gst_vorthane_init(GstVorthane* self)
{
    self->fastPath = FAST_PATH_DEFAULT;
    self->pending = new std::vector<float>();
    // Every picture covers the whole frame: the base class's shading of the previous one
    // would only be drawn over.
    g_object_set(self, "shader", GST_AUDIO_VISUALIZER_SHADER_NONE, nullptr);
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
// rate: 60 frames a second, the module's own.
#define PICTURE_CAPS                                                                                               \
    "video/x-raw, format=(string)RGB16, width=(int)640, height=(int)480, framerate=(fraction)60/1, "             \
    "pixel-aspect-ratio=(fraction)1/1; "                                                                         \
    "video/x-raw, format=(string)RGB16, width=(int)640, height=(int)480, framerate=(fraction)[1/10, 240/1], "    \
    "pixel-aspect-ratio=(fraction)1/1"
// The spectrum's bins are 44100/1152 Hz apart: other rates go through audioresample first.
#define SOUND_CAPS                                                                                                 \
    "audio/x-raw, format=(string)" GST_AUDIO_NE(F32) ", rate=(int)44100, channels=(int)[1, 2], "                 \
    "layout=(string)interleaved"

static GstStaticPadTemplate pictureTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(PICTURE_CAPS));
static GstStaticPadTemplate soundTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(SOUND_CAPS));

static void gst_vorthane_class_init(GstVorthaneClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstAudioVisualizerClass* scopeClass = GST_AUDIO_VISUALIZER_CLASS(klass);
    moduleDefaultPath(defaultModule, sizeof defaultModule);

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

    gst_element_class_add_static_pad_template(elementClass, &soundTemplate);
    gst_element_class_add_static_pad_template(elementClass, &pictureTemplate);
    gst_element_class_set_static_metadata(
        elementClass, "Vorthane", "Visualization",
        "The Vorthane module's textured sphere, pulsing with the music, drawn at 640x480 on the software "
        "Voodoo Graphics board; one element a process",
        "Vorthane developers");
}

static gboolean initPlugin(GstPlugin* plugin)
{
    coreReportInit();
    return gst_element_register(plugin, "vorthane", GST_RANK_NONE, gst_vorthane_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vorthane, "The Vorthane music visualization", initPlugin,
                  VORTHANE_VERSION, "Proprietary", "Vorthane", "https://vorthane.invalid/")
