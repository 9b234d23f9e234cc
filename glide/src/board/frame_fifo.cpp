// The board's command FIFO: between a clear that fills the screen and the swap the module's
// calls only draw, so such a frame is recorded on the host thread and drawn whole, which lets
// the drawing skip what later writes cover (overdraw.cpp). The serial board draws it at the
// swap; the frame-parallel board hands it to a worker, and frames reach the host in swap order,
// with a bound on those in flight. Whatever depends on earlier pixels waits for the frames
// before it, as a real board's command FIFO does.
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "board_state.h"
#include "vboard.h"

constexpr int screenPixels = screenWidth * screenHeight;

// A frame and the buffers a worker draws it into. Once presented, the slot stays taken while it
// holds what the board's front buffer, back buffer or alpha planes would hold.
struct FrameSlot {
    std::vector<FrameCommand> commands;
    std::vector<BoardRegs> states;
    bool clearsAux;    // its first command fills the alpha planes
    uint32_t number;   // the swap's number, as the presenter gets it
    uint64_t sequence; // the order of its swap among all swapped frames
    bool inFlight;     // swapped and not yet presented
    bool drawn;        // a worker has drawn and finished it; it waits for its turn to be presented
    int references;    // from the history below
    uint16_t colour[screenPixels];
    uint16_t aux[screenPixels];
};

// Where the pictures are that serial drawing would have left in the board's buffers: a slot's
// buffers, or the board's own (slot null).
struct History {
    const uint16_t* front;
    FrameSlot* frontSlot;
    const uint16_t* back;
    FrameSlot* backSlot;
    const uint16_t* aux;
    FrameSlot* auxSlot;
};

struct Fifo {
    std::mutex lock;
    std::condition_variable work;     // a frame swapped, or stop: for the workers
    std::condition_variable presented; // a frame presented: for the host thread
    std::vector<std::thread> workers;
    std::vector<FrameSlot*> slots;
    std::deque<FrameSlot*> queue;   // swapped, waiting for a worker
    std::deque<FrameSlot*> swapped; // in flight, in swap order: the front is the next to present
    int maxInFlight;
    int inFlight;
    uint64_t nextSequence;        // of the next swap
    uint64_t nextToPresent;       // sequence whose turn it is
    bool presenting;              // a worker is handing drawn frames to the presenter
    bool stopping;
    History history;
    FrameSlot* recording;         // the frame being recorded; host thread only
};

static Fifo fifo;

bool framesParallel() { return !fifo.workers.empty(); }

static void pointHistoryAtBoard()
{
    fifo.history = History{boardBuffer(0), nullptr, boardBuffer(1), nullptr, boardBuffer(2), nullptr};
}

static void release(FrameSlot* slot)
{
    if (slot != nullptr) slot->references--;
}

// In swap order, under the lock: the slot's picture becomes the front buffer, the old front
// the back buffer, and its alpha planes the board's if it filled them.
static void recordPresented(FrameSlot* slot)
{
    History& h = fifo.history;
    release(h.backSlot);
    h.back = h.front;
    h.backSlot = h.frontSlot;
    h.front = slot->colour;
    h.frontSlot = slot;
    slot->references++;
    if (slot->clearsAux) {
        release(h.auxSlot);
        h.aux = slot->aux;
        h.auxSlot = slot;
        slot->references++;
    }
}

static void drawRecorded(DrawTarget& target, const FrameSlot& slot)
{
    drawFrameCommands(target, slot.commands.data(), slot.commands.size(), slot.states.data());
}

// Under the lock, by the one worker presenting: every frame at the front of the swap order that
// has been drawn is handed to the presenter, outside the lock, so that the presenter is called in
// swap order and never by two threads at once, while the other workers go on drawing.
static void presentDrawnFrames(std::unique_lock<std::mutex>& hold)
{
    fifo.presenting = true;
    while (!fifo.swapped.empty() && fifo.swapped.front()->drawn) {
        FrameSlot* slot = fifo.swapped.front();
        hold.unlock();
        presentFrame(slot->colour, slot->number);
        hold.lock();
        fifo.swapped.pop_front();
        recordPresented(slot);
        slot->drawn = false;
        slot->inFlight = false;
        fifo.inFlight--;
        fifo.nextToPresent++;
        fifo.presented.notify_all();
    }
    fifo.presenting = false;
}

