// The portable core of the window layer: the process-wide MovieWindowTable, palettes, the
// window procedure that turns messages into per-slot keyboard and mouse state, and the
// console-style key and click queries the application polls, and the wait for input. The
// window system itself is reached only through backend.h.
#include "window/movie.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "window/backend.h"
#include "window/keys.h"

namespace zembrok {

// Keeps one set of window, palette, keyboard and mouse state per slot in a shared table, which the
// window procedure fills and the query functions empty. Messages arrive only when dispatch_queued
// runs, that is from movie_key_hit and movie_wait_event, so a caller polls or waits first and then
// reads keys, clicks, wheel, drags and sizes. Most events leave a latch that stays set until its
// query takes it. Pictures go the other way: the slot's buffer size and palette are combined with
// the caller's pixels and handed to the backend. The table has no lock; movie_wake is the one
// entry point meant for other threads.
MovieWindowTable movie_table;
// Stays 0 until movie_init runs; ensure_initialised tests it so that the first call on a window or
// palette sets up the table.
uint8_t movie_initialised = 0;
uint64_t movie_screen_updates = 0;

namespace {

// The window procedure's quit request, taken by the next movie_key_hit as the escape key.
bool quit_posted = false;
// Set by movie_wake on any thread, taken by the wait.
std::atomic<bool> wake_posted{false};

// Virtual-key code to KeyCode; KEYCODE_NONE for keys that are never reported.
int key_code_of(uintptr_t vk) {
    switch (vk) {
        case VK_TAB:
            return KEYCODE_TAB;
        case VK_RETURN:
            return KEYCODE_RETURN;
        case VK_ESCAPE:
            return KEYCODE_ESCAPE;
        case VK_SPACE:
            return KEYCODE_SPACE;
        case VK_HOME:
            return KEYCODE_HOME;
        case VK_UP:
            return KEYCODE_UP;
        case VK_PRIOR:
            return KEYCODE_PAGE_UP;
        case VK_LEFT:
            return KEYCODE_LEFT;
        case VK_RIGHT:
            return KEYCODE_RIGHT;
        case VK_END:
            return KEYCODE_END;
        case VK_DOWN:
            return KEYCODE_DOWN;
        case VK_NEXT:
            return KEYCODE_PAGE_DOWN;
        case VK_F11:
            return KEYCODE_F11;
        case VK_F12:
            return KEYCODE_F12;
        case VK_ADD:
            return KEYCODE_ZOOM_IN;
        case VK_SUBTRACT:
            return KEYCODE_ZOOM_OUT;
        case VK_OEM_4:
            return KEYCODE_LEFT_BRACKET;
        case VK_OEM_6:
            return KEYCODE_RIGHT_BRACKET;
        default:
            break;
    }
    // Digits and letters have KeyCodes equal to their virtual-key codes, so 65 comes back as
    // KEYCODE_A. The range also lets 58..64 through unchanged.
    if (vk >= 48 && vk <= 90) return static_cast<int>(vk);
    // F1 to F10 are consecutive in both numberings, so only the base changes: F5 is VK_F1 + 4 and
    // becomes 259 + 4 = 263. F12 breaks the sequence with 222 and therefore has its own case
    // above.
    if (vk >= VK_F1 && vk <= VK_F10) return static_cast<int>(vk - VK_F1) + KEYCODE_F1;
    return KEYCODE_NONE;
}

// Finds the slot that owns a window by a linear search, or gives -1 for a window that is in no
// slot, such as one whose events arrive after movie_close.
int slot_of(WindowHandle window) {
    // Empty slots hold 0, so without this test a zero handle would match the first free slot.
    if (window == 0) return -1;
    for (int slot = 0; slot < MOVIE_SLOTS; ++slot) {
        if (movie_table.window[slot] == window) return slot;
    }
    return -1;
}

// Extended keys first, highest KeyCode first, then plain keys in ascending order.
int first_pending(int slot) {
    // The order decides which key is read when several wait: with F1 (259), Up (272) and A (65)
    // pending, Up comes first, then F1, then A, whatever order they were pressed in.
    const int32_t* pending = movie_table.key_pending[slot];
    for (int k = LAST_EXTENDED_KEYCODE; k >= FIRST_EXTENDED_KEYCODE; --k) {
        if (pending[k] == 1) return k;
    }
    for (int k = FIRST_PLAIN_KEYCODE; k <= LAST_PLAIN_KEYCODE; ++k) {
        if (pending[k] == 1) return k;
    }
    // 0 can stand for "nothing" because it lies outside both ranges. For the same reason the marks
    // that unmapped keys leave at index KEYCODE_NONE are never reported.
    return 0;
}

// Sets the point from which the next pointer movement is measured. Distance already gathered in
// drag_dx and drag_dy is kept, so a drag not yet read is not lost when another begins.
void start_drag(int slot, int32_t x, int32_t y) {
    movie_table.drag_down[slot] = 1;
    movie_table.drag_x[slot] = x;
    movie_table.drag_y[slot] = y;
}

// Lets callers use the window and palette functions without calling movie_init first. The input
// queries do not go through it.
void ensure_initialised() {
    if (movie_initialised == 0) movie_init();
}

// The colour entries of one presentation: blue, green, red, 0; low 8 bits of each component.
void fill_colours(int slot, uint8_t* colours) {
    // The components are stored as 32-bit values and only cut down here, so an entry of 256 shows
    // as 0 rather than as full brightness.
    for (int i = 0; i < 256; ++i) {
        colours[4 * i + 0] = static_cast<uint8_t>(movie_table.palette_blue[slot][i] & 0xFF);
        colours[4 * i + 1] = static_cast<uint8_t>(movie_table.palette_green[slot][i] & 0xFF);
        colours[4 * i + 2] = static_cast<uint8_t>(movie_table.palette_red[slot][i] & 0xFF);
        colours[4 * i + 3] = 0;
    }
}

// Every event the window system has queued, through the window procedure. A quit request is
// posted, to be read as ESC by the next poll of whichever slot.
void dispatch_queued() {
    // Pumping comes first because backend_take_event only hands out what is already queued.
    backend_pump_events();
    BackendEvent event;
    // An event of kind none is dropped but does not end the loop; only an empty queue does.
    while (backend_take_event(event)) {
        if (event.kind == BackendEventKind::quit) {
            quit_posted = true;
        } else if (event.kind == BackendEventKind::message) {
            movie_window_proc(event.window, event.message, event.wparam, event.lparam);
        }
    }
}

}  // namespace

// Puts every slot into its starting state: no window, grey palette, no input waiting, keys
// consumed when read and no repeat while held. Window handles are simply forgotten, not closed, so
// windows have to be closed before it is called again.
void movie_init() {
    for (int slot = 0; slot < MOVIE_SLOTS; ++slot) movie_table.window[slot] = 0;
    // The backend needs no class registration: the window system starts with the first window.
    movie_initialised = 1;
    // The flag above must already be set here: the palette functions call ensure_initialised
    // themselves and would otherwise come back into movie_init without end.
    movie_grey_palette_all();
    for (int slot = 0; slot < MOVIE_SLOTS; ++slot) {
        for (int k = 0; k < KEY_TABLE_SIZE; ++k) {
            movie_table.key_pending[slot][k] = 0;
            movie_table.key_held[slot][k] = 0;
            movie_table.key_shift[slot][k] = 0;
        }
        movie_table.read_shift[slot] = 0;
        movie_table.consume_on_read[slot] = 1;
        movie_table.repeat_while_held[slot] = 0;
        movie_table.click_x[slot] = 0;
        movie_table.click_y[slot] = 0;
        movie_table.click_latch[slot] = 0;
        movie_table.left_down[slot] = 0;
        movie_table.right_latch[slot] = 0;
        movie_table.right_down[slot] = 0;
        movie_table.click_shift[slot] = 0;
        movie_table.right_click_latch[slot] = 0;
        movie_table.right_x[slot] = 0;
        movie_table.right_y[slot] = 0;
        movie_table.size_latch[slot] = 0;
        movie_table.own_close[slot] = 0;
        movie_table.close_latch[slot] = 0;
        movie_table.control_held[slot] = 0;
        movie_table.click_control[slot] = 0;
        for (int k = 0; k < KEY_TABLE_SIZE; ++k) movie_table.key_control[slot][k] = 0;
        movie_table.read_key_control[slot] = 0;
        movie_table.wheel_steps[slot] = 0;
        movie_table.drag_down[slot] = 0;
        movie_table.drag_dx[slot] = 0;
        movie_table.drag_dy[slot] = 0;
        for (int k = 0; k < KEY_TABLE_SIZE; ++k) {
            movie_table.key_counts_presses[slot][k] = 0;
            movie_table.key_presses[slot][k] = 0;
        }
    }
}

// Opens a window in a slot and takes its client size as the buffer size too. The slot indexes the
// tables directly, so it must be within 0 to MOVIE_SLOTS - 1. A window already in the slot is not
// closed here; movie_close has to come first.
void movie_open(int slot, int32_t width, int32_t height, int32_t x, int32_t y,
                const std::string& title) {
    ensure_initialised();
    movie_table.window[slot] = backend_open_window(width, height, x, y, title);
    movie_table.width[slot] = width;
    movie_table.height[slot] = height;
    movie_table.client_width[slot] = width;
    movie_table.client_height[slot] = height;
    // A resize left unread by an earlier window in this slot must not be reported for the new one.
    movie_table.size_latch[slot] = 0;
    backend_load_arrow_cursor();
}

// Does nothing to the backend when the slot is already empty, so closing twice is harmless.
// Clearing the handle makes the later calls that need a window return early and makes slot_of
// ignore events still queued for it.
void movie_close(int slot) {
    ensure_initialised();
    if (movie_table.window[slot] != 0) backend_close_window(movie_table.window[slot]);
    movie_table.window[slot] = 0;
}

void movie_set_resizable(int slot, bool resizable, int32_t min_width, int32_t min_height) {
    ensure_initialised();
    const WindowHandle window = movie_table.window[slot];
    if (window != 0) backend_set_resizable(window, resizable, min_width, min_height);
}

// Records the size of the pictures the application will pass, not the size of the window. It must
// match the pixel buffer of the next movie_show8 or movie_show24, since those take the dimensions
// from here.
void movie_set_buffer_size(int slot, int32_t width, int32_t height) {
    ensure_initialised();
    movie_table.width[slot] = width;
    movie_table.height[slot] = height;
}

void movie_set_buffer_origin(int slot, int32_t x, int32_t y) {
    ensure_initialised();
    const WindowHandle window = movie_table.window[slot];
    if (window != 0) backend_set_picture_origin(window, x, y);
}

void movie_set_title(int slot, const std::string& title) {
    ensure_initialised();
    const WindowHandle window = movie_table.window[slot];
    if (window != 0) backend_set_title(window, title);
}

// Changes the buffer size and the window's client area together. The buffer size is stored even
// when the slot has no window.
void movie_set_client_size(int slot, int32_t width, int32_t height) {
    ensure_initialised();
    movie_set_buffer_size(slot, width, height);
    const WindowHandle window = movie_table.window[slot];
    if (window == 0) return;
    // With the client area already at the wanted size, the window system is not asked again; the
    // buffer size has been updated above in either case.
    if (movie_table.client_width[slot] == width && movie_table.client_height[slot] == height)
        return;
    backend_set_client_size(window, width, height);
    // Recorded at once rather than when MSG_SIZE arrives, so movie_client_size and the comparison
    // above see the requested size straight away.
    movie_table.client_width[slot] = width;
    movie_table.client_height[slot] = height;
}

void movie_prepare() {
    backend_prepare();
}

bool movie_start() {
    ensure_initialised();
    return backend_start();
}

bool movie_usable_area(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
    ensure_initialised();
    return backend_usable_area(x, y, width, height);
}

// Presents an 8-bit picture with the slot's palette as it is at this moment, so a palette change
// becomes visible only with the next call. An empty slot or null pixels are ignored.
void movie_show8(int slot, const uint8_t* pixels, int32_t moved_rows) {
    ensure_initialised();
    const WindowHandle window = movie_table.window[slot];
    if (window == 0 || pixels == nullptr) return;
    uint8_t colours[256 * 4];
    fill_colours(slot, colours);
    backend_present8(window, movie_table.width[slot], movie_table.height[slot], pixels, colours,
                     moved_rows);
}

void movie_show24(int slot, const uint8_t* pixels) {
    ensure_initialised();
    const WindowHandle window = movie_table.window[slot];
    if (window == 0 || pixels == nullptr) return;
    backend_present24(window, movie_table.width[slot], movie_table.height[slot], pixels);
}

void movie_set_palette_entry(int slot, int index, int32_t red, int32_t green, int32_t blue) {
    ensure_initialised();
    movie_table.palette_red[slot][index] = red;
    movie_table.palette_green[slot][index] = green;
    movie_table.palette_blue[slot][index] = blue;
}

void movie_set_palette_entry_all(int index, int32_t red, int32_t green, int32_t blue) {
    ensure_initialised();
    for (int slot = 0; slot < MOVIE_SLOTS; ++slot) {
        movie_set_palette_entry(slot, index, red, green, blue);
    }
}

void movie_grey_palette(int slot) {
    ensure_initialised();
    for (int i = 0; i < 256; ++i) movie_set_palette_entry(slot, i, i, i, i);
}

void movie_grey_palette_all() {
    ensure_initialised();
    for (int slot = 0; slot < MOVIE_SLOTS; ++slot) movie_grey_palette(slot);
}

// Gives the palette in red, green, blue order with three bytes per entry, unlike the blue-first
// four-byte entries built for the backend.
void movie_palette_rgb(int slot, PaletteRgb& rgb) {
    for (int i = 0; i < 256; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(movie_table.palette_red[slot][i] & 0xFF);
        rgb[3 * i + 1] = static_cast<uint8_t>(movie_table.palette_green[slot][i] & 0xFF);
        rgb[3 * i + 2] = static_cast<uint8_t>(movie_table.palette_blue[slot][i] & 0xFF);
    }
}

// Turns one translated message into changes of the slot's state; nothing is reported to the
// application from here. A window without a slot gives slot -1, which each case that touches the
// table has to check. The result is 0 for every message.
intptr_t movie_window_proc(WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam) {
    const int slot = slot_of(window);
    // Unpacks the two halves of lparam: 0x00C80140 gives low = 320 and high = 200, that is x and
    // y, or width and height for MSG_SIZE.
    const auto low = static_cast<int32_t>(static_cast<uintptr_t>(lparam) & 0xFFFF);
    const auto high = static_cast<int32_t>((static_cast<uintptr_t>(lparam) >> 16) & 0xFFFF);
    switch (message) {
        case MSG_PAINT:
            // Nothing is drawn here: a window shows what was last presented.
            return 0;
        case MSG_SIZE:
            if (slot >= 0) {
                // Only the client size follows the window. The buffer size in width and height
                // stays until the application, told by the latch, sets a new one.
                movie_table.client_width[slot] = low;
                movie_table.client_height[slot] = high;
                movie_table.size_latch[slot] = 1;
            }
            return 0;
        case MSG_CLOSE:
            // A slot that asked for its own close handling gets a latch for movie_close_requested.
            // Any other close, also of a window without a slot, becomes the quit request. The
            // window itself stays open in both cases.
            if (slot >= 0 && movie_table.own_close[slot] != 0) {
                movie_table.close_latch[slot] = 1;
            } else {
                quit_posted = true;
            }
            return 0;
        case MSG_KEYDOWN: {
            if (slot < 0) return 0;
            // Updated before key_control is written below, so that the key is stored with the
            // current control state. Control itself has no KeyCode and lands at index 0, which is
            // never reported.
            if (wparam == VK_CONTROL) movie_table.control_held[slot] = 1;
            const int k = key_code_of(wparam);
            movie_table.key_control[slot][k] = movie_table.control_held[slot];
            int32_t& pending = movie_table.key_pending[slot][k];
            int32_t& held = movie_table.key_held[slot][k];
            int32_t& presses = movie_table.key_presses[slot][k];
            // For a key that counts presses, only the change from up to down adds one. Press,
            // repeat, repeat, release, press therefore gives presses = 2, and two reads before the
            // key is used up.
            if (held == 0 && movie_table.key_counts_presses[slot][k] != 0) {
                // A mark of its own for each press (not for the window system's repeats).
                if (presses < INT32_MAX) ++presses;
                pending = 1;
            } else if (movie_table.repeat_while_held[slot] != 0) {
                pending = 1;
            } else if (held == 0 && pending == 0) {
                pending = 1;
            }
            // Set only after the branches above, which need the old value to tell a new press from
            // a repeat.
            held = 1;
            // Key presses carry the modifiers in lparam.
            movie_table.key_shift[slot][k] = (static_cast<uintptr_t>(lparam) & MK_SHIFT) != 0;
            return 0;
        }
        case MSG_KEYUP: {
            if (slot < 0) return 0;
            if (wparam == VK_CONTROL) movie_table.control_held[slot] = 0;
            const int k = key_code_of(wparam);
            movie_table.key_held[slot][k] = 0;
            // When reads do not consume, a key stays pending for as long as it is held and its
            // release is what clears it. When they do, the mark survives the release, so a short
            // tap is still seen by a later poll.
            if (movie_table.consume_on_read[slot] == 0) {
                movie_table.key_pending[slot][k] = 0;
                movie_table.key_presses[slot][k] = 0;
            }
            return 0;
        }
        case MSG_MOUSEMOVE:
            if (slot >= 0) {
                movie_table.mouse_x[slot] = low;
                movie_table.mouse_y[slot] = high;
                if (movie_table.drag_down[slot] != 0) {
                    // Movement is summed from message to message and the anchor moves along. A
                    // drag from x = 100 by way of 110 to 125 adds 10 and then 15, so 25 is read
                    // even if the application polls only once.
                    movie_table.drag_dx[slot] += low - movie_table.drag_x[slot];
                    movie_table.drag_dy[slot] += high - movie_table.drag_y[slot];
                    movie_table.drag_x[slot] = low;
                    movie_table.drag_y[slot] = high;
                }
            }
            backend_set_arrow_cursor();
            return 0;
        case MSG_LBUTTONDOWN:
            if (slot >= 0) {
                // With control it also begins a drag; the click says it came with control.
                if ((wparam & MK_CONTROL) != 0) start_drag(slot, low, high);
                movie_table.click_control[slot] = (wparam & MK_CONTROL) != 0 ? 1 : 0;
                // The latch holds one click, not a count: a second press before the read replaces
                // the position and modifiers of the first.
                movie_table.click_latch[slot] = 1;
                movie_table.click_x[slot] = low;
                movie_table.click_y[slot] = high;
                movie_table.click_shift[slot] = (wparam & MK_SHIFT) != 0 ? 1 : 0;
                movie_table.left_down[slot] = 1;
            }
            return 0;
        case MSG_LBUTTONUP:
            if (slot >= 0) {
                movie_table.left_down[slot] = 0;
                // drag_down is shared by the control-click and middle-button drags, so the release
                // of either button ends the drag. Distance already gathered remains to be read.
                movie_table.drag_down[slot] = 0;
            }
            return 0;
        case MSG_MBUTTONDOWN:
            if (slot >= 0) start_drag(slot, low, high);
            return 0;
        case MSG_MBUTTONUP:
            if (slot >= 0) movie_table.drag_down[slot] = 0;
            return 0;
        case MSG_MOUSEWHEEL:
            if (slot >= 0) {
                // The rotation is the signed upper half of the low 32 bits of wparam. The cast to
                // 16 bits restores the sign: 0xFF88 becomes -120, not 65416.
                const auto delta = static_cast<int16_t>((wparam >> 16) & 0xFFFF);
                // Notches of smooth wheels add up to whole ones.
                movie_table.wheel_steps[slot] += delta / WHEEL_DELTA;
                movie_table.wheel_x[slot] = low;
                movie_table.wheel_y[slot] = high;
            }
            return 0;
        case MSG_RBUTTONDOWN:
            if (slot >= 0) {
                movie_table.right_latch[slot] = 1;
                movie_table.right_down[slot] = 1;
                movie_table.right_click_latch[slot] = 1;
                movie_table.right_x[slot] = low;
                movie_table.right_y[slot] = high;
            }
            return 0;
        case MSG_RBUTTONUP:
            if (slot >= 0) movie_table.right_down[slot] = 0;
            return 0;
        case MSG_DROPFILES:
            std::printf("WM_DROPFILES   wParam=%x   lParam=%x\n", static_cast<unsigned>(wparam),
                        static_cast<unsigned>(lparam));
            return 0;
        default:
            return 0;
    }
}

// Fetches the waiting events and tells whether the slot has a key to read, -1 for yes and 0 for
// no. The key is left in place for movie_get_key, which does not fetch events itself.
int32_t movie_key_hit(int slot) {
    dispatch_queued();
    if (quit_posted) {
        // Closing any window reads as the escape key of the slot being polled.
        quit_posted = false;
        // The request is cleared above and handed to one slot only, so a single close gives a
        // single escape key. The shift mark is reset because an earlier real press may have left
        // it set.
        movie_table.key_pending[slot][KEYCODE_ESCAPE] = 1;
        movie_table.key_shift[slot][KEYCODE_ESCAPE] = 0;
    }
    return first_pending(slot) != 0 ? -1 : 0;
}

// Looks at one key without consuming it and without fetching events. Codes outside the table, and
// 0, give false.
bool movie_key_pending(int slot, int32_t key_code) {
    return key_code > 0 && key_code < KEY_TABLE_SIZE &&
           movie_table.key_pending[slot][key_code] != 0;
}

namespace {

// The read of a pending key: its mark goes, unless presses of it are still unread.
void consume_read(int slot, int k) {
    // In the other mode the mark stays, and the same key is returned again until its release
    // clears it.
    if (movie_table.consume_on_read[slot] != 1) return;
    int32_t& presses = movie_table.key_presses[slot][k];
    // With two presses unread, the first read lowers the count to 1 and leaves the key pending;
    // the second reaches the lines below and clears both.
    if (presses > 1) {
        --presses;
        return;
    }
    presses = 0;
    movie_table.key_pending[slot][k] = 0;
}

}  // namespace

// Returns the next pending key, or 1 when there is none. Plain keys take one call. Extended keys
// take two: F12 gives 0 and then -122. The modifiers of the key are copied aside so that
// movie_key_with_shift and movie_key_with_control can still answer after the mark is gone.
int32_t movie_get_key(int slot) {
    const int k = first_pending(slot);
    if (k == 0) return 1;
    movie_table.read_key_control[slot] = movie_table.key_control[slot][k];
    movie_table.read_shift[slot] = movie_table.key_shift[slot][k];
    if (!is_extended_keycode(k)) {
        consume_read(slot, k);
        return k;
    }
    if (movie_table.extended_stage[slot] != 1) {
        // The key is not consumed on this first read. It stays pending, so movie_key_hit still
        // reports it and the second call finds it again.
        movie_table.extended_stage[slot] = 1;
        return EXTENDED_KEY_PREFIX;
    }
    movie_table.extended_stage[slot] = 0;
    consume_read(slot, k);
    return second_read_of(k);
}

// Takes the click: true once, then false until the next press. Position and modifiers stay in the
// table, so they can be asked for after this call.
uint8_t movie_clicked(int slot) {
    if (movie_table.click_latch[slot] == 0) return 0;
    movie_table.click_latch[slot] = 0;
    return 1;
}

uint8_t movie_right_clicked(int slot) {
    if (movie_table.right_click_latch[slot] == 0) return 0;
    movie_table.right_click_latch[slot] = 0;
    return 1;
}

uint8_t movie_resized(int slot) {
    if (movie_table.size_latch[slot] == 0) return 0;
    movie_table.size_latch[slot] = 0;
    return 1;
}

void movie_click_position(int slot, int32_t& x, int32_t& y) {
    x = movie_table.click_x[slot];
    y = movie_table.click_y[slot];
}

bool movie_click_with_shift(int slot) {
    return movie_table.click_shift[slot] != 0;
}

// Refers to the key last returned by movie_get_key, not to whether shift is down now. A call that
// found no key leaves the answer unchanged.
bool movie_key_with_shift(int slot) {
    return movie_table.read_shift[slot] != 0;
}

void movie_right_click_position(int slot, int32_t& x, int32_t& y) {
    x = movie_table.right_x[slot];
    y = movie_table.right_y[slot];
}

void movie_client_size(int slot, int32_t& width, int32_t& height) {
    width = movie_table.client_width[slot];
    height = movie_table.client_height[slot];
}

bool movie_click_with_control(int slot) {
    return movie_table.click_control[slot] != 0;
}

bool movie_key_with_control(int slot) {
    return movie_table.read_key_control[slot] != 0;
}

// Returns the steps gathered since the last call and resets them. The position is that of the
// latest wheel message and is filled in even when the result is 0.
int32_t movie_wheel(int slot, int32_t& x, int32_t& y) {
    const int32_t steps = movie_table.wheel_steps[slot];
    movie_table.wheel_steps[slot] = 0;
    x = movie_table.wheel_x[slot];
    y = movie_table.wheel_y[slot];
    return steps;
}

// Returns the distance gathered since the last call and starts again from zero while the drag
// itself goes on. Movement that cancels out, such as 5 right and 5 left, counts as no drag.
uint8_t movie_dragged(int slot, int32_t& dx, int32_t& dy) {
    dx = movie_table.drag_dx[slot];
    dy = movie_table.drag_dy[slot];
    movie_table.drag_dx[slot] = 0;
    movie_table.drag_dy[slot] = 0;
    return dx != 0 || dy != 0 ? 1 : 0;
}

// Discards unread clicks, resizes, wheel steps and drag distance by reading them and ignoring the
// results. Pending keys and a close request are kept.
void movie_drop_pointer_latches(int slot) {
    movie_clicked(slot);
    movie_right_clicked(slot);
    movie_resized(slot);
    int32_t x, y;
    movie_wheel(slot, x, y);
    movie_dragged(slot, x, y);
}

void movie_set_own_close(int slot, bool on) {
    movie_table.own_close[slot] = on ? 1 : 0;
}

uint8_t movie_close_requested(int slot) {
    if (movie_table.close_latch[slot] == 0) return 0;
    movie_table.close_latch[slot] = 0;
    return 1;
}

// Switches press counting on for one key; only movie_init switches it off again. Codes outside the
// table, and 0, are ignored.
void movie_count_presses(int slot, int32_t key_code) {
    if (key_code > 0 && key_code < KEY_TABLE_SIZE)
        movie_table.key_counts_presses[slot][key_code] = 1;
}

// consume_on_read should be exactly 0 or 1: reads consume only on 1 and releases clear only on 0,
// so any other value would leave a key pending after both.
void movie_set_key_modes(int slot, uint8_t consume_on_read, uint8_t repeat_while_held) {
    movie_table.consume_on_read[slot] = consume_on_read;
    movie_table.repeat_while_held[slot] = repeat_while_held;
}

namespace {

// Tells whether any open window has something the application can read. Looks only and clears
// nothing, so an item left unread makes the next wait return at once too.
bool input_pending() {
    if (quit_posted) return true;
    for (int slot = 0; slot < MOVIE_SLOTS; ++slot) {
        // Latches can outlive a closed window, and nobody may ever read them; counting them would
        // keep the wait from sleeping.
        if (movie_table.window[slot] == 0) continue;
        if (movie_table.click_latch[slot] != 0 || movie_table.right_click_latch[slot] != 0 ||
            movie_table.size_latch[slot] != 0 || movie_table.close_latch[slot] != 0 ||
            movie_table.wheel_steps[slot] != 0 || movie_table.drag_dx[slot] != 0 ||
            movie_table.drag_dy[slot] != 0 || first_pending(slot) != 0)
            return true;
    }
    return false;
}

}  // namespace

// Waits until there is input to read or movie_wake was called (true), or until the time is up
// (false). A negative timeout sets no limit; 0 handles the queued events once and returns without
// sleeping.
bool movie_wait_event(int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        // Events that leave nothing to read (pointer movement, exposure) are taken here and
        // do not wake the caller.
        dispatch_queued();
        // The wake request is taken only if no input is pending. Otherwise it stays set and ends
        // the next wait instead of being lost.
        if (input_pending() || wake_posted.exchange(false)) return true;
        int remaining = -1;
        if (timeout_ms >= 0) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            // The time left is worked out from the start on each round, so events that give no
            // input do not extend the wait: with a timeout of 100, a pointer movement after 30 ms
            // leaves 70.
            remaining = static_cast<int>(std::max<int64_t>(0, timeout_ms - waited.count()));
            if (remaining == 0) return false;
        }
        // False means the time ran out or no input can come, so even an unlimited wait may return
        // false. The queue is handled once more to catch what arrived at the last moment.
        if (!backend_wait_event(remaining)) {
            dispatch_queued();
            return input_pending() || wake_posted.exchange(false);
        }
    }
}

void movie_wake() {
    // The flag has to be set before the backend is woken. In the other order the waiting thread
    // could wake, find nothing and go back to sleep.
    wake_posted.store(true);
    backend_wake();
}

// Returns once a key is pending in the slot and leaves it there for movie_get_key. Other input to
// the slot that arrives meanwhile is thrown away.
void movie_wait_key(int slot) {
    for (;;) {
        const bool key = movie_key_hit(slot) != 0;
        // Without this, an unread click or resize would keep input_pending true and the wait below
        // would return immediately on every round.
        movie_drop_pointer_latches(slot);
        if (key) return;
        movie_wait_event(-1);
    }
}

}  // namespace zembrok
