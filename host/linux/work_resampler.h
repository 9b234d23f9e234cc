// Sound of any rate, sample format and channel layout to the working rate as interleaved float:
// mono stays mono (channelCount 1), stereo stays stereo, and more channels are downmixed to
// stereo by FFmpeg's resampler with its standard matrix (centre and surrounds into left and
// right at -3 dB, the LFE channel left out), so music in any channel is heard and seen.
#pragma once

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// A layout whose order FFmpeg does not know (or a damaged one) is read as the usual layout of
// its channel count. *channels is what comes out: 1 or 2. Returns an AVERROR on failure, and
// then sets neither *resampler nor *channels.
int workResamplerCreate(SwrContext** resampler, const AVChannelLayout* layout, AVSampleFormat format, int rate,
                        int* channels);

// Converts `count` input samples (`in` null: what the resampler still holds, at the end) onto
// the end of `out`, `channels` floats a sample frame. Returns an AVERROR on failure.
int workResamplerConvert(SwrContext* resampler, int channels, const uint8_t* const* in, int count, std::vector<float>* out);
