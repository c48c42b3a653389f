// Display windows and their keyboard and mouse state.
//
// MovieWindowTable is process-wide: 32 slots in parallel arrays, each with a window, the size
// of the buffers it presents (width, height), the client size the window system reports
// (client_width, client_height), a 256-entry palette and the input state that the
// application polls. The window procedure fills the input state from messages in our own
// constants (values as the classic desktop message numbers, modifier flags in wparam of the
// button messages); one backend translates the window system's events into them. Latches
// (click, right click, size change, close request) are set by the window procedure and
// cleared by their query. Every operation of the display part initialises the table on
// first use.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zembrok {

constexpr int MOVIE_SLOTS = 32;
constexpr int KEY_TABLE_SIZE = 500;

// Backend window identifier; 0 means no window.
using WindowHandle = uint32_t;

// Window procedure messages.
enum : uint32_t {
    MSG_SIZE = 0x0005,  // lparam: client width in the low 16 bits, height in the high 16 bits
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
    MSG_MBUTTONDOWN = 0x0207,
    MSG_MBUTTONUP = 0x0208,
    MSG_MOUSEWHEEL = 0x020A,  // wparam: the signed delta (WHEEL_DELTA a notch) in the high 16 bits
    MSG_DROPFILES = 0x0233,
};

// Flags in wparam of the button messages: the buttons held and the modifier keys; the
// modifier flags also come in lparam of the key messages.
enum : uint32_t {
    MK_LBUTTON = 0x0001,
    MK_RBUTTON = 0x0002,
    MK_SHIFT = 0x0004,
    MK_CONTROL = 0x0008,
    MK_MBUTTON = 0x0010,
};

// One notch of the mouse wheel in MSG_MOUSEWHEEL.
constexpr int32_t WHEEL_DELTA = 120;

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
    VK_QUESTION = 63,  // the key that types '?'
    VK_NUMPAD0 = 96,
    VK_ADD = 107,
    VK_SUBTRACT = 109,
    VK_F1 = 112,
    VK_F10 = 121,
    VK_F11 = 122,
    VK_F12 = 123,
    VK_OEM_4 = 219,  // the key that types '['
    VK_OEM_6 = 221,  // the key that types ']'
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
    uint8_t click_shift[MOVIE_SLOTS];                // shift held at the last left-button press
    uint8_t key_shift[MOVIE_SLOTS][KEY_TABLE_SIZE];  // shift held when the key went down
    uint8_t read_shift[MOVIE_SLOTS];  // key_shift of the key movie_get_key last returned
    uint8_t right_click_latch[MOVIE_SLOTS];
    int32_t right_x[MOVIE_SLOTS];
    int32_t right_y[MOVIE_SLOTS];
    int32_t client_width[MOVIE_SLOTS];
    int32_t client_height[MOVIE_SLOTS];
    uint8_t size_latch[MOVIE_SLOTS];
    uint8_t own_close[MOVIE_SLOTS];  // closing the window latches close_latch, not a quit
    uint8_t close_latch[MOVIE_SLOTS];
    // Control held (as the key messages leave it), and held at each key's last press.
    uint8_t control_held[MOVIE_SLOTS];
    uint8_t key_control[MOVIE_SLOTS][KEY_TABLE_SIZE];
    uint8_t read_key_control[MOVIE_SLOTS];  // of the key movie_get_key last returned
    // Wheel notches since the last movie_wheel (away from the user positive), and where the
    // pointer was at the last one.
    int32_t wheel_steps[MOVIE_SLOTS];
    int32_t wheel_x[MOVIE_SLOTS];
    int32_t wheel_y[MOVIE_SLOTS];
    uint8_t click_control[MOVIE_SLOTS];  // control held at the last left-button press
    // A drag: the middle button, or the left button pressed with control, held down; the
    // pointer's movement since the last movie_dragged.
    uint8_t drag_down[MOVIE_SLOTS];
    int32_t drag_x[MOVIE_SLOTS];  // the pointer at the last movement taken into the drag
    int32_t drag_y[MOVIE_SLOTS];
    int32_t drag_dx[MOVIE_SLOTS];
    int32_t drag_dy[MOVIE_SLOTS];
    // Keys whose every press is reported: each press not yet read, for a key that counts.
    uint8_t key_counts_presses[MOVIE_SLOTS][KEY_TABLE_SIZE];
    int32_t key_presses[MOVIE_SLOTS][KEY_TABLE_SIZE];
};

extern MovieWindowTable movie_table;
extern uint8_t movie_initialised;
// Presentations that changed what a window shows (identical ones are skipped). A loop runs
// passes until one leaves this unchanged, then waits for the next event.
extern uint64_t movie_screen_updates;

// Display part.
void movie_init();
void movie_open(int slot, int32_t width, int32_t height, int32_t x, int32_t y,
                const std::string& title);
