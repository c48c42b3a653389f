// Display windows and their keyboard and mouse state.
//
// MovieWindowTable is process-wide: 32 slots in parallel arrays, each with a window, a client
// size, a 256-entry palette and the input state that the application polls. The window
// procedure fills the input state from messages in our own constants (values as the classic
// desktop message numbers); one backend translates the window system's events into them.
// Every operation of the display part initialises the table on first use.
#pragma once

#include <cstdint>
#include <string>

namespace zembrok {

constexpr int MOVIE_SLOTS = 32;
constexpr int KEY_TABLE_SIZE = 500;

// Backend window identifier; 0 means no window.
using WindowHandle = uint32_t;

// Window procedure messages.
enum : uint32_t {
    MSG_PAINT = 0x000F,
    MSG_CLOSE = 0x0010,
    MSG_QUIT = 0x0012,
    MSG_KEYDOWN = 0x0100,
    MSG_KEYUP = 0x0101,
    MSG_SYSKEYDOWN = 0x0104,
    MSG_SYSKEYUP = 0x0105,
    MSG_MOUSEMOVE = 0x0200,
    MSG_LBUTTONDOWN = 0x0201,
    MSG_LBUTTONUP = 0x0202,
    MSG_LBUTTONDBLCLK = 0x0203,
    MSG_RBUTTONDOWN = 0x0204,
    MSG_RBUTTONUP = 0x0205,
    MSG_DROPFILES = 0x0233,
};

// Virtual-key codes carried by MSG_KEYDOWN / MSG_KEYUP.
enum : uint32_t {
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_CONTROL = 17,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_NUMPAD0 = 96,
    VK_ADD = 107,
    VK_SUBTRACT = 109,
    VK_F1 = 112,
    VK_F10 = 121,
    VK_F11 = 122,
    VK_F12 = 123,
};

struct MovieWindowTable {
    WindowHandle window[MOVIE_SLOTS];
    int32_t width[MOVIE_SLOTS];
    int32_t height[MOVIE_SLOTS];
    int32_t palette_red[MOVIE_SLOTS][256];
    int32_t palette_green[MOVIE_SLOTS][256];
    int32_t palette_blue[MOVIE_SLOTS][256];
    int32_t key_pending[MOVIE_SLOTS][KEY_TABLE_SIZE];
    int32_t key_held[MOVIE_SLOTS][KEY_TABLE_SIZE];
    int32_t extended_stage[MOVIE_SLOTS];
    uint8_t consume_on_read[MOVIE_SLOTS];
    uint8_t repeat_while_held[MOVIE_SLOTS];
    uint8_t click_latch[MOVIE_SLOTS];
    int32_t click_x[MOVIE_SLOTS];
    int32_t click_y[MOVIE_SLOTS];
    uint8_t left_down[MOVIE_SLOTS];
    uint8_t right_latch[MOVIE_SLOTS];
    uint8_t right_down[MOVIE_SLOTS];
    int32_t mouse_x[MOVIE_SLOTS];
    int32_t mouse_y[MOVIE_SLOTS];
};

extern MovieWindowTable movie_table;
extern uint8_t movie_initialised;

// Display part.
void movie_init();
void movie_open(int slot, int32_t width, int32_t height, int32_t x, int32_t y,
                const std::string& title);
void movie_close(int slot);
void movie_show8(int slot, const uint8_t* pixels);
void movie_show24(int slot, const uint8_t* pixels);
void movie_set_palette_entry(int slot, int index, int32_t red, int32_t green, int32_t blue);
void movie_set_palette_entry_all(int index, int32_t red, int32_t green, int32_t blue);
void movie_grey_palette(int slot);
void movie_grey_palette_all();

// Input part.
intptr_t movie_window_proc(WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam);
int32_t movie_key_hit(int slot);
int32_t movie_get_key(int slot);
uint8_t movie_clicked(int slot);
void movie_set_key_modes(int slot, uint8_t consume_on_read, uint8_t repeat_while_held);

// Waits at most timeout_ms for the next window event without consuming it; true if one is
// waiting. Lets polling loops pace themselves.
bool movie_wait_event(int timeout_ms);

}  // namespace zembrok
