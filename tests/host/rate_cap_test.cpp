// The HD bit rate's cap as an upload page measures it: from the file's video packets, the rate
// of the whole stream and of its busiest two seconds, each within the cap the size gets
// (videoDefaultMaxRate). The demo track's opening wants far more than any cap, so every
// segment's rate control is pressed against its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "test_support.h"
#include "video_layout.h"

struct Packet {
    double seconds;   // decoding time
    long bytes;
};

static std::vector<Packet> videoPackets(const std::string& path)
{
    CommandResult result = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,size -of csv=p=0 " +
                                      shellQuoted(path));
    std::vector<Packet> packets;
    for (const std::string& line : splitLines(result.out)) {
        size_t comma = line.find(',');
        if (comma != std::string::npos) packets.push_back({atof(line.c_str()), atol(line.c_str() + comma + 1)});
    }
    std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.seconds < b.seconds; });
    return packets;
}

// Bits a second in the busiest `window` seconds: every window that starts at a packet.
static double busiestRate(const std::vector<Packet>& packets, double window)
{
    double most = 0, bits = 0;
    size_t end = 0;
    for (size_t start = 0; start < packets.size(); start++) {
        for (; end < packets.size() && packets[end].seconds < packets[start].seconds + window - 1e-6; end++)
            bits += 8.0 * packets[end].bytes;
        most = std::max(most, bits / window);
        bits -= 8.0 * packets[start].bytes;
    }
    return most;
}

struct CappedSize {
    const char* size;
    int fps;
};

static void PrintTo(const CappedSize& c, std::ostream* out) { *out << c.size << " at " << c.fps; }

class RateCap : public ::testing::TestWithParam<CappedSize> {
protected:
    std::string folder = makeScratchFolder(std::string("RateCap.") + GetParam().size + "." + std::to_string(GetParam().fps));
    ~RateCap() override { removeTree(folder); }
};

TEST_P(RateCap, NoTwoSecondsOfTheVideoPassTheCap)
{
    const CappedSize& c = GetParam();
    VideoLayout layout = videoLayoutDefault();
    ASSERT_TRUE(videoSizeParse(c.size, &layout.width, &layout.height));
    layout.fps = c.fps;
    double cap = 1000.0 * videoDefaultMaxRate(&layout);
    ASSERT_GT(cap, 0);
    std::string movie = folder + "/capped.mp4";
    CommandResult render = runCommand(vorthaneCommand("render --quiet --overwrite --duration 3 --size " + std::string(c.size) + " --fps " +
                                                      std::to_string(c.fps) + " -o " + shellQuoted(movie)));
    ASSERT_EQ(render.exitCode, 0) << render.err;
    std::vector<Packet> packets = videoPackets(movie);
    ASSERT_EQ(packets.size(), size_t(3 * c.fps));
    double bits = 0;
    for (const Packet& packet : packets) bits += 8.0 * packet.bytes;
    double whole = bits / 3.0;
    EXPECT_LE(whole, cap) << "the whole video";
    EXPECT_LE(busiestRate(packets, 2.0), cap) << "the busiest two seconds";
    // Held to the cap, not far under it: the picture is worth the bits it may have.
    EXPECT_GT(whole, 0.8 * cap);
}

INSTANTIATE_TEST_SUITE_P(HdSizes, RateCap,
                         ::testing::Values(CappedSize{"1080p", 60}, CappedSize{"720p", 60}, CappedSize{"vertical", 60},
                                           CappedSize{"square", 60}, CappedSize{"1080p", 30}),
                         [](const ::testing::TestParamInfo<CappedSize>& point) {
                             return std::string(point.param.size) + "_" + std::to_string(point.param.fps);
                         });
