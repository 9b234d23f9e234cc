// The element's life in one process, through GStreamer's own API: runs one after another, a
// flushing seek in the middle of one, a second element while the first runs and after it.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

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

static void openPipeline(Pipeline* pipeline)
{
    GError* error = nullptr;
    std::string description = "filesrc location=\"" + songPath + "\"" +
                              " ! wavparse ! audioconvert ! queue ! vorthane ! fakesink name=sink sync=false signal-handoffs=true";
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
