// The core's reporter inside the element. The core reports from the module's thread (the run's
// open, frames and close) and may from GStreamer's streaming thread: the bus takes messages
// from any thread, and the element is the reporter's own pointer, so it posts where it is.
#include "core_report.h"

#include "host_status.h"

GST_DEBUG_CATEGORY_STATIC(vorthaneDebug);
#define GST_CAT_DEFAULT vorthaneDebug

void coreReportInit()
{
    GST_DEBUG_CATEGORY_INIT(vorthaneDebug, "vorthane", 0, "The Vorthane visualization: the player's notes");
}

static void postReport(HostReportKind kind, const char* line, void* user)
{
    CoreReport* report = static_cast<CoreReport*>(user);
    GstElement* element = report->element;
    switch (kind) {
    case HOST_REPORT_ERROR:
        // The message text is the core's line: the bus says what went wrong and what to do.
        if (report->starting) GST_ELEMENT_ERROR(element, LIBRARY, INIT, ("%s", line), (nullptr));
        else GST_ELEMENT_ERROR(element, LIBRARY, FAILED, ("%s", line), (nullptr));
        report->errorsPosted++;
        break;
    case HOST_REPORT_WARNING:
        GST_ELEMENT_WARNING(element, LIBRARY, FAILED, ("%s", line), (nullptr));
        break;
    case HOST_REPORT_NOTE: GST_INFO_OBJECT(element, "%s", line); break;
    }
}

void coreReportStart(CoreReport* report, GstElement* element)
{
    report->element = element;
    report->starting = false;
    report->errorsPosted = 0;
    hostSetReporter(postReport, report);
}

void coreReportStop(CoreReport* report)
{
    hostSetReporter(nullptr, nullptr);
    report->element = nullptr;
}