void movie_close(int slot);
// Called after movie_open. A resizable window can be made no smaller than the minimum (0:
// no minimum); its client-size changes reach movie_resized.
void movie_set_resizable(int slot, bool resizable, int32_t min_width, int32_t min_height);
// The size of the buffers movie_show8 / movie_show24 take for the slot, without resizing the
// window: a buffer is shown at the top-left, black beyond it, clipped to the window.
void movie_set_buffer_size(int slot, int32_t width, int32_t height);
// Where a buffer's top-left goes in the slot's window (black around it): for a window larger
// than the buffers it presents. 0, 0 at each opening.
void movie_set_buffer_origin(int slot, int32_t x, int32_t y);
void movie_set_title(int slot, const std::string& title);
// Resizes the slot's window to a client area of width x height (its place kept) and makes
// that the buffer size; the window system's answer comes back as a size change.
void movie_set_client_size(int slot, int32_t width, int32_t height);
// Once, before the process starts any thread: sets what the window system reads from the
// environment at its start.
void movie_prepare();
// Starts the window system ahead of the first window, printing nothing; false when it cannot
// start (the first window then says why).
bool movie_start();
// The usable bounds of the display the windows open on (starting the window system if
// needed); false if unknown.
bool movie_usable_area(int32_t& x, int32_t& y, int32_t& width, int32_t& height);
// moved_rows: the first rows of the picture are known to differ from the last one shown (the
// view moved), and are converted without a comparison; what the window shows is the same.
void movie_show8(int slot, const uint8_t* pixels, int32_t moved_rows = 0);
void movie_show24(int slot, const uint8_t* pixels);
void movie_set_palette_entry(int slot, int index, int32_t red, int32_t green, int32_t blue);
void movie_set_palette_entry_all(int index, int32_t red, int32_t green, int32_t blue);
void movie_grey_palette(int slot);
void movie_grey_palette_all();
// The slot's palette as a presentation shows it: red, green, blue of each entry, low 8 bits.
// A read of the table: it does not initialise the layer.
using PaletteRgb = std::array<uint8_t, 256 * 3>;
void movie_palette_rgb(int slot, PaletteRgb& rgb);

// Input part.
intptr_t movie_window_proc(WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam);
int32_t movie_key_hit(int slot);
int32_t movie_get_key(int slot);
// Whether a press of the key (a KeyCode) waits unread in the slot, whatever else does. A read
// of the table: it takes no events (movie_key_hit does, and turns a quit into escape).
bool movie_key_pending(int slot, int32_t key_code);
uint8_t movie_clicked(int slot);
// 1 once per latched right click (position in right_x / right_y).
uint8_t movie_right_clicked(int slot);
// 1 once per latched client-size change (the size in client_width / client_height).
uint8_t movie_resized(int slot);
// Where the latched clicks and size change put the slot, in client coordinates, for the
// application to read after the query reported them.
void movie_click_position(int slot, int32_t& x, int32_t& y);
bool movie_click_with_shift(int slot);    // shift held at the last left-button press
bool movie_click_with_control(int slot);  // control held at it (it began a drag)
// Shift held when the key that movie_get_key last read in the slot was pressed.
bool movie_key_with_shift(int slot);
void movie_right_click_position(int slot, int32_t& x, int32_t& y);
void movie_client_size(int slot, int32_t& width, int32_t& height);
// Drops the slot's latched clicks, right clicks and size change: for a window whose pointer
// input means nothing, as a latch left standing ends every wait at once.
void movie_drop_pointer_latches(int slot);
// With own close on, closing the slot's window latches a close request instead of posting
// the quit (which reads as ESC); off by default.
void movie_set_own_close(int slot, bool on);
// 1 once per latched close request.
uint8_t movie_close_requested(int slot);
void movie_set_key_modes(int slot, uint8_t consume_on_read, uint8_t repeat_while_held);
// Whether control was held when the key movie_get_key last returned was pressed.
bool movie_key_with_control(int slot);
// The wheel notches since the last call (0: none), and the pointer at the last of them.
int32_t movie_wheel(int slot, int32_t& x, int32_t& y);
// 1 once per latched drag movement, with the movement since the last call.
uint8_t movie_dragged(int slot, int32_t& dx, int32_t& dy);
// Makes every press of the key (a KeyCode) in the slot read once, however many come between
// two reads: the key stays pending until each press is read. Other keys stay one mark, as
// the key modes say. Set after the layer's first operation; it survives close and open.
void movie_count_presses(int slot, int32_t key_code);

// Takes the window system's events into the table and waits at most timeout_ms (-1: without
// limit) until input the application has not consumed is pending: an unread key, a click, a
// right click, a size change or a close request of a slot with a window, or a posted quit.
// True if some is pending, or after movie_wake. Sleeps in the window system without waking up
// periodically; with a window system that cannot deliver input (offscreen), a wait without limit
// returns soon.
bool movie_wait_event(int timeout_ms);
// Ends a movie_wait_event in progress (or the next one) at once: the one operation of the
// layer that any thread may call, for work finished elsewhere that the loop should show.
void movie_wake();
// Waits without limit until a key of the slot's window is pending (a closed window or a quit
// reads as ESC), leaving it unread. The slot's clicks, right clicks and size changes are
// dropped, so that they do not end every wait at once. For a screen that waits for any key.
void movie_wait_key(int slot);

}  // namespace zembrok
