// Asks a top-level window to close the way a window manager's close button does: a
// WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. Kept apart from the tests because
// the Xlib headers define macros that clash with GoogleTest's.
#pragma once

#include <string>

namespace zembrok {

// False when the display cannot be opened.
bool send_close_request(const std::string& display, unsigned long window);

}  // namespace zembrok
