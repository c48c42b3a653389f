// The window system behind the movie layer, as the portable core (movie.cpp) sees it.
//
// One backend implements these functions (sdl_backend.cpp). Each window is named by its
// WindowHandle, never 0 for a live window. Events come out already translated into window
// procedure messages: coordinates and sizes packed into lparam as low 16 bits x (width), high
// 16 bits y (height), key messages with a virtual-key code (VK_*) in wparam, button messages
// with MK_* flags in wparam. The backend keeps a copy of the last picture presented to each
// window and shows it again when the window system asks for a repaint, before it hands out
// the MSG_PAINT (or MSG_SIZE).
//
// A display that goes away (the server ends, the connection is closed, another program
// destroys one of our windows) ends the process at once with status 1 after one line that
// says so; so does a display that cannot show our pictures, at window opening.
#pragma once

#include <cstdint>
#include <string>

#include "window/movie.h"

namespace zembrok {

enum class BackendEventKind { none, message, quit };

struct BackendEvent {
    BackendEventKind kind = BackendEventKind::none;
    WindowHandle window = 0;
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
};

// Creates and shows a top-level window with client size width x height at screen position
// (x, y). Starts the window system on first use. Ends the process with status 1, after one
// line on standard output, if the window system cannot be started or the window not created.
WindowHandle backend_open_window(int32_t width, int32_t height, int32_t x, int32_t y,
                                 const std::string& title);
void backend_close_window(WindowHandle window);
void backend_set_resizable(WindowHandle window, bool resizable, int32_t min_width,
                           int32_t min_height);
void backend_set_title(WindowHandle window, const std::string& title);
// The window's client area becomes width x height; its position stays.
void backend_set_client_size(WindowHandle window, int32_t width, int32_t height);
// Where the top-left of the window's pictures goes in its client area (0, 0 at first).
void backend_set_picture_origin(WindowHandle window, int32_t x, int32_t y);
// Once, before any thread starts: what the window system reads from the environment.
void backend_prepare();
// Starts the window system if it can, printing nothing; false if it cannot.
bool backend_start();
// Starts the window system if needed; false when the bounds are unknown.
bool backend_usable_area(int32_t& x, int32_t& y, int32_t& width, int32_t& height);

// colours: 256 entries of blue, green, red, 0 (the low 8 bits of the slot's palette).
// Buffers are height rows, 8-bit rows padded to a multiple of 4 bytes, 24-bit rows
// (blue, green, red per pixel) likewise. The buffer goes to the top-left of the client area,
// black beyond it, clipped to it. The copy to the screen is complete on return. The first
// moved_rows rows of an 8-bit buffer are taken to differ from the last one presented (a view
// that moved): converted without comparing them (the same picture on the screen).
void backend_present8(WindowHandle window, int32_t width, int32_t height, const uint8_t* pixels,
                      const uint8_t* colours, int32_t moved_rows = 0);
void backend_present24(WindowHandle window, int32_t width, int32_t height, const uint8_t* pixels);

// Brings the window system's pending events into the queue (never waits): everything it has,
// without a cap.
void backend_pump_events();
// Removes the next queued event; false when the queue is empty. An event that means nothing
// to the layer comes out with kind none.
bool backend_take_event(BackendEvent& event);
// Waits at most timeout_ms (-1: without limit) until the queue holds an event, without
// removing it; true if one is queued. Sleeps until the window system has something to say,
// with no periodic wake-ups. Where no input can come (offscreen, or no window system
// started) a wait without limit returns false after a short pause.
bool backend_wait_event(int timeout_ms);
// From any thread: ends the wait in progress, or the next one, at once (returning true).
void backend_wake();

// The standard arrow pointer: loaded at each window opening, set on pointer movement.
void backend_load_arrow_cursor();
void backend_set_arrow_cursor();

}  // namespace zembrok
