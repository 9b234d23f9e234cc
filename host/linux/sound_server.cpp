// libpulse's asynchronous API on a main loop the live player turns itself (never a thread of
// its own): connect, ask the server for its defaults and sources, record one source.
#include "sound_server.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "host_status.h"

struct SourceEntry {
    std::string name;
    std::string description;
    bool monitor;                 // a sink's monitor: what that output plays
    std::string monitorOf;        // for a monitor, the output (sink) it watches: its name,
    std::string outputDescription;  // and its description
};

// One connection and what it has learnt. Create it value-initialized: the null pointers tell
// disconnectServer which steps were reached.
struct SoundServerCapture {
    pa_mainloop* loop;
    pa_context* context;
    pa_stream* stream;
    // Sink and source names, not descriptions; empty when the server gave no default.
    std::string defaultSink, defaultSource;
    std::vector<SourceEntry> sources;
    bool answered;                // the query under way has been answered
    int channels;
    std::vector<float> arrived;   // recorded, not yet taken
    // Counts floats at the front of `arrived` already handed out, not frames; it goes back to 0
    // only together with a cleared `arrived`.
    size_t taken;
    std::string name, description;
};

static const char* serverError(const SoundServerCapture* server)
{
    return pa_strerror(pa_context_errno(server->context));
}

// Turns the loop until `done` says so, the context fails, or Ctrl-C or SIGTERM: a server that
// takes the connection and never answers keeps libpulse waiting half a minute, so a turn waits
// a tenth of a second at most and the signal is seen.
template <typename Done>
static bool turnUntil(SoundServerCapture* server, Done done)
{
    while (!done()) {
        if (hostInterrupted()) return false;
        pa_context_state_t state = pa_context_get_state(server->context);
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        if (pa_mainloop_prepare(server->loop, 100000) < 0 || pa_mainloop_poll(server->loop) < 0 ||
            pa_mainloop_dispatch(server->loop) < 0)
            return false;
    }
    return true;
}