static void runWorker()
{
    DrawTarget target = {nullptr, nullptr, nullptr, {}, newFastSpanCache(), 0, nullptr};
    std::unique_lock<std::mutex> hold(fifo.lock);
    for (;;) {
        fifo.work.wait(hold, [] { return fifo.stopping || !fifo.queue.empty(); });
        if (fifo.queue.empty()) break; // stopping, nothing left
        FrameSlot* slot = fifo.queue.front();
        fifo.queue.pop_front();
        hold.unlock();
        target.colour = slot->colour;
        target.aux = slot->aux;
        drawRecorded(target, *slot);
        flushCounters(target);
        finishFrame(slot->colour, slot->number);
        hold.lock();
        // A frame drawn ahead of its turn waits in the swap order; the worker does not.
        slot->drawn = true;
        if (!fifo.presenting) presentDrawnFrames(hold);
    }
    hold.unlock();
    freeFastSpanCache(target.fast);
    freeFrameSpans(target.spans);
}

void waitForFrames()
{
    if (!framesParallel()) return;
    std::unique_lock<std::mutex> hold(fifo.lock);
    fifo.presented.wait(hold, [] { return fifo.nextToPresent == fifo.nextSequence; });
}

// With every frame presented: the board's own buffers are given the pictures serial drawing
// would have left there, and the slots are let go.
static void copyHistoryToBoard()
{
    std::lock_guard<std::mutex> hold(fifo.lock);
    History& h = fifo.history;
    if (h.front == boardBuffer(1)) flipBoardBuffers(); // already there, as the other buffer
    uint16_t* front = boardBuffer(0);
    uint16_t* back = boardBuffer(1);
    // The back first: its picture may be the one in the board's front buffer.
    if (h.back != back) memcpy(back, h.back, sizeof(uint16_t) * screenPixels);
    if (h.front != front) memcpy(front, h.front, sizeof(uint16_t) * screenPixels);
    if (h.aux != boardBuffer(2)) memcpy(boardBuffer(2), h.aux, sizeof(uint16_t) * screenPixels);
    release(h.frontSlot);
    release(h.backSlot);
    release(h.auxSlot);
    pointHistoryAtBoard();
}

void syncFramesToHost()
{
    drawUnseenFrames();
    if (framesParallel()) {
        waitForFrames();
        copyHistoryToBoard();
    }
    FrameSlot* slot = fifo.recording;
    if (slot == nullptr) return;
    // The frame's commands so far are drawn here, before whatever made the host wait.
    fifo.recording = nullptr;
    DrawTarget& target = hostTarget();
    drawRecorded(target, *slot);
    flushCounters(target);
    hostTarget(); // back to the host's own state
}

const uint16_t* frontPixels() { return framesParallel() ? fifo.history.front : boardFrontBuffer(); }

void resetFrameHistory()
{
    if (!framesParallel()) return;
    std::lock_guard<std::mutex> hold(fifo.lock);
    release(fifo.history.frontSlot);
    release(fifo.history.backSlot);
    release(fifo.history.auxSlot);
    pointHistoryAtBoard();
}

// A slot to record into, once fewer than maxInFlight frames are in flight: the bound on how
// far the host thread runs ahead of the workers.
static FrameSlot* takeFreeSlot()
{
    std::unique_lock<std::mutex> hold(fifo.lock);
    FrameSlot* found = nullptr;
    fifo.presented.wait(hold, [&found] {
        if (fifo.inFlight >= fifo.maxInFlight) return false;
        for (FrameSlot* s : fifo.slots)
            if (!s->inFlight && s->references == 0) {
                found = s;
                return true;
            }
        return false;
    });
    return found;
}

