// The recording window procedure and the sequence check.
#include "recorder.h"

#include <map>
#include <mutex>
#include <sstream>

namespace {

// One process-wide Recorder gathers the messages reaching recordingProc and holds the handlers and
// fixed answers that tests set per message. SetUp registers the window class and empties the
// tables; a test creates windows, acts, collects the rows with takeSeen and compares them through
// matchesSequence; TearDown destroys what is left and checks that nothing lingers. A mutex guards
// the shared tables because windows may belong to different threads.
struct Recorder {
    std::mutex lock;
    std::vector<Seen> seen;
    std::map<UINT, LRESULT> answers;
    std::map<UINT, MessageHandler> handlers;
};

// The function-local static is built on first use, and C++ makes that initialization thread-safe.
Recorder& recorder() {
    static Recorder instance;
    return instance;
}

struct MessageNameRow {
    UINT message;
    const char* name;
};

constexpr MessageNameRow messageNames[] = {
    {WM_CREATE, "WM_CREATE"}, {WM_DESTROY, "WM_DESTROY"}, {WM_MOVE, "WM_MOVE"}, {WM_SIZE, "WM_SIZE"},
    {WM_PAINT, "WM_PAINT"}, {WM_CLOSE, "WM_CLOSE"}, {WM_QUIT, "WM_QUIT"}, {WM_ERASEBKGND, "WM_ERASEBKGND"},
    {WM_SHOWWINDOW, "WM_SHOWWINDOW"}, {WM_WINDOWPOSCHANGING, "WM_WINDOWPOSCHANGING"},
    {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"}, {WM_NCCREATE, "WM_NCCREATE"},
    {WM_NCDESTROY, "WM_NCDESTROY"}, {WM_KEYDOWN, "WM_KEYDOWN"}, {WM_KEYUP, "WM_KEYUP"}, {WM_CHAR, "WM_CHAR"},
    {WM_SYSKEYDOWN, "WM_SYSKEYDOWN"}, {WM_SYSKEYUP, "WM_SYSKEYUP"}, {WM_SYSCHAR, "WM_SYSCHAR"},
    {WM_SYSCOMMAND, "WM_SYSCOMMAND"}, {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"}, {WM_LBUTTONUP, "WM_LBUTTONUP"},
};

std::string describe(int window, UINT message, uint64_t wParam, uint64_t lParam) {
    std::ostringstream text;
    text << "  window " << window << ": " << messageName(message);
    text << std::hex;
    // A value equal to anyValue is left out, so the expected list shows only what is checked.
    if (wParam != anyValue) text << " wParam 0x" << wParam;
    if (lParam != anyValue) text << " lParam 0x" << lParam;
    return text.str();
}

// A handle outside the list gives -1, which no step with a real index matches, so a message to an
// unexpected window fails the comparison.
int indexOf(const std::vector<HWND>& windows, HWND window) {
    for (size_t i = 0; i < windows.size(); i++)
        if (windows[i] == window) return int(i);
    return -1;
}

}  // namespace

const char* messageName(UINT message) {
    for (const MessageNameRow& row : messageNames)
        if (row.message == message) return row.name;
    // The buffer is per thread and reused: the text, such as 0x0405 for WM_USER + 5, lasts until
    // this thread asks for another unnamed message.
    static thread_local char unknown[16];
    snprintf(unknown, sizeof unknown, "0x%04x", message);
    return unknown;
}

LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Seen row = {window, message, wParam, lParam, {0, 0, 0, 0}};
    // Read before the message is handled, so the row keeps the rectangle as it was on arrival even
    // if handling moves or destroys the window.
    GetWindowRect(window, &row.rect);
    MessageHandler handler = nullptr;
    bool answered = false;
    LRESULT answer = 0;
    {
        // Handler and answer are copied out under the lock and used after its release. Either a
        // handler or DefWindowProcA may send messages that re-enter this procedure, and std::mutex
        // is not recursive, so holding it would deadlock.
        std::lock_guard<std::mutex> lock(recorder().lock);
        recorder().seen.push_back(row);
        if (auto found = recorder().handlers.find(message); found != recorder().handlers.end()) handler = found->second;
        if (auto found = recorder().answers.find(message); found != recorder().answers.end()) {
            answered = true;
            answer = found->second;
        }
    }
    // A handler wins over a fixed answer when a test has set both for one message.
    if (handler) return handler(window, message, wParam, lParam);
    if (answered) return answer;
    return DefWindowProcA(window, message, wParam, lParam);
}

void answerWith(UINT message, LRESULT result) {
    std::lock_guard<std::mutex> lock(recorder().lock);
    // A second answer for the same message replaces the first; it lasts until the fixture clears
    // the table.
    recorder().answers[message] = result;
}

void handleWith(UINT message, MessageHandler handler) {
    std::lock_guard<std::mutex> lock(recorder().lock);
    recorder().handlers[message] = handler;
}

std::vector<Seen> takeSeen() {
    std::lock_guard<std::mutex> lock(recorder().lock);
    std::vector<Seen> seen;
    // The swap takes the rows and leaves the shared vector empty under one lock, so no message
    // recorded meanwhile is lost or taken twice.
    seen.swap(recorder().seen);
    return seen;
}

void forgetSeen() { takeSeen(); }

::testing::AssertionResult matchesSequence(const std::vector<Seen>& seen, const std::vector<Step>& expected,
                                           const std::vector<HWND>& windows) {
    // Lengths are compared first, so a missing or extra message is a mismatch and the loop never
    // indexes past expected.
    bool same = seen.size() == expected.size();
    for (size_t i = 0; same && i < seen.size(); i++) {
        const Step& step = expected[i];
        same = indexOf(windows, seen[i].window) == step.window && seen[i].message == step.message &&
               (step.wParam == anyValue || uint64_t(seen[i].wParam) == step.wParam) &&
               (step.lParam == anyValue || uint64_t(seen[i].lParam) == step.lParam);
    }
    if (same) return ::testing::AssertionSuccess();
    std::ostringstream text;
    text << "expected:\n";
    for (const Step& step : expected) text << describe(step.window, step.message, step.wParam, step.lParam) << "\n";
    text << "seen:\n";
    for (const Seen& row : seen)
        text << describe(indexOf(windows, row.window), row.message, uint64_t(row.wParam), uint64_t(row.lParam)) << "\n";
    return ::testing::AssertionFailure() << text.str();
}

void Win32Test::SetUp() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = recordingProc;
    windowClass.hInstance = testInstance;
    windowClass.lpszClassName = "W32Test";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    {
        std::lock_guard<std::mutex> lock(recorder().lock);
        recorder().answers.clear();
        recorder().handlers.clear();
        recorder().seen.clear();
    }
}

