// Per-thread message queues: posting, the quit flag, getting and peeking in Win32's order, sent
// messages across threads, and dispatching.
//
// A thread takes, in this order: messages other threads sent it (run at once, whatever the
// filter), its posted messages (injected input among them, in the order it came), WM_QUIT once
// PostQuitMessage set the flag and no matching posted message is left (whatever the filter), then
// a synthesized WM_PAINT for a window that needs painting.
#include <condition_variable>
#include <deque>

#include "window_manager_internal.h"

namespace {

struct MessageQueue;

// A call another thread wants made on this one: a SendMessageA, a SetWindowPos, a user's drag.
struct SentWork {
    std::function<LRESULT()> work;
    LRESULT result = 0;
    bool done = false;
    bool async = false;                  // nobody waits: the receiver deletes it
    MessageQueue* senderQueue = nullptr; // woken when done
};

struct MessageQueue {
    std::deque<MSG> posted;
    bool quitPending = false;
    int quitCode = 0;
    std::deque<SentWork*> sent;
    std::condition_variable wake;
};

using QueueTable = std::map<DWORD, std::unique_ptr<MessageQueue>>;

QueueTable& queueTable() {
    static QueueTable* table = new QueueTable;  // never destroyed: threads outlive statics
    return *table;
}

MessageQueue* findQueue(DWORD threadId) {
    auto found = queueTable().find(threadId);
    return found == queueTable().end() ? nullptr : found->second.get();
}

// When a thread with a queue ends, its windows go (without messages, since its procedures may
// no longer be callable), waiting senders get 0, and its queue is dropped.
struct ThreadExit {
    DWORD threadId = 0;
    ~ThreadExit() {
        if (!threadId) return;
        WmLock lock(wmMutex());
        MessageQueue* queue = findQueue(threadId);
        if (!queue) return;
        for (SentWork* sent : queue->sent) {
            if (sent->async) {
                delete sent;
            } else {
                sent->done = true;
                sent->senderQueue->wake.notify_all();
            }
        }
        std::vector<HWND> dropped = dropThreadWindows(threadId);
        queueTable().erase(threadId);
        lock.unlock();
        for (HWND window : dropped) notifyObserver(window, W32SIM_WINDOW_DESTROYED);
    }
};
thread_local ThreadExit threadExit;

MessageQueue& ownQueueLocked() {
    ensureQueueLocked();
    return *findQueue(currentThreadId());
}

// Lock held: run the oldest call sent to this thread, with the lock dropped meanwhile.
void serveOneSent(WmLock& lock, MessageQueue& queue) {
    SentWork* sent = queue.sent.front();
    queue.sent.pop_front();
    lock.unlock();
    LRESULT result = sent->work();
    lock.lock();
    if (sent->async) {
        delete sent;
        return;
    }
    sent->result = result;
    sent->done = true;
    sent->senderQueue->wake.notify_all();
}

bool passesWindowFilter(HWND messageWindow, HWND filter) {
    if (!filter) return true;
    if (filter == reinterpret_cast<HWND>(-1)) return messageWindow == nullptr;  // thread messages
    return messageWindow && isSameOrChild(filter, messageWindow);
}

bool passesRange(UINT message, UINT first, UINT last) {
    if (first == 0 && last == 0) return true;
    return first <= message && message <= last;
}

bool validFilter(HWND filter) {
    return !filter || filter == reinterpret_cast<HWND>(-1) || findWindow(filter);
}

enum class Taken { message, quit, nothing, badFilter };

// The heart of GetMessageA and PeekMessageA.
Taken takeMessage(MSG* out, HWND filter, UINT first, UINT last, bool remove, bool wait) {
    WmLock lock(wmMutex());
    MessageQueue& queue = ownQueueLocked();
    for (;;) {
        if (!validFilter(filter)) return Taken::badFilter;
        if (!queue.sent.empty()) {
            serveOneSent(lock, queue);
            continue;
        }
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            if (!passesWindowFilter(it->hwnd, filter) || !passesRange(it->message, first, last)) continue;
            *out = *it;
            if (remove) queue.posted.erase(it);
            return out->message == WM_QUIT ? Taken::quit : Taken::message;
        }
        if (queue.quitPending) {
            *out = MSG{nullptr, WM_QUIT, WPARAM(queue.quitCode), 0, 0, {0, 0}};
            stampMessage(*out);
            if (remove) queue.quitPending = false;
            return Taken::quit;
        }
        if (passesRange(WM_PAINT, first, last)) {
            if (HWND window = windowToPaint(currentThreadId(), filter)) {
                *out = MSG{window, WM_PAINT, 0, 0, 0, {0, 0}};
                stampMessage(*out);
                return Taken::message;
            }
        }
        if (!wait) return Taken::nothing;
        queue.wake.wait(lock);
    }
}

}  // namespace

