// The frame-parallel board: the frames its workers draw are the serial board's, reach the host
// in swap order with a bound on those in flight, and everything that depends on earlier pixels
// (a frame without a clear, a texture download, a front-buffer read, shutdown) waits for the
// frames before it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "module_driver.h"

namespace {

uint64_t hashPixels(const uint16_t* pixels)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < VBOARD_WIDTH * VBOARD_HEIGHT; i++) {
        h ^= pixels[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// What reached the host: the presenter's frames in the order of its calls, and the threads the
// finisher ran on.
struct Presented {
    std::vector<uint32_t> numbers;
    std::vector<uint64_t> hashes;
    std::mutex lock; // the finisher runs on several workers at once
    std::vector<std::thread::id> finisherThreads;
    std::vector<uint32_t> finished;
    int finishedBeforePresented = 0;
};

void present(void* user, const uint16_t* pixels, uint32_t frameNumber)
{
    Presented* p = static_cast<Presented*>(user);
    p->numbers.push_back(frameNumber);
    p->hashes.push_back(hashPixels(pixels));
    std::lock_guard<std::mutex> hold(p->lock);
    for (uint32_t n : p->finished) p->finishedBeforePresented += n == frameNumber;
}

void finish(void* user, const uint16_t* pixels, uint32_t frameNumber)
{
    (void)pixels;
    Presented* p = static_cast<Presented*>(user);
    std::lock_guard<std::mutex> hold(p->lock);
    p->finisherThreads.push_back(std::this_thread::get_id());
    p->finished.push_back(frameNumber);
}

// Sets the board's workers and the host's callbacks for one run, and leaves the board serial.
struct Workers {
    explicit Workers(int count, Presented* log)
    {
        vboardSetWorkers(count);
        vboardSetPresenter(present, log);
        vboardSetFinisher(finish, log);
    }
    ~Workers()
    {
        vboardSetWorkers(0);
        vboardSetPresenter(nullptr, nullptr);
        vboardSetFinisher(nullptr, nullptr);
    }
};

GrMipMapId_t noiseTexture(uint32_t seed)
{
    std::vector<uint16_t> texels(87381);
    for (uint16_t& t : texels) t = (uint16_t)((seed = seed * 1664525u + 1013904223u) >> 16);
    GrMipMapId_t id = guTexAllocateMemory(GR_TMU0, GR_MIPMAPLEVELMASK_BOTH, 256, 256, GR_TEXFMT_RGB_565,
                                          GR_MIPMAP_NEAREST, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, GR_TEXTURECLAMP_WRAP,
                                          GR_TEXTURECLAMP_WRAP, GR_TEXTUREFILTER_BILINEAR, GR_TEXTUREFILTER_BILINEAR,
                                          0.0f, FXFALSE);
    guTexDownloadMipMap(id, texels.data(), nullptr);
    return id;
}

void drawTriangles(int frame, int count)
{
    for (int i = 0; i < count; i++) {
        float x = (float)((frame * 37 + i * 53) % 560), y = (float)((frame * 11 + i * 29) % 400);
        GrVertex a = vertex(x, y, x, y), b = vertex(x + 80, y + 10, x + 90, y), c = vertex(x + 20, y + 75, x, y + 70);
        grDrawTriangle(&a, &b, &c);
    }
}

// Frames of every kind the FIFO has to order, one kind a frame in turn. Returns the front
// buffer read back mid-run and at the end.
std::vector<uint64_t> drawMixedFrames(int frames)
{
    std::vector<uint64_t> reads;
    setModuleState();
    GrMipMapId_t texture = noiseTexture(1);
    guTexSource(texture);
    std::vector<uint16_t> front(VBOARD_WIDTH * VBOARD_HEIGHT);
    for (int n = 0; n < frames; n++) {
        switch (n % 8) {
        case 0: // no clear: drawn on the picture of two swaps ago
            drawTriangles(n, 6);
            break;
        case 1: // a texture download in the middle of a frame: the earlier triangles keep the old texels
            grBufferClear(0x30303030u, 0xFF, 0);
            drawTriangles(n, 5);
            guTexDownloadMipMap(texture, std::vector<uint16_t>(87381, (uint16_t)(n * 977)).data(), nullptr);
            drawTriangles(n + 1, 5);
            break;
        case 2: // the clear leaves the alpha planes, the triangles write them: last frame's alpha matters
            grColorMask(FXTRUE, FXFALSE);
            grBufferClear(0x10203040u, 0x80, 0);
            grColorMask(FXTRUE, FXTRUE);
            drawTriangles(n, 4);
            break;
        case 3: // nothing drawn at all: the swap shows the old back buffer
            break;
        case 4: // a read of the front buffer between frames
            EXPECT_EQ(vboardReadFrontBuffer(front.data()), 1);
            reads.push_back(hashPixels(front.data()));
            [[fallthrough]];
        default: // the module's own kind: a full clear, then triangles
            grBufferClear(0xFF000000u | (uint32_t)n * 0x010305u, 0xFF, 0);
            drawTriangles(n, 40);
            break;
        }
        grBufferSwap(1);
    }
    EXPECT_EQ(vboardReadFrontBuffer(front.data()), 1);
    reads.push_back(hashPixels(front.data()));
    return reads;
}

} // namespace

TEST_F(BoardTest, ParallelFramesAreTheSerialFramesInSwapOrder)
{
    struct Run {
        Presented log;
        std::vector<uint64_t> reads;
        uint64_t pixels;
    } runs[4];
    const int workers[4] = {0, 1, 3, 8};
    for (int r = 0; r < 4; r++) {
        ASSERT_TRUE(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1));
        Workers set(workers[r], &runs[r].log);
        uint64_t before = vboardPixelsWritten();
        uint32_t swapsBefore = vboardSwapCount();
        runs[r].reads = drawMixedFrames(64);
        vboardFinish();
        runs[r].pixels = vboardPixelsWritten() - before;
        ASSERT_EQ(runs[r].log.numbers.size(), 64u) << workers[r] << " workers";
        for (size_t i = 0; i < 64; i++) ASSERT_EQ(runs[r].log.numbers[i], swapsBefore + 1 + i) << "presented in swap order";
        EXPECT_EQ(runs[r].log.finisherThreads.size(), 64u);
        EXPECT_EQ(runs[r].log.finishedBeforePresented, 64) << "the finisher runs before the presenter";
    }
    for (int r = 1; r < 4; r++) {
        EXPECT_EQ(runs[r].log.hashes, runs[0].log.hashes) << workers[r] << " workers draw the serial frames";
        EXPECT_EQ(runs[r].reads, runs[0].reads) << workers[r] << " workers: the front buffer read back";
        EXPECT_EQ(runs[r].pixels, runs[0].pixels) << workers[r] << " workers count the same pixels";
        int offHost = 0;
        for (std::thread::id id : runs[r].log.finisherThreads) offHost += id != std::this_thread::get_id();
        // Kinds 4 to 7 are recorded whole; 0 to 3 wait for the frames before them and are
        // drawn (1 from its download on) on the host thread.
        EXPECT_EQ(offHost, 32) << "the frames that begin with a full clear were drawn by workers";
    }
    // The frames differ from one another, so an order or a wait gone wrong would show.
    EXPECT_NE(runs[0].log.hashes[1], runs[0].log.hashes[9]);
}

