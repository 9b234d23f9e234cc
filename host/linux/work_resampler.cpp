// Every sound the Linux player reads reaches the working rate and channel count here.
#include "work_resampler.h"

#include "rates.h"

// Create builds one SwrContext for a source, and Convert is then called with it for each block,
// the caller passing back the channel count Create gave. Convert grows the caller's vector by an
// upper bound, lets FFmpeg write into the new tail and trims it to what was made, so successive
// calls join into one stream.
int workResamplerCreate(SwrContext** resampler, const AVChannelLayout* layout, AVSampleFormat format, int rate,
                        int* channels)
{
    int inChannels = layout->nb_channels;
    AVChannelLayout inLayout{};
    if (layout->order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(layout) == 0)
        av_channel_layout_default(&inLayout, inChannels);
    else
        av_channel_layout_copy(&inLayout, layout);
    int outChannels = inChannels == 1 ? 1 : 2;
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels);
    SwrContext* made = nullptr;
    int status = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_FLT, WORK_RATE, &inLayout, format, rate, 0, nullptr);
    if (status >= 0) status = swr_init(made);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (status < 0) {
        swr_free(&made);
        return status;
    }
    *resampler = made;
    *channels = outChannels;
    return status;
}

int workResamplerConvert(SwrContext* resampler, int channels, const uint8_t* const* in, int count, std::vector<float>* out)
{
    int inCount = in ? count : 0;
    // An upper bound that also counts samples held back from earlier calls.
    int room = swr_get_out_samples(resampler, inCount);
    if (room < 0) return room;
    size_t start = out->size();
    out->resize(start + size_t(room) * channels);
    uint8_t* to = reinterpret_cast<uint8_t*>(out->data() + start);
    int made = swr_convert(resampler, &to, room, const_cast<const uint8_t**>(in), inCount);
    if (made < 0) {
        out->resize(start);
        return made;
    }
    // With 200 floats before, two channels, room for 110 and 100 made, 420 floats shrink to 400.
    out->resize(start + size_t(made) * channels);
    return 0;
}
