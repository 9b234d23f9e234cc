// The element's life in one process, through GStreamer's own API: runs one after another, a
// flushing seek in the middle of one, a second element while the first runs and after it, the
// player's core's reasons on the bus.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "test_support.h"

// A song of 0.51 s: 22491 samples, ceil(22491 / 735) = 31 frames at 60 a second.
static std::string songPath;
static const int PIPELINE_FRAMES = 31;

class GstLifecycle : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("GST_PLUGIN_PATH", GST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", (std::string(TEST_SCRATCH_DIR) + "/gst-registry.bin").c_str(), 1);
        // The plug-in is looked at in this process, not in GStreamer's scanner, so that a
        // sanitizer build's plug-in meets its runtime.
        setenv("GST_REGISTRY_FORK", "no", 1);
        gst_init(nullptr, nullptr);
        folder = makeScratchFolder("gst-lifecycle");
        songPath = folder + "/song.wav";
        ASSERT_TRUE(makeSound(songPath, "0.6*sin(2*PI*70*t)*(1+sin(2*PI*3*t))|0.3*sin(2*PI*900*t)", 44100, 0.51));
    }
    static void TearDownTestSuite() { removeTree(folder); }
    static std::string folder;
};

std::string GstLifecycle::folder;

struct Pipeline {
    GstElement* element;
    std::atomic<int> frames;
};

static void countFrame(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer user)
{
    static_cast<Pipeline*>(user)->frames++;
}

static void openPipeline(Pipeline* pipeline, const std::string& elementProperties = "")
{
    GError* error = nullptr;
    std::string description = "filesrc location=\"" + songPath + "\"" + " ! wavparse ! audioconvert ! queue ! vorthane " +
                              elementProperties + " ! fakesink name=sink sync=false signal-handoffs=true";
    pipeline->element = gst_parse_launch(description.c_str(), &error);
    ASSERT_TRUE(pipeline->element) << (error ? error->message : "");
    pipeline->frames = 0;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline->element), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(countFrame), pipeline);
    gst_object_unref(sink);
}

static void closePipeline(Pipeline* pipeline)
{
    gst_element_set_state(pipeline->element, GST_STATE_NULL);
    gst_object_unref(pipeline->element);
}

// Waits for the end of the stream or an error; returns the error's text, "" at the end.
static std::string waitForEnd(Pipeline* pipeline)
{
    GstBus* bus = gst_element_get_bus(pipeline->element);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string said = message ? "" : "no end within 20 s";
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        said = error->message;
        g_error_free(error);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    return said;
}

static std::string playToEnd(Pipeline* pipeline)
{
    gst_element_set_state(pipeline->element, GST_STATE_PLAYING);
    return waitForEnd(pipeline);
}

// Each run opens and closes the module on the element's own thread; were any of it done on a
// streaming thread and the rest elsewhere, the module's windows would outlive the run and the
// next start would be refused.
TEST_F(GstLifecycle, RunsOneAfterAnotherInOneProcess)
{
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        Pipeline pipeline;
        openPipeline(&pipeline);
        EXPECT_EQ(playToEnd(&pipeline), "");
        EXPECT_EQ(pipeline.frames, PIPELINE_FRAMES);
        closePipeline(&pipeline);
    }
}

// A flushing seek back to the start stops the streaming thread and starts one anew; the
// module plays on and the stream is drawn to its end again.
TEST_F(GstLifecycle, PlaysOnAfterAFlushingSeek)
{
    Pipeline pipeline;
    openPipeline(&pipeline);
    ASSERT_NE(gst_element_set_state(pipeline.element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(pipeline.element, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    int beforeSeek = pipeline.frames;
    ASSERT_TRUE(gst_element_seek_simple(pipeline.element, GST_FORMAT_TIME,
                                        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0));
    EXPECT_EQ(playToEnd(&pipeline), "");
    EXPECT_GE(pipeline.frames, beforeSeek + PIPELINE_FRAMES - 1);
    closePipeline(&pipeline);
}

TEST_F(GstLifecycle, ASecondElementWaitsForTheFirstToStop)
{
    Pipeline first, second;
    openPipeline(&first);
    openPipeline(&second);
    ASSERT_NE(gst_element_set_state(first.element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(gst_element_set_state(second.element, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(waitForEnd(&second), "another vorthane element already runs in this process");
    closePipeline(&first);
    gst_element_set_state(second.element, GST_STATE_NULL);
    EXPECT_EQ(playToEnd(&second), "");
    EXPECT_EQ(second.frames, PIPELINE_FRAMES);
    closePipeline(&second);
}

// The first error on the bus, its domain and code kept; the message is empty at the end.
struct BusError {
    GQuark domain;
    int code;
    std::string message;
};

static BusError firstError(Pipeline* pipeline)
{
    gst_element_set_state(pipeline->element, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline->element);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    BusError said{0, 0, message ? "" : "no end within 20 s"};
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        said = {error->domain, error->code, error->message};
        g_error_free(error);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    return said;
}

// A module the core cannot start: the bus's error is the core's own line, reported from the
// module's thread, and standard error stays empty. The element goes on to play a real run.
TEST_F(GstLifecycle, TheBusCarriesTheCoresReason)
{
    std::string notModule = folder + "/notes.so";
    FILE* file = fopen(notModule.c_str(), "w");
    ASSERT_TRUE(file);
    fputs("not a library\n", file);
    fclose(file);
    std::string plugin = std::string(GST_PLUGIN_DIR) + "/libgstvorthane.so";
    struct Case {
        std::string module;
        std::string starts;
        std::string ends;
    } cases[] = {
        {notModule, "cannot load the module '" + notModule + "' (error ", "); is it a visualization module built for this system?"},
        {plugin, "module '" + plugin + "' has no ", " export; it is not a visualization module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        Pipeline pipeline;
        openPipeline(&pipeline, "module=\"" + c.module + "\"");
        BusError error;
        std::string err = stderrDuring([&] {
            error = firstError(&pipeline);
            closePipeline(&pipeline);
        });
        EXPECT_EQ(error.domain, GST_LIBRARY_ERROR);
        EXPECT_EQ(error.code, GST_LIBRARY_ERROR_INIT);
        EXPECT_EQ(error.message.rfind(c.starts, 0), 0u) << error.message;
        EXPECT_GT(error.message.size(), c.starts.size() + c.ends.size());
        EXPECT_EQ(error.message.substr(error.message.size() - std::min(error.message.size(), c.ends.size())), c.ends);
        EXPECT_EQ(err, "");
    }
    Pipeline real;
    openPipeline(&real);
    EXPECT_EQ(playToEnd(&real), "");
    EXPECT_EQ(real.frames, PIPELINE_FRAMES);
    closePipeline(&real);
}
