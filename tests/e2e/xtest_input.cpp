/*
 * Feeds made-up pointer, button and key events to an X server through XTEST and reads screen
 * pixels back. Each sender opens its own connection, lets Xlib queue the requests, and ends with
 * XSync, so the server has processed the events before the function returns and the connection
 * closes. The flood paces itself by the clock; its background form runs the same loop in a forked
 * child. The screen grab needs no XTEST and opens a plain connection.
 */
#include "xtest_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zembrok::e2e {

namespace {

// A connection that exists only for the XTEST requests; closed with its owner.
struct TestConnection {
    Display* display = nullptr;
    // Display ends up null both when the server cannot be opened and when it lacks XTEST, so
    // callers test one pointer for either failure.
    explicit TestConnection(const std::string& name) {
        display = XOpenDisplay(name.c_str());
        int event_base, error_base, major, minor;
        if (display != nullptr &&
            !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
            XCloseDisplay(display);
            display = nullptr;
        }
    }
    ~TestConnection() {
        if (display != nullptr) XCloseDisplay(display);
    }
    // A copy would close the same display a second time.
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;
};

// Uses _exit so that the forked child skips the exit handlers and stdio buffers it inherited from
// the test process.
int end_child_quietly(Display*) {
    _exit(0);
}

}  // namespace

long send_input_flood(const std::string& name, const std::vector<InputKind>& kinds,
                      int events_per_second, double seconds, int x, int y) {
    TestConnection connection(name);
    Display* display = connection.display;
    // An empty list would make the modulo below divide by zero, and a rate of zero or less would
    // never make an event due.
    if (display == nullptr || kinds.empty() || events_per_second <= 0) return -1;
    const KeyCode key = XKeysymToKeycode(display, XK_KP_Multiply);
    // Screen -1 means the one the pointer is on. Clicks and keys do not move the pointer, so it
    // has to be in place first.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    long sent = 0;
    size_t turn = 0;
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
        // Catch up with the rate, then let the server have the batch: about a millisecond's
        // worth at a time.
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Counted from the start, not from the last batch, so a sleep that runs long is made up:
        // at 2000 events per second, 10.5 ms make 21 due.
        const long due = static_cast<long>(elapsed * events_per_second);
        while (sent < due) {
            switch (kinds[turn % kinds.size()]) {
                case InputKind::motion:
                    // The low three bits of turn give the column and the next three the row: turn
                    // 10 lands on (x + 2, y + 1). Turns spent on other kinds count too, so a mixed
                    // flood skips positions.
                    XTestFakeMotionEvent(display, -1, x + static_cast<int>(turn & 7),
                                         y + static_cast<int>((turn >> 3) & 7), CurrentTime);
                    sent += 1;
                    break;
                case InputKind::click:
                    XTestFakeButtonEvent(display, 1, True, CurrentTime);
                    XTestFakeButtonEvent(display, 1, False, CurrentTime);
                    sent += 2;
                    break;
                case InputKind::key:
                    XTestFakeKeyEvent(display, key, True, CurrentTime);
                    XTestFakeKeyEvent(display, key, False, CurrentTime);
                    sent += 2;
                    break;
            }
            ++turn;
        }
        // XFlush sends without waiting for a reply; XSync here would tie the rate to the round
        // trip.
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XSync(display, False);
    return sent;
}

// The child's event count is dropped and its exit status is 0 either way. The caller owns the pid
// and has to reap it, by wait_exit or kill_process.
Process start_input_flood(const std::string& display, const std::vector<InputKind>& kinds,
                          int events_per_second, double seconds, int x, int y) {
    Process p;
    p.pid = fork();
    if (p.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        XSetIOErrorHandler(end_child_quietly);
        send_input_flood(display, kinds, events_per_second, seconds, x, y);
        // Returning instead would let the child run the rest of the test as a second copy.
        _exit(0);
    }
    return p;
}

bool send_key_at(const std::string& name, const std::string& keysym, int x, int y) {
    TestConnection connection(name);
    Display* display = connection.display;
    if (display == nullptr) return false;
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    // Requests on one connection are handled in order, so the pointer has arrived before the key
    // goes down.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
    return true;
}

bool send_key_presses(const std::string& name, const std::string& keysym, int count, int gap_ms,
                      const std::string& modifier) {
    TestConnection connection(name);
    Display* display = connection.display;
    if (display == nullptr) return false;
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    // X keycodes start at 8, so 0 can stand for no modifier.
    const KeyCode held =
        modifier.empty() ? 0 : XKeysymToKeycode(display, XStringToKeysym(modifier.c_str()));
    if (held != 0) XTestFakeKeyEvent(display, held, True, CurrentTime);
    for (int i = 0; i < count; ++i) {
        // The gap lies between presses only: three presses 50 ms apart take two sleeps, 100 ms.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        // Without the flush the presses would wait in Xlib's buffer and reach the server together,
        // gaps lost.
        XFlush(display);
    }
    // The server would otherwise keep the modifier down after this connection is gone.
    if (held != 0) XTestFakeKeyEvent(display, held, False, CurrentTime);
    XSync(display, False);
    return true;
}

bool grab_screen(const std::string& name, int x, int y, int width, int height,
                 std::vector<unsigned long>& pixels) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return false;
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    pixels.clear();
    if (image != nullptr) {
        // Row by row, so pixel (column, row) is at row * width + column: (1, 2) of a grab 4 wide
        // is element 9. The mask drops whatever lies above the 24 colour bits.
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    // The image is already freed here; only its pointer is compared.
    return image != nullptr;
}

}  // namespace zembrok::e2e