static uint32_t stateIndex(FrameSlot& slot)
{
    if (slot.states.empty() || memcmp(&slot.states.back(), &regs, sizeof regs) != 0) slot.states.push_back(regs);
    return (uint32_t)(slot.states.size() - 1);
}

// A free slot; its buffers are left as they are until a frame is drawn into them.
static FrameSlot* newFrameSlot()
{
    FrameSlot* s = new FrameSlot;
    s->clearsAux = false;
    s->number = 0;
    s->sequence = 0;
    s->inFlight = false;
    s->drawn = false;
    s->references = 0;
    return s;
}

// Frames swapped while drawing is discarded (vboardDiscardDrawing) on the serial board: the
// recorded frame each of the board's buffers would hold, null where the board's own buffer
// holds its picture. Every such frame began with a clear that fills the colour buffer (and the
// alpha planes, if it writes them), so its commands alone make the picture; they are drawn only
// when something needs that picture.
struct UnseenFrames {
    bool discarding;
    FrameSlot* front;
    FrameSlot* back;
    FrameSlot* aux;
};

static UnseenFrames unseen;

// The serial board's recordings: a frame is drawn on the host thread at the swap, straight into
// the board's back buffer, so the slots' own buffers stay untouched. Up to three are kept for
// the frames swapped unseen, and one records.
static FrameSlot* serialSlot()
{
    static FrameSlot* slots[4] = {newFrameSlot(), newFrameSlot(), newFrameSlot(), newFrameSlot()};
    for (FrameSlot* slot : slots)
        if (slot != unseen.front && slot != unseen.back && slot != unseen.aux) return slot;
    return slots[0]; // not reached: at most three are kept
}

// The frame's commands drawn into `colour` and `aux`, with the host thread's span caches.
static void drawUnseenFrame(const FrameSlot& slot, uint16_t* colour, uint16_t* aux)
{
    DrawTarget& target = hostTarget();
    target.colour = colour;
    target.aux = aux;
    drawRecorded(target, slot);
    flushCounters(target);
    hostTarget(); // back to the board's own buffers
}

void drawUnseenFrames()
{
    FrameSlot* aux = unseen.aux;
    if (unseen.front == nullptr && unseen.back == nullptr && aux == nullptr) return;
    // A frame draws its alpha planes into the board's only when they are the ones the board
    // would hold; otherwise into its own slot, as it does its colour when no buffer shows it.
    if (aux != nullptr && aux != unseen.front && aux != unseen.back) drawUnseenFrame(*aux, aux->colour, boardBuffer(2));
    if (unseen.back != nullptr)
        drawUnseenFrame(*unseen.back, boardBuffer(1), unseen.back == aux ? boardBuffer(2) : unseen.back->aux);
    if (unseen.front != nullptr)
        drawUnseenFrame(*unseen.front, boardBuffer(0), unseen.front == aux ? boardBuffer(2) : unseen.front->aux);
    unseen.front = unseen.back = unseen.aux = nullptr;
}

// Whether a swapped frame may go undrawn: one the serial board recorded while discarding, whose
// alpha-plane writes (if any) follow a clear that filled them, so that its commands alone give
// every plane it touches.
static bool swapUnseen(const FrameSlot& slot)
{
    if (!unseen.discarding || framesParallel()) return false;
    if (slot.clearsAux) return true;
    for (const FrameCommand& c : slot.commands)
        if (alphaPlanesWritten(slot.states[c.state])) return false;
    return true;
}

extern "C" void vboardDiscardDrawing(int on)
{
    if (!on) drawUnseenFrames(); // the buffers as drawing every frame leaves them
    unseen.discarding = on != 0;
}

extern "C" int vboardDrawingDiscarded(void) { return unseen.discarding ? 1 : 0; }

bool recordClear(uint32_t argb, GrAlpha_t alpha)
{
    if (fifo.recording == nullptr) {
        // Only a clear that fills the colour buffer starts a frame free of earlier pixels.
        if (!regs.rgbWrite) {
            syncFramesToHost();
            return false;
        }
        FrameSlot* slot = framesParallel() ? takeFreeSlot() : serialSlot();
        slot->commands.clear();
        slot->states.clear();
        slot->clearsAux = alphaPlanesWritten(regs);
        fifo.recording = slot;
    }
    FrameCommand c = {};
    c.isClear = true;
    c.state = stateIndex(*fifo.recording);
    c.argb = argb;
    c.alpha = alpha;
    fifo.recording->commands.push_back(c);
    return true;
}

