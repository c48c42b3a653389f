/*
 * Sends one synthetic client message over a short-lived X connection of its own, leaving the
 * window's owner to act on it.
 */
#include "close_request.h"

#include <X11/Xlib.h>

namespace zembrok {

bool send_close_request(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(d, window, False, NoEventMask, &e);
    // Waits until the server has processed the request; true therefore means sent, not that the
    // window has closed.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

}  // namespace zembrok
