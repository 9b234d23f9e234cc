// Frames matched to the swaps they show, as the board presents them.
#include "picture_order.h"

#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "host_status.h"
#include "vboard.h"

struct FrameShown {
    int64_t frame;
    uint32_t swap;   // the board's swap count after the frame: the picture it shows
};

struct PictureOrder {
    std::mutex lock;
    PictureSink sink;
    void* user;
    std::deque<FrameShown> waiting;   // drawn, their swap not presented yet
    uint32_t presented;               // swaps presented so far
    uint32_t latestShown;             // the swap the newest frame drawn shows
    std::vector<uint16_t> last;       // swap `presented`'s picture, kept while a frame may still show it
    int status;
    bool presenting;
};

static void handOn(PictureOrder* order, int64_t frame, const uint16_t* picture)
{
    if (order->status == HOST_OK) order->status = order->sink(order->user, frame, picture);
}

// In swap order, one at a time. Every frame that shows an earlier swap is drawn by now (a swap
// is made in a later frame's drawing), so those go first, with the picture kept of the swap
// before; then those that show this one.
static void present(void* user, const uint16_t* pixels, uint32_t)
{
    PictureOrder* order = static_cast<PictureOrder*>(user);
    std::lock_guard<std::mutex> hold(order->lock);
    uint32_t swap = ++order->presented;
    while (!order->waiting.empty() && order->waiting.front().swap < swap) {
        handOn(order, order->waiting.front().frame, order->last.data());
        order->waiting.pop_front();
    }
    while (!order->waiting.empty() && order->waiting.front().swap == swap) {
        handOn(order, order->waiting.front().frame, pixels);
        order->waiting.pop_front();
    }
    // A frame drawn later may still show this swap unless one drawn already shows a later one.
    if (order->latestShown <= swap) order->last.assign(pixels, pixels + order->last.size());
}

int pictureOrderCreate(PictureOrder** out, PictureSink sink, void* user)
{
    PictureOrder* order = new (std::nothrow) PictureOrder{};
    *out = order;
    if (!order) {
        hostError("out of memory for the run");
        return HOST_NO_OUTPUT;
    }
    order->sink = sink;
    order->user = user;
    order->status = HOST_OK;
    order->presented = vboardSwapCount();
    order->latestShown = order->presented;
    order->last.assign(size_t(VBOARD_WIDTH) * VBOARD_HEIGHT, 0);
    vboardSetPresenter(present, order);
    order->presenting = true;
    return HOST_OK;
}

void pictureOrderFrameDrawn(PictureOrder* order, int64_t frame)
{
    uint32_t swap = vboardSwapCount();
    std::lock_guard<std::mutex> hold(order->lock);
    order->latestShown = swap;
    // Presented already (a worker was quick, or the frame swapped nothing): its picture is the
    // one kept, and every frame before it has been handed on.
    if (swap <= order->presented && order->waiting.empty()) handOn(order, frame, order->last.data());
    else order->waiting.push_back(FrameShown{frame, swap});
}

int pictureOrderStatus(PictureOrder* order)
{
    std::lock_guard<std::mutex> hold(order->lock);
    return order->status;
}

int pictureOrderFinish(PictureOrder* order)
{
    if (!order) return HOST_OK;
    if (order->presenting) {
        vboardFinish();
        vboardSetPresenter(nullptr, nullptr);
        order->presenting = false;
    }
    std::lock_guard<std::mutex> hold(order->lock);
    for (const FrameShown& shown : order->waiting) handOn(order, shown.frame, order->last.data());
    order->waiting.clear();
    return order->status;
}

void pictureOrderDestroy(PictureOrder* order)
{
    pictureOrderFinish(order);
    delete order;
}