// Frames drawn whole by a worker skip what later writes cover; these frames are made so that a
// piece skipped or drawn wrongly shows: overlapping triangles that leave 255 or 0 in the alpha
// planes, a second clear mid-frame, triangles that leave the alpha planes alone, additive
// triangles (nothing may be skipped under them), and after each such frame one that blends with
// the destination alpha the frame before left.
std::vector<uint64_t> drawOverlappingFrames(Presented* log, int workers, GrOriginLocation_t origin)
{
    ([&] { ASSERT_TRUE(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_ARGB, origin, 2, 1)); })();
    Workers set(workers, log);
    setModuleState();
    guTexSource(noiseTexture(7));
    for (int n = 0; n < 18; n++) {
        int kind = n % 6;
        if (kind % 2 == 1) { // reads the alpha planes the frame before left
            grColorMask(FXTRUE, FXFALSE);
            grBufferClear(0xFF204060u, 0, 0);
            grColorMask(FXTRUE, FXTRUE);
            grAlphaBlendFunction(GR_BLEND_DST_ALPHA, GR_BLEND_ONE_MINUS_DST_ALPHA, GR_BLEND_ONE, GR_BLEND_ZERO);
            drawTriangles(n, 12);
        } else {
            grBufferClear(0xFF000000u | (uint32_t)n * 0x030507u, (GrAlpha_t)(n * 9), 0);
            for (int part = 0; part < 4; part++) {
                if (kind == 2 && part == 2) grBufferClear(0xFF808080u, 0x33, 0);
                bool additive = kind == 4 && part == 3;
                grColorMask(FXTRUE, kind == 2 && part == 3 ? FXFALSE : FXTRUE); // the planes keep the clear's alpha
                grAlphaBlendFunction(GR_BLEND_ONE, additive ? GR_BLEND_ONE : GR_BLEND_ZERO,
                                     part % 2 ? GR_BLEND_ONE : GR_BLEND_ZERO, GR_BLEND_ZERO);
                drawTriangles(n * 4 + part, 15);
            }
        }
        setModuleState();
        grBufferSwap(1);
    }
    vboardFinish();
    return log->hashes;
}

