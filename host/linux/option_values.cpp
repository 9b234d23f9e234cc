// FFmpeg's syntax for the options' times, sizes and colours, through libavutil's own parsers,
// so that a value written for ffmpeg means the same here.
#include "platform.h"

#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

bool platformParseTime(const char* text, double* seconds)
{
    int64_t micros = 0;
    if (av_parse_time(&micros, text, 1) < 0) return false;
    *seconds = double(micros) / 1e6;
    return true;
}

bool platformParseVideoSize(const char* text, int* width, int* height)
{
    return av_parse_video_size(width, height, text) >= 0;
}

bool platformParseColor(const char* text, uint32_t* rgb)
{
    // "random" is a colour to libavutil, a new one each run: a render must give the same file.
    if (strncmp(text, "random", 6) == 0) return false;
    uint8_t rgba[4];
    // libavutil logs a name it does not know; the option's own line says so once, with the names
    // it takes. The options are read on the main thread before any other starts.
    int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    int status = av_parse_color(rgba, text, -1, nullptr);
    av_log_set_level(level);
    if (status < 0) return false;
    *rgb = uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
    return true;
}
