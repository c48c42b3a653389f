// What the SDL backend (sdl_backend.cpp) lends its test and benchmark hooks (test_hooks.cpp):
// the start of SDL's video part, the SDL window behind a slot, SDL's own event queue, the key
// that stands for a virtual-key code, and the size of the picture a window shows. Not for the
// portable core, which sees only backend.h.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace zembrok {

// Starts SDL's video part with the layer's settings, once; ends the process (with its line)
// if no display can be had.
// Quietly: a window system that cannot start is left unstarted (false), without a message.
bool start_video(bool quietly = false);
// The slot's SDL window, or null.
SDL_Window* sdl_window_of(int slot);
// Into SDL's queue (once video has started), where it travels the road of the user's events.
void push_event(SDL_Event& event);
// The SDL key of a virtual-key code: the first of the keys the backend translates to it.
SDL_Keycode key_of_virtual(uint32_t vk);
// The size of the picture the slot's window last showed; false when it shows none.
bool shown_picture_size(int slot, int32_t& width, int32_t& height);
// The usable area the hooks make the layout see instead of the screen's (0 x 0: none).
extern int32_t test_screen_width, test_screen_height;

}  // namespace zembrok
