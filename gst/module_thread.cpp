// The module's own thread: one request at a time from the element, answered on this thread.
#include "module_thread.h"

#include "host_status.h"
#include "vboard.h"

static void closeRun(ModuleThread* thread)
{
    runClose(thread->run);
    thread->run = nullptr;
}

static int openRun(ModuleThread* thread)
{
    closeRun(thread);
    RunConfig config{};
    config.fed = true;
    config.fedRate = WORK_RATE;
    config.fedChannels = thread->channelCount;
    config.modulePath = thread->modulePath;
    config.frameLimit = -1;
    vboardSetFastPath(thread->fastPath);
    int status = runOpen(&thread->run, &config);
    if (status == HOST_OK) status = runStart(thread->run);
    if (status != HOST_OK) closeRun(thread);
    return status;
}

// Gives the run the pending sound up to sample `end` (exclusive), or all there is.
static void feedTo(Run* run, ModuleDraw* draw, int64_t end)
{
    int64_t wanted = end - run->history.filled;
    int64_t left = draw->pendingFrames - draw->consumed;
    int64_t frames = wanted < left ? wanted : left;
    if (frames <= 0) return;
    runFeed(run, draw->pending + draw->consumed * run->channelCount, int(frames));
    draw->consumed += frames;
}

static int drawDue(ModuleThread* thread)
{
    ModuleDraw* draw = thread->draw;
    Run* run = thread->run;
    draw->consumed = 0;
    while (runGoing(run)) {
        int64_t instant = runFrameInstant(run->next, run->rate);
        if (instant > draw->position) break;
        // The frame's window reaches half a window past its instant; a frame waits for that
        // sound rather than be analysed against silence that is not in the song.
        int64_t windowEnd = instant + SPECTRUM_WINDOW / 2;
        int64_t received = run->history.filled + draw->pendingFrames - draw->consumed;
        if (windowEnd > received && !draw->draining) break;
        feedTo(run, draw, windowEnd);
        RunFrame frame;
        int status = runStepFrame(run, &frame);
        if (status != HOST_OK) return status;
    }
    // A run the module ended takes no more sound: what arrives is let go, and its last
    // picture stays.
    if (!runGoing(run)) draw->consumed = draw->pendingFrames;
    draw->picture = run->picture;
    return HOST_OK;
}

static void answer(ModuleThread* thread)
{
    switch (thread->request) {
    case MODULE_OPEN: thread->status = openRun(thread); break;
    case MODULE_DRAW: thread->status = thread->run ? drawDue(thread) : HOST_MODULE; break;
    case MODULE_CLOSE:
    case MODULE_QUIT: closeRun(thread); thread->status = HOST_OK; break;
    case MODULE_IDLE: break;
    }
}

static void serve(ModuleThread* thread)
{
    std::unique_lock<std::mutex> hold(thread->lock);
    for (;;) {
        thread->changed.wait(hold, [thread] { return thread->request != MODULE_IDLE; });
        ModuleRequest request = thread->request;
        // The caller waits for the answer, so the request's fields are this thread's until then.
        hold.unlock();
        answer(thread);
        hold.lock();
        thread->request = MODULE_IDLE;
        thread->changed.notify_all();
        if (request == MODULE_QUIT) return;
    }
}

static int ask(ModuleThread* thread, ModuleRequest request)
{
    std::unique_lock<std::mutex> hold(thread->lock);
    thread->request = request;
    thread->changed.notify_all();
    thread->changed.wait(hold, [thread] { return thread->request == MODULE_IDLE; });
    return thread->status;
}

void moduleThreadStart(ModuleThread* thread)
{
    thread->request = MODULE_IDLE;
    thread->run = nullptr;
    thread->thread = std::thread(serve, thread);
}

void moduleThreadStop(ModuleThread* thread)
{
    if (!thread->thread.joinable()) return;
    ask(thread, MODULE_QUIT);
    thread->thread.join();
}

int moduleThreadOpen(ModuleThread* thread, const char* modulePath, int channelCount, int fastPath)
{
    thread->modulePath = modulePath;
    thread->channelCount = channelCount;
    thread->fastPath = fastPath;
    return ask(thread, MODULE_OPEN);
}

int moduleThreadDraw(ModuleThread* thread, ModuleDraw* draw)
{
    thread->draw = draw;
    return ask(thread, MODULE_DRAW);
}

void moduleThreadClose(ModuleThread* thread)
{
    ask(thread, MODULE_CLOSE);
}