static int connectServer(SoundServerCapture* server, const char* purpose)
{
    server->loop = pa_mainloop_new();
    server->context = server->loop ? pa_context_new(pa_mainloop_get_api(server->loop), "vorthane") : nullptr;
    if (!server->context) {
        hostError("cannot start the sound server's client library to %s", purpose);
        return HOST_NO_DEVICE;
    }
    // No autospawn: a missing server is said plainly, not started behind the user's back.
    bool ready = pa_context_connect(server->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                 turnUntil(server, [&] { return pa_context_get_state(server->context) == PA_CONTEXT_READY; });
    if (!ready && hostInterrupted()) return HOST_INTERRUPTED;
    if (!ready) {
        hostError("no sound server (PulseAudio or PipeWire) to %s (%s); start the desktop's sound server, or "
                  "visualize a song: vorthane play SONG",
                  purpose, serverError(server));
        return HOST_NO_DEVICE;
    }
    return HOST_OK;
}

// Runs inside turnUntil. The strings belong to libpulse and last only for the callback, hence the
// copies. A null `info` still counts as an answer, so that the wait ends, and the defaults stay
// empty.
static void takeServerInfo(pa_context*, const pa_server_info* info, void* user)
{
    SoundServerCapture* server = static_cast<SoundServerCapture*>(user);
    if (info && info->default_sink_name) server->defaultSink = info->default_sink_name;
    if (info && info->default_source_name) server->defaultSource = info->default_source_name;
    server->answered = true;
}

static void takeSourceInfo(pa_context*, const pa_source_info* info, int last, void* user)
{
    SoundServerCapture* server = static_cast<SoundServerCapture*>(user);
    // Called once a source, then once more with `last` nonzero and no source; that last call, not
    // the first entry, ends the wait.
    if (last || !info) {
        server->answered = true;
        return;
    }
    SourceEntry entry;
    entry.name = info->name;
    entry.description = info->description ? info->description : "";
    entry.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    if (entry.monitor && info->monitor_of_sink_name) entry.monitorOf = info->monitor_of_sink_name;
    server->sources.push_back(entry);
}

// The outputs' own descriptions, for their monitors: the list names an output as the desktop
// does, and --capture takes that name for its monitor.
static void takeSinkInfo(pa_context*, const pa_sink_info* info, int last, void* user)
{
    SoundServerCapture* server = static_cast<SoundServerCapture*>(user);
    if (last || !info) {
        server->answered = true;
        return;
    }
    for (SourceEntry& entry : server->sources)
        if (entry.monitor && entry.monitorOf == info->name) entry.outputDescription = info->description ? info->description : "";
}

// The server's default output and input, every source it has, and the outputs the monitors
// watch.
static int askForSources(SoundServerCapture* server)
{
    pa_operation* operations[3] = {};
    server->answered = false;
    operations[0] = pa_context_get_server_info(server->context, takeServerInfo, server);
    bool ok = operations[0] && turnUntil(server, [&] { return server->answered; });
    server->answered = false;
    operations[1] = ok ? pa_context_get_source_info_list(server->context, takeSourceInfo, server) : nullptr;
    ok = ok && operations[1] && turnUntil(server, [&] { return server->answered; });
    server->answered = false;
    operations[2] = ok ? pa_context_get_sink_info_list(server->context, takeSinkInfo, server) : nullptr;
    ok = ok && operations[2] && turnUntil(server, [&] { return server->answered; });
    for (pa_operation* operation : operations)
        if (operation) pa_operation_unref(operation);
    if (!ok && hostInterrupted()) return HOST_INTERRUPTED;
    if (!ok) {
        hostError("the sound server did not tell its devices (%s)", serverError(server));
        return HOST_NO_DEVICE;
    }
    return HOST_OK;
}

// An exact match, or null. The pointer is into `sources`, so it holds only while that vector is
// not changed.
static const SourceEntry* sourceNamed(const SoundServerCapture* server, const std::string& name)
{
    for (const SourceEntry& entry : server->sources)
        if (entry.name == name) return &entry;
    return nullptr;
}

// A monitor by what the list shows for it: its output's name, and that output's description
// (when the server gave none, the monitor's own less its "Monitor of ").
static std::string outputName(const SourceEntry& entry)
{
    return entry.monitorOf.empty() ? entry.name : entry.monitorOf;
}

static std::string outputDescription(const SourceEntry& entry)
{
    if (!entry.outputDescription.empty()) return entry.outputDescription;
    return entry.description.rfind("Monitor of ", 0) == 0 ? entry.description.substr(11) : entry.description;
}

static const SourceEntry* firstInput(const SoundServerCapture* server)
{
    for (const SourceEntry& entry : server->sources)
        if (!entry.monitor) return &entry;
    return nullptr;
}

// What `asked` names: the default output's monitor (null), the default input ("mic"; when the
// server's default source is itself a monitor, as on a machine without inputs, the first real
// input), or a source by name or by description; an output's name or description stands for
// its monitor, what it plays.
static const SourceEntry* resolveSource(const SoundServerCapture* server, const char* asked)
{
    if (!asked || !asked[0]) {
        if (server->defaultSink.empty()) {
            hostError("the sound server has no output to watch (no default sink); see vorthane play --list-devices");
            return nullptr;
        }
        const SourceEntry* monitor = sourceNamed(server, server->defaultSink + ".monitor");
        if (!monitor) hostError("the default output '%s' has no monitor to capture; see vorthane play --list-devices",
                                server->defaultSink.c_str());
        return monitor;
    }
    if (strcmp(asked, SOUND_SERVER_DEFAULT_INPUT) == 0) {
        const SourceEntry* input = sourceNamed(server, server->defaultSource);
        if (!input || input->monitor) input = firstInput(server);
        if (!input) hostError("the sound server has no input device (microphone or line-in); capture what it plays "
                              "with vorthane play --capture, or see --list-devices");
        return input;
    }
    if (const SourceEntry* entry = sourceNamed(server, asked)) return entry;
    for (const SourceEntry& entry : server->sources)
        if (entry.monitor && outputName(entry) == asked) return &entry;
    for (const SourceEntry& entry : server->sources)
        if (entry.description == asked) return &entry;
    for (const SourceEntry& entry : server->sources)
        if (entry.monitor && outputDescription(entry) == asked) return &entry;
    hostError("no capture device '%s' on the sound server; see vorthane play --list-devices for the names", asked);
    return nullptr;
}

static void disconnectServer(SoundServerCapture* server)
{
    // Released in the reverse order of creation: the stream lives on the context, and the context
    // uses the loop's API. Each may be null after a connection that got only part of the way.
    if (server->stream) {
        pa_stream_disconnect(server->stream);
        pa_stream_unref(server->stream);
    }
    if (server->context) {
        pa_context_disconnect(server->context);
        pa_context_unref(server->context);
    }
    if (server->loop) pa_mainloop_free(server->loop);
    server->stream = nullptr;
    server->context = nullptr;
    server->loop = nullptr;
}

static void listKind(FILE* out, const SoundServerCapture* server, bool monitors)
{
    int count = 0;
    for (const SourceEntry& entry : server->sources) {
        if (entry.monitor != monitors) continue;
        bool isDefault = monitors ? entry.monitorOf == server->defaultSink && !server->defaultSink.empty()
                                  : entry.name == server->defaultSource;
        std::string name = monitors ? outputName(entry) : entry.name;
        std::string description = monitors ? outputDescription(entry) : entry.description;
        fprintf(out, "  %-40s %s%s\n", name.c_str(), description.c_str(),
                isDefault ? (monitors ? "  [default: play --capture]" : "  [default: play --capture mic]") : "");
        count++;
    }
    if (count == 0) fprintf(out, "  (none)\n");
}

int soundServerListDevices(FILE* out)
{
    SoundServerCapture server{};
    int status = connectServer(&server, "list devices of");
    if (status == HOST_OK) status = askForSources(&server);
    if (status == HOST_OK) {
        fprintf(out, "outputs to watch (what each plays), for play --capture NAME:\n");
        listKind(out, &server, true);
        fprintf(out, "inputs (microphones, line-ins), for play --capture NAME:\n");
        listKind(out, &server, false);
    }
    disconnectServer(&server);
    return status;
}

// Moves what the server has recorded into `arrived`; a hole (lost samples) becomes silence,
// so the run's time keeps to the sound's.
static void takeRecorded(pa_stream* stream, size_t, void* user)
{
    SoundServerCapture* server = static_cast<SoundServerCapture*>(user);
    const void* data;
    size_t bytes;
    // A peek with zero bytes means an empty buffer, which must not be dropped. A hole has null
    // data but a nonzero size: it is filled with that many zeros and dropped like any fragment, or
    // the next peek would return it again.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        size_t floats = bytes / sizeof(float);
        if (data) server->arrived.insert(server->arrived.end(), static_cast<const float*>(data), static_cast<const float*>(data) + floats);
        else server->arrived.insert(server->arrived.end(), floats, 0.0f);
        pa_stream_drop(stream);
    }
}

