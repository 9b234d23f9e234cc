// The player's core reporting to the element: its errors become the element's errors on the
// bus, with the core's line as the message, its warnings the element's warnings, and its notes
// go to the element's debug category "vorthane". Nothing of it reaches standard error.
#pragma once

#include <gst/gst.h>

#include <atomic>

struct CoreReport {
    GstElement* element;
    // The module is being started: the core's errors then are LIBRARY INIT, else LIBRARY FAILED.
    std::atomic<bool> starting;
    std::atomic<int> errorsPosted;   // the element adds its own error only to a failure with none
};

// The debug category, once a process (the plug-in's init).
void coreReportInit();
// From now on the core reports to `element`, from whichever thread reports; call it before the
// module's thread starts.
void coreReportStart(CoreReport* report, GstElement* element);
// Standard error again; call it once the module's thread has ended.
void coreReportStop(CoreReport* report);
