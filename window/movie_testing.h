// Test, soak and benchmark support for the window layer: injects window-system events into the
// real backend queue and resizes real windows (so they travel the same road as a user's
// input), reads back what a window shows, and presents pre-converted frames in bare windows
// (the floor the benchmarks compare presentation with). Not used by the viewer itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zembrok {

// A key press or release in the slot's window, given as a virtual-key code (VK_*).
void movie_inject_key(int slot, uint32_t virtual_key, bool down);
// A key of the main keyboard that types the given character, e.g. '+', '=', '-', '?'. Shift
// and control injected as keys (VK_SHIFT, VK_CONTROL) are held for the keys and buttons after
// them until they are released.
void movie_inject_key_char(int slot, char key, bool down);
// A mouse button press or release at client coordinates (x, y) of the slot's window.
void movie_inject_button(int slot, int x, int y, bool left, bool down);
// Pointer movement to client coordinates (x, y).
void movie_inject_motion(int slot, int x, int y);
// Notches of the mouse wheel (away from the user positive) with the pointer at (x, y).
void movie_inject_wheel(int slot, int x, int y, int notches);
// The window system asks the slot's window to close (close button).
void movie_inject_close(int slot);
// Resizes the slot's real window, as a window manager would; the size change comes back as
// the window system reports it.
void movie_inject_resize(int slot, int width, int height);
// The window system's quit request.
void movie_inject_quit();
// The usable area of the screen as the layout sees it: width x height at (0, 0), as a screen
// of that size would give it; 0 x 0 goes back to the window system's own.
void movie_set_test_screen(int32_t width, int32_t height);

// What the slot's window last showed of its picture, as width x height red-green-blue
// triples, top row first (the picture's size, clipped to the window). False when the slot
// has no window or nothing was presented yet.
bool movie_read_back_rgb(int slot, std::vector<uint8_t>& rgb, int& width, int& height);
// The same for the whole client area, whatever the picture's size.
bool movie_read_back_window_rgb(int slot, std::vector<uint8_t>& rgb, int& width, int& height);
// The slot's window title as the window system holds it ("" without a window).
std::string movie_read_title(int slot);

// The floor of presentation, for the benchmarks: a bare window of width x height at (x, 0),
// outside the table, with 8-bit frames (rows of width bytes) converted once through the
// palette of palette_slot into the window surface's format. Presenting one copies it into the
// window surface and updates the window, and nothing more. Returns the floor window's number,
// 0 if it cannot be had.
int movie_floor_open(int32_t width, int32_t height, int32_t x,
                     const std::vector<const uint8_t*>& frames, int palette_slot);
void movie_floor_present(int floor, size_t frame);
void movie_floor_close(int floor);

}  // namespace zembrok