void Win32Test::TearDown() {
    {
        // Overrides go before the windows are destroyed, so destruction and the last pump run with
        // default handling.
        std::lock_guard<std::mutex> lock(recorder().lock);
        recorder().answers.clear();
        recorder().handlers.clear();
    }
    // Windows that the test destroyed already are skipped.
    for (HWND window : created)
        if (IsWindow(window)) DestroyWindow(window);
    // Whatever a paint or a destruction left queued goes, quit flag included.
    pumpMessages();
    // A class can be unregistered only when none of its windows exist, so this has to follow the
    // destruction above.
    EXPECT_EQ(UnregisterClassA("W32Test", testInstance), TRUE);
    EXPECT_EQ(w32simWindowCount(), 0);
    EXPECT_EQ(w32simClassCount(), 0);
    EXPECT_EQ(w32simQueueLength(), 0);
    // The destruction above was recorded too; those rows are dropped.
    forgetSeen();
}

HWND Win32Test::create(DWORD style, DWORD exStyle, HWND parent, int x, int y, int width, int height,
                       const char* title) {
    HWND window = CreateWindowExA(exStyle, "W32Test", title, style, x, y, width, height, parent, nullptr,
                                  testInstance, nullptr);
    // A failed creation is returned as null and not remembered, so callers check the handle
    // themselves.
    if (window) created.push_back(window);
    return window;
}