static int startRecording(SoundServerCapture* server, const SourceEntry* source, int rate, int channels)
{
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, uint32_t(rate), uint8_t(channels)};
    server->stream = pa_stream_new(server->context, "Vorthane visualization", &format, nullptr);
    if (!server->stream) {
        hostError("the sound server refused a capture stream (%s)", serverError(server));
        return HOST_NO_DEVICE;
    }
    pa_stream_set_read_callback(server->stream, takeRecorded, server);
    // Fragments of 10 ms: the picture follows the sound closely, the loop turns often anyway.
    pa_buffer_attr buffer;
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = buffer.prebuf = buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(rate / 100 * channels * sizeof(float));
    bool ready = pa_stream_connect_record(server->stream, source->name.c_str(), &buffer, PA_STREAM_ADJUST_LATENCY) == 0 &&
                 turnUntil(server, [&] {
                     pa_stream_state_t state = pa_stream_get_state(server->stream);
                     return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                 }) &&
                 pa_stream_get_state(server->stream) == PA_STREAM_READY;
    if (!ready && hostInterrupted()) return HOST_INTERRUPTED;
    if (!ready) {
        hostError("cannot capture from '%s' (%s); see vorthane play --list-devices", source->name.c_str(), serverError(server));
        return HOST_NO_DEVICE;
    }
    return HOST_OK;
}

int soundServerCaptureOpen(SoundServerCapture** capture, const char* asked, int rate, int channels)
{
    SoundServerCapture* server = new (std::nothrow) SoundServerCapture{};
    *capture = server;
    if (!server) {
        hostError("out of memory for the capture; close other programs and try again");
        return HOST_NO_MEMORY;
    }
    server->channels = channels;
    int status = connectServer(server, "capture from");
    if (status == HOST_OK) status = askForSources(server);
    const SourceEntry* source = status == HOST_OK ? resolveSource(server, asked) : nullptr;
    if (status == HOST_OK && !source) status = HOST_NO_DEVICE;
    if (status == HOST_OK) {
        server->name = source->name;
        server->description = source->monitor ? "what '" + outputDescription(*source) + "' plays"
                                              : "the input '" + source->description + "'";
        status = startRecording(server, source, rate, channels);
    }
    return status;
}

// The pointer belongs to the capture and ends with it; the text is empty if opening failed before
// a source was chosen.
const char* soundServerCaptureName(const SoundServerCapture* capture)
{
    return capture->name.c_str();
}

const char* soundServerCaptureDescription(const SoundServerCapture* capture)
{
    return capture->description.c_str();
}

// Needs a capture whose opening returned HOST_OK, as the context and stream are used without a
// null test. Turning the loop here is what runs takeRecorded; `out` must have room for maxFrames *
// channels floats.
int soundServerCaptureTake(SoundServerCapture* capture, float* out, int maxFrames, int* got)
{
    *got = 0;
    // Everything that is ready, without waiting.
    while (pa_mainloop_iterate(capture->loop, 0, nullptr) > 0) {
    }
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(capture->context)) || !PA_STREAM_IS_GOOD(pa_stream_get_state(capture->stream))) {
        hostError("the sound server stopped the capture from '%s' (%s)", capture->name.c_str(), serverError(capture));
        return HOST_NO_DEVICE;
    }
    // Floats to whole frames: with 2 channels, 1000 floats arrived and 200 taken, 400 frames are
    // ready. With maxFrames 256, 512 floats are copied and `taken` becomes 712.
    size_t frames = (capture->arrived.size() - capture->taken) / capture->channels;
    if (frames > size_t(maxFrames)) frames = size_t(maxFrames);
    if (frames > 0) memcpy(out, capture->arrived.data() + capture->taken, frames * capture->channels * sizeof(float));
    capture->taken += frames * capture->channels;
    // The buffer is emptied only once all of it is taken, which spares moving the remainder
    // forward at every call.
    if (capture->taken == capture->arrived.size()) {
        capture->arrived.clear();
        capture->taken = 0;
    }
    *got = int(frames);
    return HOST_OK;
}

// Also for a capture whose opening failed, at whichever step; null does nothing.
void soundServerCaptureClose(SoundServerCapture* capture)
{
    if (!capture) return;
    disconnectServer(capture);
    delete capture;
}
