// X input at the rate of a program, through the XTEST extension, for the whole-program tests.
// Kept apart from the tests because the Xlib headers define macros that clash with
// GoogleTest's.
#pragma once

#include <string>
#include <vector>

#include "xtest_support.h"

namespace zembrok::e2e {

enum class InputKind { motion, click, key };

// Sends events to the display at events_per_second for the given time, the kinds in turn: a
// motion is one event (the pointer moves over the 8 x 8 screen pixels from (x, y)), a click
// (button 1) or a key two, press and release. The key is the numeric pad's '*', which means
// nothing to the viewer. Returns the number of events sent, -1 when the display or its XTEST
// extension cannot be had.
long send_input_flood(const std::string& display, const std::vector<InputKind>& kinds,
                      int events_per_second, double seconds, int x, int y);

// The same in a child process, which ends when it is done or when the display goes away.
Process start_input_flood(const std::string& display, const std::vector<InputKind>& kinds,
                          int events_per_second, double seconds, int x, int y);

// Presses and releases the key with this keysym name ("Escape") through XTEST, the pointer
// first moved to (x, y) of the screen: the key goes to the window there. The events have
// reached the server on return. False when the display cannot be had.
bool send_key_at(const std::string& display, const std::string& keysym, int x, int y);

// Presses and releases the key count times, one press every gap_ms, each released at once,
// all with the modifier key (a keysym name, "Shift_L") held when one is named; the pointer
// stays where it is. False when the display cannot be had.
bool send_key_presses(const std::string& display, const std::string& keysym, int count, int gap_ms,
                      const std::string& modifier = "");

// The screen's pixels in the rectangle, as the server holds them (0xRRGGBB each, rows top
// first). False when the display cannot be had.
bool grab_screen(const std::string& display, int x, int y, int width, int height,
                 std::vector<unsigned long>& pixels);

}  // namespace zembrok::e2e