TEST_F(BoardTest, FramesDrawnWholeLeaveWhatDrawingEveryPixelLeaves)
{
    for (GrOriginLocation_t origin : {GR_ORIGIN_LOWER_LEFT, GR_ORIGIN_UPPER_LEFT}) {
        Presented serial, parallel;
        uint64_t before = vboardPixelsWritten();
        std::vector<uint64_t> expected = drawOverlappingFrames(&serial, 0, origin);
        uint64_t serialPixels = vboardPixelsWritten() - before;
        before = vboardPixelsWritten();
        std::vector<uint64_t> drawn = drawOverlappingFrames(&parallel, 3, origin);
        ASSERT_EQ(expected.size(), 18u);
        ASSERT_EQ(drawn.size(), 18u);
        for (size_t i = 0; i < expected.size(); i++)
            EXPECT_EQ(drawn[i], expected[i]) << "origin " << origin << ", frame " << i << ", kind " << i % 6;
        EXPECT_EQ(vboardPixelsWritten() - before, serialPixels) << "covered pixels count as written";
        int offHost = 0;
        for (std::thread::id id : parallel.finisherThreads) offHost += id != std::this_thread::get_id();
        EXPECT_EQ(offHost, 9) << "the frames with a full clear were drawn by workers";
        EXPECT_NE(expected[0], expected[6]);
        EXPECT_NE(expected[1], expected[7]) << "the alpha planes of the frames before show";
    }
}

// A presenter that holds its first frame: the host thread records ahead only as far as the
// bound on frames in flight (2 a worker), then waits in the clear that begins the next frame.
TEST_F(BoardTest, FramesInFlightAreBounded)
{
    std::atomic<bool> release{false};
    std::atomic<int> presented{0};
    struct Hold {
        std::atomic<bool>* release;
        std::atomic<int>* presented;
    } hold = {&release, &presented};
    vboardSetWorkers(2);
    vboardSetPresenter(
        [](void* user, const uint16_t*, uint32_t) {
            Hold* h = static_cast<Hold*>(user);
            while (!h->release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            h->presented->fetch_add(1);
        },
        &hold);
    setModuleState();
    std::atomic<int> swapped{0};
    std::thread host([&swapped] {
        for (int n = 0; n < 12; n++) {
            grBufferClear(0, 0xFF, 0);
            drawTriangles(n, 3);
            grBufferSwap(0);
            swapped++;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(swapped.load(), 4) << "2 workers: 4 frames in flight, the fifth clear waits";
    EXPECT_EQ(presented.load(), 0);
    release = true;
    host.join();
    vboardFinish();
    EXPECT_EQ(presented.load(), 12);
    vboardSetWorkers(0);
    vboardSetPresenter(nullptr, nullptr);
}

// grGlideShutdown from the control window comes after the frames already swapped: each of them
// is presented before it returns.
TEST_F(BoardTest, ShutdownWaitsForTheFramesSwapped)
{
    std::atomic<int> presented{0};
    vboardSetWorkers(3);
    vboardSetPresenter(
        [](void* user, const uint16_t*, uint32_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            static_cast<std::atomic<int>*>(user)->fetch_add(1);
        },
        &presented);
    setModuleState();
    for (int n = 0; n < 9; n++) {
        grBufferClear(0, 0xFF, 0);
        drawTriangles(n, 3);
        grBufferSwap(0);
    }
    EXPECT_LT(presented.load(), 9) << "the swaps returned before their frames were presented";
    grGlideShutdown();
    EXPECT_EQ(presented.load(), 9);
    EXPECT_EQ(vboardDisplayOpen(), 0);
    vboardSetWorkers(0);
    vboardSetPresenter(nullptr, nullptr);
}

// The real module on 1 and 6 workers: every one of its frames is the serial board's.
TEST(ModuleFramesInParallel, AreTheSerialFrames)
{
    std::vector<uint64_t> hashes[3];
    const int workers[3] = {0, 1, 6};
    for (int r = 0; r < 3; r++) {
        Presented log;
        vboardSetWorkers(workers[r]);
        vboardSetPresenter(present, &log);
        ModuleDriver driver;
        std::string problem = startModule(&driver);
        if (!problem.empty()) {
            vboardSetWorkers(0);
            vboardSetPresenter(nullptr, nullptr);
            FAIL() << problem << " (" << workers[r] << " workers)";
        }
        for (int n = 0; n < 120; n++) renderModuleFrame(&driver);
        stopModule(&driver); // its grGlideShutdown waits for the frames swapped
        EXPECT_EQ(log.numbers.size(), 120u) << workers[r] << " workers";
        hashes[r] = log.hashes;
        vboardSetWorkers(0);
        vboardSetPresenter(nullptr, nullptr);
    }
    EXPECT_EQ(hashes[1], hashes[0]);
    EXPECT_EQ(hashes[2], hashes[0]);
}