void ensureQueueLocked() {
    DWORD me = currentThreadId();
    if (findQueue(me)) return;
    queueTable().emplace(me, std::make_unique<MessageQueue>());
    threadExit.threadId = me;
}

bool postLocked(DWORD threadId, const MSG& message) {
    MessageQueue* queue = findQueue(threadId);
    if (!queue) return false;
    queue->posted.push_back(message);
    queue->wake.notify_all();
    return true;
}

void purgeWindowMessagesLocked(HWND window) {
    for (auto& [threadId, queue] : queueTable()) {
        auto& posted = queue->posted;
        for (auto it = posted.begin(); it != posted.end();)
            it = it->hwnd == window ? posted.erase(it) : it + 1;
    }
}

void wakeThreadLocked(DWORD threadId) {
    if (MessageQueue* queue = findQueue(threadId)) queue->wake.notify_all();
}

void stampMessage(MSG& message) {
    message.time = GetTickCount();
    message.pt = cursorPosition();
}

LRESULT callProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WmLock lock(wmMutex());
    Window* found = findWindow(window);
    if (!found) return 0;
    WNDPROC procedure = found->proc;
    lock.unlock();
    if (!procedure) return DefWindowProcA(window, message, wParam, lParam);
    return procedure(window, message, wParam, lParam);
}

LRESULT runOnThread(DWORD threadId, std::function<LRESULT()> work, bool wait) {
    WmLock lock(wmMutex());
    MessageQueue& mine = ownQueueLocked();
    MessageQueue* target = findQueue(threadId);
    if (!target) return 0;
    if (!wait) {
        SentWork* sent = new SentWork;
        sent->work = std::move(work);
        sent->async = true;
        target->sent.push_back(sent);
        target->wake.notify_all();
        return 0;
    }
    SentWork sent;
    sent.work = std::move(work);
    sent.senderQueue = &mine;
    target->sent.push_back(&sent);
    target->wake.notify_all();
    // While it waits, the sender serves what is sent to it: two threads sending to each other
    // do not deadlock, as in Win32.
    while (!sent.done) {
        if (!mine.sent.empty()) serveOneSent(lock, mine);
        else mine.wake.wait(lock);
    }
    return sent.result;
}

extern "C" BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WmLock lock(wmMutex());
    MSG message = {hWnd, Msg, wParam, lParam, 0, {0, 0}};
    stampMessage(message);
    if (!hWnd) {  // a thread message for the caller
        ensureQueueLocked();
        return postLocked(currentThreadId(), message);
    }
    Window* window = findWindowOrFail(hWnd);
    if (!window) return FALSE;
    return postLocked(window->threadId, message);
}

extern "C" BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WmLock lock(wmMutex());
    MSG message = {nullptr, Msg, wParam, lParam, 0, {0, 0}};
    stampMessage(message);
    if (!postLocked(idThread, message)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

extern "C" void WINAPI PostQuitMessage(int nExitCode) {
    WmLock lock(wmMutex());
    MessageQueue& queue = ownQueueLocked();
    queue.quitPending = true;
    queue.quitCode = nExitCode;
    queue.wake.notify_all();
}

extern "C" BOOL WINAPI GetMessageA(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    switch (takeMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true)) {
    case Taken::message: return TRUE;
    case Taken::quit: return FALSE;
    default: SetLastError(ERROR_INVALID_WINDOW_HANDLE); return -1;
    }
}

extern "C" BOOL WINAPI PeekMessageA(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                    UINT wRemoveMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (takeMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false)) {
    case Taken::message:
    case Taken::quit: return TRUE;
    case Taken::nothing: return FALSE;
    default: SetLastError(ERROR_INVALID_WINDOW_HANDLE); return FALSE;
    }
}

// On the window's thread, a direct call. To another thread's window, the call waits until that
// thread next gets or peeks a message (or sends one itself) and runs it there; the caller
// serves messages sent to it meanwhile. A thread that never takes messages never answers.
extern "C" LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return 0;
    DWORD owner = window->threadId;
    lock.unlock();
    if (owner == currentThreadId()) return callProcedure(hWnd, Msg, wParam, lParam);
    return runOnThread(owner, [=] { return callProcedure(hWnd, Msg, wParam, lParam); }, true);
}

extern "C" LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg || !lpMsg->hwnd) return 0;  // a thread message has no procedure to go to
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(lpMsg->hwnd);
    if (!window) return 0;
    if (window->threadId != currentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    lock.unlock();
    return callProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

extern "C" LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                          LPARAM lParam) {
    if (!lpPrevWndFunc) return 0;
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

extern "C" int w32simQueueLength(void) {
    WmLock lock(wmMutex());
    MessageQueue* queue = findQueue(currentThreadId());
    if (!queue) return 0;
    return int(queue->posted.size()) + (queue->quitPending ? 1 : 0);
}
