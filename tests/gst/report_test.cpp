// The element's reporter (gst/core_report.cpp) with the player's core in this process: the
// core's lines, from threads of their own as the module's thread and the encoder's report,
// reach a real element's bus and debug category and not standard error; once stopped, standard
// error has them again, byte for byte as the program prints them.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core_report.h"
#include "host_status.h"
#include "test_support.h"

// What the "vorthane" debug category logged: the level, the object's name and the text.
struct Logged {
    GstDebugLevel level;
    std::string object;
    std::string text;
};

static std::mutex loggedLock;
static std::vector<Logged> logged;

static void collectLog(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function,
                       gint line, GObject* object, GstDebugMessage* message, gpointer user)
{
    if (strcmp(gst_debug_category_get_name(category), "vorthane") != 0) return;
    std::lock_guard<std::mutex> hold(loggedLock);
    logged.push_back({level, object && GST_IS_OBJECT(object) ? GST_OBJECT_NAME(object) : "",
                      gst_debug_message_get(message)});
}


class GstCoreReport : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        coreReportInit();
        // The category's notes come to this test, and nothing of GStreamer's log to stderr.
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(collectLog, nullptr, nullptr);
        gst_debug_set_threshold_for_name("vorthane", GST_LEVEL_INFO);
    }

    void SetUp() override
    {
        pipeline = gst_pipeline_new("reporting");
        element = gst_element_factory_make("fakesink", "reported");
        ASSERT_TRUE(element);
        gst_bin_add(GST_BIN(pipeline), element);
        bus = gst_element_get_bus(pipeline);
        std::lock_guard<std::mutex> hold(loggedLock);
        logged.clear();
    }

    void TearDown() override
    {
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    }

    // The next error or warning on the bus, or null when none is there.
    GstMessage* nextMessage()
    {
        return gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
    }

    GstElement* pipeline;
    GstElement* element;
    GstBus* bus;
    CoreReport report;
};

struct Said {
    GstMessageType type;
    GQuark domain;
    int code;
    std::string source;
    std::string text;
};

static Said parse(GstMessage* message)
{
    GError* error = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) gst_message_parse_error(message, &error, nullptr);
    else gst_message_parse_warning(message, &error, nullptr);
    Said said{GST_MESSAGE_TYPE(message), error->domain, error->code, GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message};
    g_error_free(error);
    gst_message_unref(message);
    return said;
}

// Each kind from a thread of its own, the module's thread's way: errors are the element's
// errors (LIBRARY INIT while the module starts), warnings its warnings, the core's line the
// message; notes go to the category at INFO, on the element.
TEST_F(GstCoreReport, EachKindReachesTheElementFromAnyThread)
{
    struct Case {
        bool starting;
        int code;
    } cases[] = {{false, GST_LIBRARY_ERROR_FAILED}, {true, GST_LIBRARY_ERROR_INIT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starting ? "starting" : "running");
        coreReportStart(&report, element);
        report.starting = c.starting;
        std::string err = stderrDuring([] {
            std::thread([] { hostError("cannot load the module '%s'; is it a visualization module?", "/a/b.so"); }).join();
            std::thread([] { hostWarning("%s ended early, after %.1f s", "song.flac", 2.5); }).join();
            std::thread([] { hostNote("capturing %s", "the monitor"); }).join();
        });
        coreReportStop(&report);
        EXPECT_EQ(err, "");
        EXPECT_EQ(report.errorsPosted, 1);

        GstMessage* first = nextMessage();
        ASSERT_TRUE(first);
        Said error = parse(first);
        EXPECT_EQ(error.type, GST_MESSAGE_ERROR);
        EXPECT_EQ(error.domain, GST_LIBRARY_ERROR);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.source, "reported");
        EXPECT_EQ(error.text, "cannot load the module '/a/b.so'; is it a visualization module?");
        GstMessage* second = nextMessage();
        ASSERT_TRUE(second);
        Said warning = parse(second);
        EXPECT_EQ(warning.type, GST_MESSAGE_WARNING);
        EXPECT_EQ(warning.source, "reported");
        EXPECT_EQ(warning.text, "song.flac ended early, after 2.5 s");
        EXPECT_FALSE(nextMessage());

        std::lock_guard<std::mutex> hold(loggedLock);
        bool noted = false;
        for (const Logged& line : logged)
            if (line.text == "capturing the monitor") noted = line.level == GST_LEVEL_INFO && line.object == "reported";
        EXPECT_TRUE(noted);
        logged.clear();
    }
}

// Many threads at once, as a render's encoder threads may: every line arrives, whole.
TEST_F(GstCoreReport, ReportsFromThreadsAtOnceAllArrive)
{
    const int threads = 6, each = 40;
    coreReportStart(&report, element);
    std::vector<std::thread> reporting;
    for (int t = 0; t < threads; t++)
        reporting.emplace_back([t] {
            for (int i = 0; i < each; i++) {
                if (i % 2) hostError("thread %d line %d", t, i);
                else hostWarning("thread %d line %d", t, i);
            }
        });
    for (std::thread& thread : reporting) thread.join();
    coreReportStop(&report);
    EXPECT_EQ(report.errorsPosted, threads * each / 2);
    std::vector<int> seen(threads * each, 0);
    int errors = 0;
    for (GstMessage* message; (message = nextMessage());) {
        Said said = parse(message);
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(said.text.c_str(), "thread %d line %d", &t, &i), 2) << said.text;
        ASSERT_TRUE(t >= 0 && t < threads && i >= 0 && i < each) << said.text;
        EXPECT_EQ(said.type, i % 2 ? GST_MESSAGE_ERROR : GST_MESSAGE_WARNING) << said.text;
        errors += said.type == GST_MESSAGE_ERROR;
        seen[t * each + i]++;
    }
    EXPECT_EQ(errors, threads * each / 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), threads * each);
}

// Stopped, the element hears nothing more, and the lines are the program's own again.
TEST_F(GstCoreReport, StopPutsStandardErrorBack)
{
    coreReportStart(&report, element);
    coreReportStop(&report);
    std::string err = stderrDuring([] {
        std::thread([] { hostError("cannot write '%s'", "out.mp4"); }).join();
        hostWarning("the capture device %s has given nothing but silence", "mic");
        hostNote("visualizing raw sound from %s", "-");
    });
    EXPECT_EQ(err, "vorthane: cannot write 'out.mp4'\n"
                   "vorthane: warning: the capture device mic has given nothing but silence\n"
                   "vorthane: visualizing raw sound from -\n");
    EXPECT_FALSE(nextMessage());
    EXPECT_EQ(report.errorsPosted, 0);
}