bool recordTriangle(const GrVertex* a, const GrVertex* b, const GrVertex* c)
{
    // Drawing on earlier pixels: before any clear, or into alpha planes the clear left alone.
    if (fifo.recording == nullptr || (alphaPlanesWritten(regs) && !fifo.recording->clearsAux)) {
        syncFramesToHost();
        return false;
    }
    uint32_t state = stateIndex(*fifo.recording);
    // Every field given, so the command is copied in and never zeroed first: a frame records
    // hundreds, and a snapshot's frames before its own are recorded and seldom drawn.
    fifo.recording->commands.push_back(FrameCommand{false, state, 0, 0, {*a, *b, *c}});
    return true;
}

void swapFrame()
{
    FrameSlot* slot = fifo.recording;
    if (slot != nullptr && swapUnseen(*slot)) {
        // Shown to nobody: the buffers swap roles, and the frame is drawn if its picture is
        // ever needed.
        fifo.recording = nullptr;
        unseen.back = unseen.front;
        unseen.front = slot;
        if (slot->clearsAux) unseen.aux = slot;
        flipBoardBuffers();
        countSwap();
        return;
    }
    if (slot == nullptr || !framesParallel()) {
        // Serial (its recording drawn now), or a frame the host thread drew (or nothing at all:
        // the back buffer is shown).
        syncFramesToHost();
        presentHostFrame();
        resetFrameHistory();
        return;
    }
    fifo.recording = nullptr;
    slot->number = countSwap();
    {
        std::lock_guard<std::mutex> hold(fifo.lock);
        slot->sequence = fifo.nextSequence++;
        slot->inFlight = true;
        fifo.inFlight++;
        fifo.queue.push_back(slot);
        fifo.swapped.push_back(slot);
    }
    fifo.work.notify_one();
}

static void stopWorkers()
{
    {
        std::lock_guard<std::mutex> hold(fifo.lock);
        fifo.stopping = true;
    }
    fifo.work.notify_all();
    for (std::thread& t : fifo.workers) t.join();
    fifo.workers.clear();
    for (FrameSlot* s : fifo.slots) delete s;
    fifo.slots.clear();
    fifo.stopping = false;
}

extern "C" void vboardSetWorkers(int count)
{
    if (count < 0) count = 0;
    if (count > VBOARD_MAX_WORKERS) count = VBOARD_MAX_WORKERS;
    if ((int)fifo.workers.size() == count) return;
    syncFramesToHost(); // the board's buffers as serial drawing leaves them
    stopWorkers();
    if (count == 0) return;
    fifo.maxInFlight = 2 * count;
    // The frames in flight, the one being recorded and up to three the history holds.
    for (int i = 0; i < fifo.maxInFlight + 4; i++) {
        fifo.slots.push_back(newFrameSlot());
    }
    fifo.inFlight = 0;
    fifo.nextSequence = 0;
    fifo.nextToPresent = 0;
    fifo.presenting = false;
    fifo.swapped.clear();
    fifo.recording = nullptr;
    pointHistoryAtBoard();
    for (int i = 0; i < count; i++) fifo.workers.emplace_back(runWorker);
}

extern "C" void vboardFinish(void) { waitForFrames(); }

// Workers still running when the library goes away: on Linux they finish the frames swapped
// and stop. On Windows the process has already ended them when a DLL's destructors run, and a
// join there would wait forever under the loader lock; a host ends them with vboardSetWorkers(0).
static struct WorkersAtExit {
    ~WorkersAtExit()
    {
#ifdef _WIN32
        for (std::thread& t : fifo.workers) t.detach();
        fifo.workers.clear();
#else
        stopWorkers();
#endif
    }
} workersAtExit;
