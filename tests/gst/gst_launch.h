// The GStreamer tools as the element's tests run them: the plug-in just built, a registry of
// the tests' own (not the user's), and the sanitizer's runtime where the build has one.
#pragma once

#include <string>

#include "test_support.h"

inline std::string gstEnvironment()
{
    return "GST_PLUGIN_PATH=" + shellQuoted(GST_PLUGIN_DIR) + " GST_REGISTRY=" +
           shellQuoted(std::string(TEST_SCRATCH_DIR) + "/gst-registry.bin") + " " GST_TOOL_ENVIRONMENT;
}

// gst-launch-1.0 with `pipeline`, and `environment` beside the tests' own.
inline CommandResult gstLaunch(const std::string& pipeline, const std::string& environment = "")
{
    return runCommand("gst-launch-1.0 " + pipeline, gstEnvironment() + " " + environment);
}
