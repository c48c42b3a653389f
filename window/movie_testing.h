// Test and soak support for the window layer: injects window-system events into the real
// backend queue (so they travel the same road as a user's input), and reads back what a
// window shows. Not used by the viewer itself.
#pragma once

#include <cstdint>
#include <vector>

namespace zembrok {

// A key press or release in the slot's window, given as a virtual-key code (VK_*).
void movie_inject_key(int slot, uint32_t virtual_key, bool down);
// A key of the main keyboard that types the given character unshifted, e.g. '+', '=', '-'.
void movie_inject_key_char(int slot, char key, bool down);
// A mouse button press or release at client coordinates (x, y) of the slot's window.
void movie_inject_button(int slot, int x, int y, bool left, bool down);
// Pointer movement to client coordinates (x, y).
void movie_inject_motion(int slot, int x, int y);
// The window system asks the slot's window to close (close button).
void movie_inject_close(int slot);
// The window system's quit request.
void movie_inject_quit();

// What the slot's window last showed, as width x height red-green-blue triples, top row
// first. False when the slot has no window or nothing was presented yet.
bool movie_read_back_rgb(int slot, std::vector<uint8_t>& rgb, int& width, int& height);

}  // namespace zembrok
