// The window system behind the movie layer, on SDL2: top-level windows sized by their client
// area, presentation of 8-bit palette-indexed and 24-bit blue-green-red buffers into each
// window's surface, the arrow pointer, the translation of SDL events into the window
// procedure's messages and virtual-key codes, and the wait for the next event. It and its
// test hooks (test_hooks.cpp, through sdl_backend.h) are the only files that include SDL.
//
// Per window it keeps the last presented buffer (and its colour entries) to show it again on
// exposure and to skip a presentation that would not change the screen. The kept copy and the
// window surface are allocated when the window opens or the picture size grows, never per
// presentation.
//
// Under X11 the wait sleeps in poll() on SDL's own X connection (SDL_WaitEventTimeout would
// have SDL post wake-up messages to a window over a second connection, which can reach the
// server after the window is gone). Xlib's error handlers end the process with one line when
// the connection is lost or another program destroys one of our windows; SDL's copies of the
// X events (SDL_SYSWMEVENT, filtered as they are queued) report a destruction while we are
// idle and carry the modifier state of each button press.
#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "raster/cpu.h"
#include "raster/overlay_colours.h"
#include "raster/printable.h"
#include "window/backend.h"
#include "window/movie.h"
#include "window/sdl_backend.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#define ZEMBROK_X11 1
#endif

// A sanitizer build's leak checker leaves alone what the system's libraries that SDL loads keep
// for themselves: the message bus library's (SDL's start loads it, and reaches a bus wherever
// the environment names one the viewer has not set aside).
#if defined(__SANITIZE_ADDRESS__)
#define ZEMBROK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZEMBROK_LEAK_CHECKED 1
#endif
#endif
#if defined(ZEMBROK_LEAK_CHECKED)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#endif

namespace zembrok {

namespace {

enum class Kept { nothing, indexed, true_colour };

struct BackendWindow {
    SDL_Window* sdl = nullptr;
    WindowHandle id = 0;
    unsigned long xwindow = 0;  // the X window, under X11
    Kept kind = Kept::nothing;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // the last presented buffer, with its row padding
    uint8_t colours[256 * 4] = {};
    bool shown = false;    // the kept picture is what the window surface holds
    int32_t origin_x = 0;  // where the picture's top-left goes in the client area
    int32_t origin_y = 0;
    // 32-bit intermediate for window surfaces of other depths; blitted, then shown.
    SDL_Surface* staging = nullptr;
    // The window surface the kept picture was last drawn on whole, and its size.
    const SDL_Surface* shown_on = nullptr;
    int shown_width = 0, shown_height = 0;

    BackendWindow() = default;
    BackendWindow(const BackendWindow&) = delete;
    BackendWindow& operator=(const BackendWindow&) = delete;
    ~BackendWindow() {
        if (staging != nullptr) SDL_FreeSurface(staging);
    }
};

std::vector<std::unique_ptr<BackendWindow>> windows;
SDL_Cursor* arrow_cursor = nullptr;

// How the wait sleeps: on the X connection, in SDL's own wait, or (where no input can come)
// in short pauses.
enum class WaitKind { x_connection, sdl, no_input };
WaitKind wait_kind = WaitKind::no_input;
// Whether the waits sleep in SDL's own wait (read on other threads).
std::atomic<bool> sdl_wait_in_use{false};

// MK_SHIFT / MK_CONTROL as the key events seen so far leave them, and the buttons held as the
// button events leave them.
uint32_t key_modifiers = 0;
uint32_t buttons_held = 0;
// The virtual key each physical key's press was reported as, so that its release matches
// ('?' is a shifted key: shift may be let go first).
uint32_t pressed_virtual_key[SDL_NUM_SCANCODES] = {};

bool video_started() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

BackendWindow* find_window(WindowHandle id) {
    if (id == 0) return nullptr;
    for (auto& window : windows) {
        if (window->id == id) return window.get();
    }
    return nullptr;
}

size_t stride8(int32_t width) {
    return (static_cast<size_t>(width) + 3) & ~size_t{3};
}
size_t stride24(int32_t width) {
    return (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
}

// A program that cannot show its windows has nothing to do: say why and end.
[[noreturn]] void fail(const char* what, const std::string& why, const char* hint) {
    std::printf("zembrok: %s (%s)%s\n", what, printable(why).c_str(), hint);
    std::fflush(stdout);
    std::exit(1);
}

constexpr const char* NEED_DISPLAY = "; a display is needed (X11 or Wayland)";
constexpr const char* CANNOT_SHOW = "cannot show pictures on this display";
constexpr const char* NEED_COLOURS = "; a display of 15 bits per pixel or more is needed";

// The display is gone: nothing may touch it again, not even an exit hook.
[[noreturn]] void lose_display(const char* why) {
    std::printf("zembrok: lost the display (%s)\n", why);
    std::fflush(stdout);
    _exit(1);
}

constexpr const char* CONNECTION_CLOSED = "the X server closed the connection";
constexpr const char* WINDOW_DESTROYED = "a window was destroyed by another program";

#if defined(ZEMBROK_X11)

Display* x_display = nullptr;  // SDL's connection, known once a window exists
XErrorHandler previous_x_error_handler = nullptr;
// Windows we destroyed ourselves: errors about them are late news, not a loss. Only the last
// few are kept.
std::vector<unsigned long> closed_xwindows;
constexpr size_t CLOSED_XWINDOWS_KEPT = 64;
// Set while SDL queues events, acted on once it returns.
const char* lost_reason = nullptr;

// The X state of the last button event SDL copied to us, for the button event that follows.
struct XButtonState {
    bool valid = false;
    bool press = false;
    unsigned button = 0;
    uint32_t modifiers = 0;
};
XButtonState x_button;

// SDL takes a key release followed within 2 ms by a press of the same key for the window
// system's auto-repeat and drops the release, so that the press reads as the key still held.
// Fast typing (and injected input) does that: the X events say which releases were real.
constexpr int X_KEYCODES = 256;
// The release of that X keycode came and SDL has not passed it on (yet).
bool x_release_unpassed[X_KEYCODES] = {};
// The virtual key of the last press of each X keycode, for a release SDL dropped.
uint32_t x_key_virtual[X_KEYCODES] = {};
// The X keycode of the last X key event SDL copied to us, for the key event that follows.
unsigned x_last_keycode = 0;

bool live_xwindow(unsigned long xwindow) {
    if (xwindow == 0) return false;
    for (const auto& window : windows) {
        if (window->xwindow == xwindow) return true;
    }
    return false;
}

uint32_t modifiers_of_x_state(unsigned state) {
    uint32_t modifiers = 0;
    if ((state & ShiftMask) != 0) modifiers |= MK_SHIFT;
    if ((state & ControlMask) != 0) modifiers |= MK_CONTROL;
    return modifiers;
}

int on_x_io_error(Display*) {
    lose_display(CONNECTION_CLOSED);
}

int on_x_error(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        if (live_xwindow(error->resourceid)) lose_display(WINDOW_DESTROYED);
        if (std::find(closed_xwindows.begin(), closed_xwindows.end(), error->resourceid) !=
            closed_xwindows.end())
            return 0;
    }
    return previous_x_error_handler != nullptr ? previous_x_error_handler(display, error) : 0;
}

// Runs as SDL queues each event. Of SDL's copies of the X events only the button events stay
// (for their modifier state); the destruction of one of our windows is noted.
int SDLCALL keep_event(void*, SDL_Event* event) {
    if (event->type != SDL_SYSWMEVENT) return 1;
    const SDL_SysWMmsg* message = event->syswm.msg;
    if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return 0;
    const XEvent& x = message->msg.x11.event;
    if (x.type == DestroyNotify && live_xwindow(x.xdestroywindow.window)) {
        lost_reason = WINDOW_DESTROYED;
    }
    return x.type == ButtonPress || x.type == ButtonRelease || x.type == KeyPress ||
                   x.type == KeyRelease
               ? 1
               : 0;
}

// An X key event: a press after a release that SDL dropped comes out as that release.
bool note_x_key(const XEvent& x, WindowHandle& window, uint32_t& released_virtual_key) {
    if (x.type != KeyPress && x.type != KeyRelease) return false;
    const unsigned keycode = x.xkey.keycode % X_KEYCODES;
    x_last_keycode = keycode;
    if (x.type == KeyRelease) {
        x_release_unpassed[keycode] = true;
        return false;
    }
    if (!x_release_unpassed[keycode]) return false;
    x_release_unpassed[keycode] = false;
    released_virtual_key = x_key_virtual[keycode];
    SDL_Window* sdl = SDL_GetKeyboardFocus();
    window = sdl != nullptr ? SDL_GetWindowID(sdl) : 0;
    return released_virtual_key != 0 && window != 0;
}

void note_x_button(const SDL_SysWMmsg* message) {
    const XEvent& x = message->msg.x11.event;
    if (x.type != ButtonPress && x.type != ButtonRelease) return;
    x_button.valid = true;
    x_button.press = x.type == ButtonPress;
    x_button.button = x.xbutton.button;
    x_button.modifiers = modifiers_of_x_state(x.xbutton.state);
}

void start_x11() {
    // After SDL's driver has started: its own handlers are what ours chain to.
    XSetIOErrorHandler(on_x_io_error);
    previous_x_error_handler = XSetErrorHandler(on_x_error);
    SDL_SetEventFilter(keep_event, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

#endif

void check_display() {
#if defined(ZEMBROK_X11)
    if (lost_reason != nullptr) lose_display(lost_reason);
#endif
}

// SDL_PumpEvents, and the end of the process if it found the display gone.
void pump() {
#if defined(ZEMBROK_X11)
    // Events that arrived during a round trip (the sync of each presentation) can wait in the
    // connection's own queue, where SDL's look (Xlib's queue, then the socket) never finds
    // them: into Xlib's queue with them first.
    if (x_display != nullptr) XEventsQueued(x_display, QueuedAfterReading);
#endif
    SDL_PumpEvents();
    check_display();
}

// SDL falls back on drivers that show nothing when no display is found; only a user who
// names such a driver gets it.
bool shows_nothing_unasked() {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && asked[0] != '\0') return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver == nullptr || std::strcmp(driver, "offscreen") == 0 ||
           std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "evdev") == 0;
}

}  // namespace

// Quietly: a window system that cannot start is left unstarted and false returned, so that the
// first window says why (after whatever start-up prints before it).
bool start_video(bool quietly) {
    if (video_started()) return true;
    // One close is one quit path: the window procedure's. Signals keep their usual effect.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The native framebuffer starts at once; a GL texture framebuffer buys nothing at 1:1.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Under X11, capturing the mouse costs a pointer grab and a round trip to the server on
    // every button press and release, and the server already sends a dragging pointer's
    // events to the window it started in. Floods of clicks would never drain.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    // A click that activates a window is a click, as on the desktops the program came from.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The wait looks at the queue itself; a sentinel would always be found there.
    SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (quietly) return false;
        fail("cannot start the window system", SDL_GetError(), NEED_DISPLAY);
    }
    if (shows_nothing_unasked()) {
        SDL_Quit();
        if (quietly) return false;
        fail("cannot start the window system", "no display found", NEED_DISPLAY);
    }
    // No exit hook: SDL_Quit on a display that is gone never returns, and a normal end needs
    // nothing of it (the server frees what a closed connection held).
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0) {
#if defined(ZEMBROK_X11)
        wait_kind = WaitKind::x_connection;
        start_x11();
#else
        wait_kind = WaitKind::sdl;
#endif
    } else if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 ||
               std::strcmp(driver, "dummy") == 0) {
        wait_kind = WaitKind::no_input;
    } else {
        wait_kind = WaitKind::sdl;
    }
    sdl_wait_in_use.store(wait_kind == WaitKind::sdl);
    key_modifiers = 0;
    buttons_held = 0;
    // Keys are read as keys; no input method is needed.
    SDL_StopTextInput();
    // The windows do not take dropped files.
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_DISABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_DISABLE);
    return true;
}

namespace {

// The 4-byte target that conversion writes: the window surface itself, or the staging surface.
SDL_Surface* target_surface(BackendWindow& window, SDL_Surface* screen) {
    if (screen->format->BytesPerPixel == 4 && window.origin_x == 0 && window.origin_y == 0)
        return screen;
    if (window.staging == nullptr || window.staging->w != window.width ||
        window.staging->h != window.height) {
        if (window.staging != nullptr) SDL_FreeSurface(window.staging);
        window.staging = SDL_CreateRGBSurfaceWithFormat(0, window.width, window.height, 32,
                                                        SDL_PIXELFORMAT_RGB888);
    }
    return window.staging;
}

// The pixels below the grey ramp among those widened from column x (bit k of marks: column
// x + k) take their palette entry.
inline void look_up_marked(const uint8_t* in, uint32_t* out, int x, uint32_t marks,
                           const uint32_t* lut) {
    while (marks != 0) {
        const int k = __builtin_ctz(marks);
        out[x + k] = lut[in[x + k]];
        marks &= marks - 1;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight palette indices, each in 32 bits.
__attribute__((target("avx2"))) inline __m256i eight_indices(const uint8_t* in) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
}

// Eight pixels of the grey ramp from in: v widened to v * 0x010101 plus alpha, by one
// shuffle of the eight bytes (in both lanes).
__attribute__((target("avx2"))) inline __m256i widened_greys(const uint8_t* in, __m256i alpha8) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1, 4,
                                            4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
    const __m256i v =
        _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
    return _mm256_or_si256(_mm256_shuffle_epi8(v, spread), alpha8);
}

// The ramp's widening of convert_indexed, 32 pixels at a time; returns the first column it
// left.
__attribute__((target("avx2"))) int widen_ramp_avx2(const uint8_t* in, uint32_t* out, int columns,
                                                    uint32_t alpha, int ramp_start,
                                                    const uint32_t* lut) {
    const __m256i alpha8 = _mm256_set1_epi32(static_cast<int>(alpha));
    const __m256i below = _mm256_set1_epi8(static_cast<char>(ramp_start > 0 ? ramp_start - 1 : 0));
    int x = 0;
    for (; x + 32 <= columns; x += 32) {
        for (int g = 0; g < 32; g += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + g),
                                widened_greys(in + x + g, alpha8));
        }
        if (ramp_start == 0) continue;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        look_up_marked(in, out, x,
                       static_cast<uint32_t>(
                           _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, below), v))),
                       lut);
    }
    return x;
}
#endif

// The window's palette in the target's format. The viewer's palettes are the grey ramp but
// for its overlay colours at the bottom (raster/overlay_colours.h): where the target's grey v
// is v * 0x010101 (plus alpha), the ramp needs no table, and pixels are widened many at once;
// only pixels below the ramp look up their entry.
struct IndexedTables {
    uint32_t lut[256];
    uint32_t alpha = 0;
    int ramp_start = 256;  // the first entry of the ramp
    bool ramp = false;     // the ramp covers all but the overlay entries
};

void make_tables(const BackendWindow& window, const SDL_Surface* target, IndexedTables& t) {
    for (int i = 0; i < 256; ++i) {
        t.lut[i] = SDL_MapRGB(target->format, window.colours[4 * i + 2], window.colours[4 * i + 1],
                              window.colours[4 * i]);
    }
    t.alpha = target->format->Amask;
    t.ramp_start = 256;
    while (t.ramp_start > 0 &&
           t.lut[t.ramp_start - 1] ==
               ((static_cast<uint32_t>(t.ramp_start - 1) * 0x010101u) | t.alpha))
        --t.ramp_start;
    t.ramp = t.ramp_start <= std::max(16, FIRST_IMAGE_GREY);
}

// Rows [y, y + h) of each run; the tables are made once for all of them.
void convert_indexed(const BackendWindow& window, SDL_Surface* target, int columns,
                     const SDL_Rect* runs, int count) {
    IndexedTables t;
    make_tables(window, target, t);
    const uint32_t* lut = t.lut;
    const size_t stride = stride8(window.width);
    const uint8_t* source = window.pixels.data();
    auto* base = static_cast<uint8_t*>(target->pixels);
#if defined(__SSE2__)
    const int ramp_start = t.ramp_start;
    const __m128i below = _mm_set1_epi8(static_cast<char>(ramp_start > 0 ? ramp_start - 1 : 0));
    const __m128i low24 = _mm_set1_epi32(0x00ffffff);
    const __m128i alpha4 = _mm_set1_epi32(static_cast<int>(t.alpha));
    const auto widen = [&](__m128i grey16) {
        return _mm_or_si128(_mm_and_si128(grey16, low24), alpha4);
    };
#endif
    for (int r = 0; r < count; ++r)
        for (int y = runs[r].y; y < runs[r].y + runs[r].h; ++y) {
            const uint8_t* in = source + y * stride;
            auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * target->pitch);
            int x = 0;
#if defined(__SSE2__)
            if (t.ramp) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
                if (cpu_has_avx2()) x = widen_ramp_avx2(in, out, columns, t.alpha, ramp_start, lut);
#endif
                for (; x + 16 <= columns; x += 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
                    const __m128i lo = _mm_unpacklo_epi8(v, v);
                    const __m128i hi = _mm_unpackhi_epi8(v, v);
                    auto* o = reinterpret_cast<__m128i*>(out + x);
                    _mm_storeu_si128(o, widen(_mm_unpacklo_epi16(lo, lo)));
                    _mm_storeu_si128(o + 1, widen(_mm_unpackhi_epi16(lo, lo)));
                    _mm_storeu_si128(o + 2, widen(_mm_unpacklo_epi16(hi, hi)));
                    _mm_storeu_si128(o + 3, widen(_mm_unpackhi_epi16(hi, hi)));
                    if (ramp_start == 0) continue;
                    look_up_marked(in, out, x,
                                   static_cast<uint32_t>(_mm_movemask_epi8(
                                       _mm_cmpeq_epi8(_mm_min_epu8(v, below), v))),
                                   lut);
                }
            }
#endif
            for (; x < columns; ++x) out[x] = lut[in[x]];
        }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// One row of a new picture against the kept one, 32 pixels at a time: the groups of 8 pixels
// that differ are widened onto the surface row and the 32 new pixels kept (changed is set
// when any differed). Returns the first column it left.
__attribute__((target("avx2"))) int update_row_avx2(const uint8_t* in, uint8_t* kept, uint32_t* out,
                                                    int columns, const IndexedTables& t,
                                                    bool& changed) {
    const __m256i alpha8 = _mm256_set1_epi32(static_cast<int>(t.alpha));
    const __m256i below =
        _mm256_set1_epi8(static_cast<char>(t.ramp_start > 0 ? t.ramp_start - 1 : 0));
    int x = 0;
    for (; x + 32 <= columns; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept + x));
        const uint32_t differ =
            ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, old)));
        if (differ == 0) continue;
        changed = true;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept + x), v);
        const uint32_t marks = t.ramp_start == 0
                                   ? 0u
                                   : static_cast<uint32_t>(_mm256_movemask_epi8(
                                         _mm256_cmpeq_epi8(_mm256_min_epu8(v, below), v)));
        for (int g = 0; g < 32; g += 8) {
            if (((differ >> g) & 0xffu) == 0) continue;
            // A group with a pixel below the ramp takes all eight from the table.
            const __m256i pixel = ((marks >> g) & 0xffu) != 0
                                      ? _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.lut),
                                                               eight_indices(in + x + g), 4)
                                      : widened_greys(in + x + g, alpha8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + g), pixel);
        }
    }
    return x;
}
#endif

void convert_true_colour(const BackendWindow& window, SDL_Surface* target, int columns,
                         const SDL_Rect* runs, int count) {
    // Packed formats: a pixel is the OR of its three components' shifted values.
    uint32_t red[256], green[256], blue[256];
    for (int v = 0; v < 256; ++v) {
        const auto c = static_cast<uint8_t>(v);
        red[v] = SDL_MapRGB(target->format, c, 0, 0);
        green[v] = SDL_MapRGB(target->format, 0, c, 0);
        blue[v] = SDL_MapRGB(target->format, 0, 0, c);
    }
    const size_t stride = stride24(window.width);
    const uint8_t* source = window.pixels.data();
    auto* base = static_cast<uint8_t*>(target->pixels);
    for (int r = 0; r < count; ++r)
        for (int y = runs[r].y; y < runs[r].y + runs[r].h; ++y) {
            const uint8_t* in = source + y * stride;
            auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * target->pitch);
            for (int x = 0; x < columns; ++x, in += 3)
                out[x] = blue[in[0]] | green[in[1]] | red[in[2]];
        }
}

void convert_rows(const BackendWindow& window, SDL_Surface* target, int columns,
                  const SDL_Rect* runs, int count) {
    if (window.kind == Kept::indexed) {
        convert_indexed(window, target, columns, runs, count);
    } else {
        convert_true_colour(window, target, columns, runs, count);
    }
}

// Shows the kept picture in the window.
void draw_kept(BackendWindow& window) {
    window.shown = false;
    if (window.kind == Kept::nothing) return;
    SDL_Surface* screen = SDL_GetWindowSurface(window.sdl);
    if (screen == nullptr) return;
    SDL_Surface* target = target_surface(window, screen);
    if (target == nullptr) return;
    // A window larger than the picture shows black beyond it (around it, when placed).
    if (target != screen) {
        SDL_FillRect(screen, nullptr, 0);
    } else if (screen->w > window.width) {
        SDL_Rect right{window.width, 0, screen->w - window.width, screen->h};
        SDL_FillRect(screen, &right, 0);
    }
    if (target == screen && screen->h > window.height) {
        SDL_Rect below{0, window.height, std::min(window.width, screen->w),
                       screen->h - window.height};
        SDL_FillRect(screen, &below, 0);
    }
    const int columns = std::min(window.width, target->w);
    const int rows = std::min(window.height, target->h);
    const bool locked = SDL_MUSTLOCK(target);
    if (locked && SDL_LockSurface(target) != 0) return;
    const SDL_Rect all{0, 0, columns, rows};
    convert_rows(window, target, columns, &all, 1);
    if (locked) SDL_UnlockSurface(target);
    SDL_Rect at{window.origin_x, window.origin_y, target->w, target->h};
    if (target != screen && SDL_BlitSurface(target, nullptr, screen, &at) != 0) return;
    if (SDL_UpdateWindowSurface(window.sdl) != 0) return;
    window.shown = true;
    window.shown_on = screen;
    window.shown_width = screen->w;
    window.shown_height = screen->h;
    ++movie_screen_updates;
}

// The rows of the kept picture that changed, as runs to show; more runs than fit are merged
// into the last.
struct ChangedRows {
    static constexpr int MAX_RUNS = 16;
    SDL_Rect runs[MAX_RUNS];
    int count = 0;
    void add(int first, int end, int width) {
        if (count == MAX_RUNS) {
            runs[count - 1].h = end - runs[count - 1].y;
            return;
        }
        runs[count++] = SDL_Rect{0, first, width, end - first};
    }
};

// The window surface when it still holds the kept picture as last drawn whole, else null.
SDL_Surface* surface_holding_kept(BackendWindow& window) {
    SDL_Surface* screen = SDL_GetWindowSurface(window.sdl);
    if (screen == nullptr || screen != window.shown_on || screen->w != window.shown_width ||
        screen->h != window.shown_height || target_surface(window, screen) != screen)
        return nullptr;
    return screen;
}

// Sends the converted runs of rows to the window system; a failed send leaves the window
// without the kept picture.
void send_rows(BackendWindow& window, const SDL_Rect* runs, int count) {
    if (count > 0 && SDL_UpdateWindowSurfaceRects(window.sdl, runs, count) != 0) {
        window.shown = false;
        return;
    }
    ++movie_screen_updates;
}

// Shows only the changed rows, converted onto the window surface that still holds the rest of
// the kept picture; false (nothing shown) when that surface is not the one last drawn whole.
bool draw_kept_rows(BackendWindow& window, const ChangedRows& changed) {
    SDL_Surface* screen = surface_holding_kept(window);
    if (screen == nullptr) return false;
    const int columns = std::min(window.width, screen->w);
    const int rows = std::min(window.height, screen->h);
    const bool locked = SDL_MUSTLOCK(screen);
    if (locked && SDL_LockSurface(screen) != 0) return false;
    SDL_Rect runs[ChangedRows::MAX_RUNS];
    int count = 0;
    for (int i = 0; i < changed.count; ++i) {
        const int first = changed.runs[i].y;
        const int end = std::min(first + changed.runs[i].h, rows);
        if (first >= end) continue;
        runs[count++] = SDL_Rect{0, first, columns, end - first};
    }
    convert_rows(window, screen, columns, runs, count);
    if (locked) SDL_UnlockSurface(screen);
    send_rows(window, runs, count);
    return true;
}

// An indexed picture of the kept layout, compared with the kept one and converted where it
// differs, in one pass: a pass that draws lines across the whole window changes nearly every
// row but few pixels of each. False, with nothing done, where this does not apply.
bool update_indexed(BackendWindow& window, const uint8_t* pixels, int32_t moved_rows) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (!cpu_has_avx2()) return false;
    SDL_Surface* screen = surface_holding_kept(window);
    if (screen == nullptr) return false;
    IndexedTables t;
    make_tables(window, screen, t);
    if (!t.ramp) return false;
    const bool locked = SDL_MUSTLOCK(screen);
    if (locked && SDL_LockSurface(screen) != 0) return false;
    const int columns = std::min(window.width, screen->w);
    const int rows = std::min(window.height, screen->h);
    const size_t stride = stride8(window.width);
    auto* base = static_cast<uint8_t*>(screen->pixels);
    ChangedRows changed;
    int run = -1;  // the first row of the current run of changed rows
    for (int y = 0; y < window.height; ++y) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * stride;
        uint8_t* kept = window.pixels.data() + static_cast<size_t>(y) * stride;
        bool row_changed = false;
        int x = 0;
        if (y < rows && y < moved_rows) {
            // Said to have moved: converted without a comparison.
            auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * screen->pitch);
            x = widen_ramp_avx2(in, out, columns, t.alpha, t.ramp_start, t.lut);
            for (; x < columns; ++x) out[x] = t.lut[in[x]];
            x = 0;
            row_changed = true;
        } else if (y < rows) {
            auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * screen->pitch);
            x = update_row_avx2(in, kept, out, columns, t, row_changed);
            for (; x < columns; ++x) {
                if (in[x] == kept[x]) continue;
                kept[x] = in[x];
                out[x] = t.lut[in[x]];
                row_changed = true;
            }
        }
        // What the surface does not show is only kept.
        std::memcpy(kept + x, in + x, stride - static_cast<size_t>(x));
        if (row_changed && run < 0) run = y;
        if (!row_changed && run >= 0) {
            changed.add(run, y, columns);
            run = -1;
        }
    }
    if (run >= 0) changed.add(run, rows, columns);
    if (locked) SDL_UnlockSurface(screen);
    // An unchanged picture would not change the screen.
    if (changed.count > 0) send_rows(window, changed.runs, changed.count);
    return true;
#else
    (void)window;
    (void)pixels;
    (void)moved_rows;
    return false;
#endif
}

void present(WindowHandle id, int32_t width, int32_t height, const uint8_t* pixels,
             const uint8_t* colours, Kept kind, int32_t moved_rows = 0) {
    BackendWindow* window = find_window(id);
    if (window == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    const size_t size =
        (kind == Kept::indexed ? stride8(width) : stride24(width)) * static_cast<size_t>(height);
    const bool same_layout =
        window->shown && window->kind == kind && window->width == width &&
        window->height == height && window->pixels.size() == size &&
        (colours == nullptr || std::memcmp(window->colours, colours, sizeof window->colours) == 0);
    if (same_layout && kind == Kept::indexed && update_indexed(*window, pixels, moved_rows)) return;
    if (same_layout) {
        // Only the rows that changed are converted and shown: most passes change a few.
        const size_t stride = size / static_cast<size_t>(height);
        ChangedRows changed;
        uint8_t* kept = window->pixels.data();
        for (int y = 0; y < height;) {
            const size_t at = static_cast<size_t>(y) * stride;
            if (std::memcmp(kept + at, pixels + at, stride) == 0) {
                ++y;
                continue;
            }
            const int first = y;
            for (; y < height; ++y) {
                const size_t row = static_cast<size_t>(y) * stride;
                if (std::memcmp(kept + row, pixels + row, stride) == 0) break;
                std::memcpy(kept + row, pixels + row, stride);
            }
            changed.add(first, y, width);
        }
        if (changed.count == 0) return;  // the screen would not change
        if (draw_kept_rows(*window, changed)) return;
    }
    window->kind = kind;
    window->width = width;
    window->height = height;
    window->pixels.resize(size);  // allocates only when the picture grows
    // A picture that shrank much gives its memory back.
    if (window->pixels.capacity() / 2 > size) window->pixels.shrink_to_fit();
    std::memcpy(window->pixels.data(), pixels, size);
    if (colours != nullptr) std::memcpy(window->colours, colours, sizeof window->colours);
    draw_kept(*window);
}

int32_t clamp_coordinate(int32_t v) {
    return std::max(0, std::min(v, 65535));
}

intptr_t pack_position(int32_t x, int32_t y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(clamp_coordinate(y)) << 16) |
                                 static_cast<uint32_t>(clamp_coordinate(x)));
}

constexpr uint32_t VK_BACK = 8;
constexpr uint32_t VK_MENU = 18;
constexpr uint32_t VK_PAUSE = 19;
constexpr uint32_t VK_CAPITAL = 20;
constexpr uint32_t VK_INSERT = 45;
constexpr uint32_t VK_DELETE = 46;
constexpr uint32_t VK_MULTIPLY = 106;
constexpr uint32_t VK_DECIMAL = 110;
constexpr uint32_t VK_DIVIDE = 111;

struct KeyPair {
    SDL_Keycode sym;
    uint32_t vk;
};

// Keys with a virtual-key code of their own; letters, digits and F-keys are ranges below.
// The first entry of a virtual-key code is the key that injection sends for it.
constexpr KeyPair key_pairs[] = {
    {SDLK_TAB, VK_TAB},
    {SDLK_RETURN, VK_RETURN},
    {SDLK_KP_ENTER, VK_RETURN},
    {SDLK_ESCAPE, VK_ESCAPE},
    {SDLK_SPACE, VK_SPACE},
    {SDLK_BACKSPACE, VK_BACK},
    {SDLK_PAGEUP, VK_PRIOR},
    {SDLK_PAGEDOWN, VK_NEXT},
    {SDLK_END, VK_END},
    {SDLK_HOME, VK_HOME},
    {SDLK_LEFT, VK_LEFT},
    {SDLK_UP, VK_UP},
    {SDLK_RIGHT, VK_RIGHT},
    {SDLK_DOWN, VK_DOWN},
    {SDLK_INSERT, VK_INSERT},
    {SDLK_DELETE, VK_DELETE},
    {SDLK_LSHIFT, VK_SHIFT},
    {SDLK_RSHIFT, VK_SHIFT},
    {SDLK_LCTRL, VK_CONTROL},
    {SDLK_RCTRL, VK_CONTROL},
    {SDLK_LALT, VK_MENU},
    {SDLK_RALT, VK_MENU},
    {SDLK_PAUSE, VK_PAUSE},
    {SDLK_CAPSLOCK, VK_CAPITAL},
    {SDLK_KP_0, VK_NUMPAD0},
    {SDLK_KP_1, VK_NUMPAD0 + 1},
    {SDLK_KP_2, VK_NUMPAD0 + 2},
    {SDLK_KP_3, VK_NUMPAD0 + 3},
    {SDLK_KP_4, VK_NUMPAD0 + 4},
    {SDLK_KP_5, VK_NUMPAD0 + 5},
    {SDLK_KP_6, VK_NUMPAD0 + 6},
    {SDLK_KP_7, VK_NUMPAD0 + 7},
    {SDLK_KP_8, VK_NUMPAD0 + 8},
    {SDLK_KP_9, VK_NUMPAD0 + 9},
    {SDLK_KP_MULTIPLY, VK_MULTIPLY},
    {SDLK_KP_PLUS, VK_ADD},
    {SDLK_KP_MINUS, VK_SUBTRACT},
    {SDLK_KP_PERIOD, VK_DECIMAL},
    {SDLK_KP_DIVIDE, VK_DIVIDE},
    // Keyboards without a numeric pad zoom with the main keyboard's plus and minus.
    {SDLK_PLUS, VK_ADD},
    {SDLK_EQUALS, VK_ADD},
    {SDLK_MINUS, VK_SUBTRACT},
    {SDLK_LEFTBRACKET, VK_OEM_4},
    {SDLK_RIGHTBRACKET, VK_OEM_6},
};

uint32_t virtual_key_of(SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod) {
    // US layouts report the '?' key as the slash key with shift held.
    if (sym == SDLK_QUESTION || (sym == SDLK_SLASH && (mod & KMOD_SHIFT) != 0)) return VK_QUESTION;
    if (sym >= SDLK_a && sym <= SDLK_z) return static_cast<uint32_t>(sym - SDLK_a) + 'A';
    if (sym >= SDLK_0 && sym <= SDLK_9) return static_cast<uint32_t>(sym);
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return static_cast<uint32_t>(sym - SDLK_F1) + VK_F1;
    for (const KeyPair& pair : key_pairs) {
        if (pair.sym == sym) return pair.vk;
    }
    // Layouts whose top row types other characters unshifted still have digit keys.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
        return static_cast<uint32_t>(scancode - SDL_SCANCODE_1) + '1';
    }
    if (scancode == SDL_SCANCODE_0) return '0';
    return 0;
}

}  // namespace

SDL_Keycode key_of_virtual(uint32_t vk) {
    if (vk == VK_QUESTION) return SDLK_QUESTION;
    if (vk >= 'A' && vk <= 'Z') return static_cast<SDL_Keycode>(SDLK_a + (vk - 'A'));
    if (vk >= '0' && vk <= '9') return static_cast<SDL_Keycode>(vk);
    if (vk >= VK_F1 && vk <= VK_F12) return static_cast<SDL_Keycode>(SDLK_F1 + (vk - VK_F1));
    for (const KeyPair& pair : key_pairs) {
        if (pair.vk == vk) return pair.sym;
    }
    return SDLK_UNKNOWN;
}

namespace {

uint32_t modifiers_of(uint16_t mod) {
    uint32_t modifiers = 0;
    if ((mod & KMOD_SHIFT) != 0) modifiers |= MK_SHIFT;
    if ((mod & KMOD_CTRL) != 0) modifiers |= MK_CONTROL;
    return modifiers;
}

// The virtual key of a press or release; a release reports what its press did.
uint32_t virtual_key_of_event(const SDL_KeyboardEvent& key) {
    const SDL_Scancode scancode = key.keysym.scancode;
    const bool known = scancode > SDL_SCANCODE_UNKNOWN && scancode < SDL_NUM_SCANCODES;
    if (key.type == SDL_KEYUP && known && pressed_virtual_key[scancode] != 0) {
        const uint32_t vk = pressed_virtual_key[scancode];
        pressed_virtual_key[scancode] = 0;
        return vk;
    }
    const uint32_t vk = virtual_key_of(key.keysym.sym, scancode, key.keysym.mod);
    if (key.type == SDL_KEYDOWN && known) pressed_virtual_key[scancode] = vk;
    return vk;
}

void translate_key(const SDL_KeyboardEvent& key, BackendEvent& event) {
    key_modifiers = modifiers_of(key.keysym.mod);
    event.kind = BackendEventKind::message;
    event.window = key.windowID;
    event.wparam = virtual_key_of_event(key);
    event.lparam = static_cast<intptr_t>(key_modifiers);
#if defined(ZEMBROK_X11)
    if (key.type == SDL_KEYDOWN)
        x_key_virtual[x_last_keycode] = static_cast<uint32_t>(event.wparam);
    if (key.type == SDL_KEYUP) x_release_unpassed[x_last_keycode] = false;
#endif
    if (key.type == SDL_KEYUP) {
        event.message = MSG_KEYUP;
    } else if ((key.keysym.mod & KMOD_LALT) != 0 || event.wparam == VK_MENU) {
        // Keys pressed with the menu modifier are system keys, which are never recorded.
        event.message = MSG_SYSKEYDOWN;
    } else {
        event.message = MSG_KEYDOWN;
    }
}

// The modifier keys at a button event: from the X event itself when SDL copied it to us just
// before (right whichever window had the keyboard), else as the key events left them.
uint32_t modifiers_at(const SDL_MouseButtonEvent& button) {
    uint32_t modifiers = key_modifiers;
#if defined(ZEMBROK_X11)
    if (x_button.valid && x_button.press == (button.type == SDL_MOUSEBUTTONDOWN) &&
        x_button.button == button.button)
        modifiers = x_button.modifiers;
    x_button.valid = false;
#endif
    return modifiers;
}

void translate_button(const SDL_MouseButtonEvent& button, BackendEvent& event) {
    const bool down = button.type == SDL_MOUSEBUTTONDOWN;
    const uint32_t modifiers = modifiers_at(button);
    uint32_t flag = 0;
    if (button.button == SDL_BUTTON_LEFT) {
        event.message = down ? MSG_LBUTTONDOWN : MSG_LBUTTONUP;
        flag = MK_LBUTTON;
    } else if (button.button == SDL_BUTTON_RIGHT) {
        event.message = down ? MSG_RBUTTONDOWN : MSG_RBUTTONUP;
        flag = MK_RBUTTON;
    } else if (button.button == SDL_BUTTON_MIDDLE) {
        event.message = down ? MSG_MBUTTONDOWN : MSG_MBUTTONUP;
        flag = MK_MBUTTON;
    } else {
        return;
    }
    buttons_held = down ? buttons_held | flag : buttons_held & ~flag;
    event.kind = BackendEventKind::message;
    event.window = button.windowID;
    event.wparam = buttons_held | modifiers;
    event.lparam = pack_position(button.x, button.y);
}

// Whole notches in the high 16 bits of wparam, as the desktop message carries them.
void translate_wheel(const SDL_MouseWheelEvent& wheel, BackendEvent& event) {
    int32_t notches = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -wheel.y : wheel.y;
    notches = std::clamp(notches, int32_t{-200}, int32_t{200});
    if (notches == 0) return;
    event.kind = BackendEventKind::message;
    event.window = wheel.windowID;
    event.message = MSG_MOUSEWHEEL;
    event.wparam = (static_cast<uintptr_t>(static_cast<uint16_t>(notches * WHEEL_DELTA)) << 16) |
                   key_modifiers;
    event.lparam = pack_position(wheel.mouseX, wheel.mouseY);
}

void translate_window_event(const SDL_WindowEvent& change, BackendEvent& event) {
    switch (change.event) {
        case SDL_WINDOWEVENT_CLOSE:
            event.message = MSG_CLOSE;
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            // Under X11 nothing keeps a window's pixels: show the last picture again.
            if (BackendWindow* window = find_window(change.windowID)) draw_kept(*window);
            event.message = MSG_PAINT;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The window surface follows the new size at the next look; the picture with it.
            if (BackendWindow* window = find_window(change.windowID)) draw_kept(*window);
            event.message = MSG_SIZE;
            event.lparam = pack_position(change.data1, change.data2);
            break;
        default:
            return;
    }
    event.kind = BackendEventKind::message;
    event.window = change.windowID;
}

// The window an event is for; 0 for events that concern no window.
uint32_t window_id_of(const SDL_Event& sdl) {
    switch (sdl.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return sdl.key.windowID;
        case SDL_MOUSEMOTION:
            return sdl.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return sdl.button.windowID;
        case SDL_MOUSEWHEEL:
            return sdl.wheel.windowID;
        case SDL_WINDOWEVENT:
            return sdl.window.windowID;
        default:
            return 0;
    }
}

void translate(const SDL_Event& sdl, BackendEvent& event) {
    event = BackendEvent{};
    if (sdl.type == SDL_QUIT) {
        event.kind = BackendEventKind::quit;
        return;
    }
#if defined(ZEMBROK_X11)
    if (sdl.type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg* message = sdl.syswm.msg;
        if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return;
        uint32_t released = 0;
        if (note_x_key(message->msg.x11.event, event.window, released)) {
            event.kind = BackendEventKind::message;
            event.message = MSG_KEYUP;
            event.wparam = released;
            return;
        }
        note_x_button(message);
        return;
    }
#endif
    // Events still queued for a destroyed window reach nobody.
    if (SDL_GetWindowFromID(window_id_of(sdl)) == nullptr) return;
    switch (sdl.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            translate_key(sdl.key, event);
            break;
        case SDL_MOUSEMOTION:
            event.kind = BackendEventKind::message;
            event.window = sdl.motion.windowID;
            event.message = MSG_MOUSEMOVE;
            event.lparam = pack_position(sdl.motion.x, sdl.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            translate_button(sdl.button, event);
            break;
        case SDL_MOUSEWHEEL:
            translate_wheel(sdl.wheel, event);
            break;
        case SDL_WINDOWEVENT:
            translate_window_event(sdl.window, event);
            break;
        default:
            break;
    }
}

}  // namespace

SDL_Window* sdl_window_of(int slot) {
    return SDL_GetWindowFromID(movie_table.window[slot]);
}

void push_event(SDL_Event& event) {
    if (video_started()) SDL_PushEvent(&event);
}

bool shown_picture_size(int slot, int32_t& width, int32_t& height) {
    const BackendWindow* window = find_window(movie_table.window[slot]);
    if (window == nullptr || !window->shown || sdl_window_of(slot) == nullptr) return false;
    width = window->width;
    height = window->height;
    return true;
}

WindowHandle backend_open_window(int32_t width, int32_t height, int32_t x, int32_t y,
                                 const std::string& title) {
    start_video();
    SDL_Window* sdl = SDL_CreateWindow(title.c_str(), x, y, width, height, SDL_WINDOW_SHOWN);
    if (sdl == nullptr) fail("cannot open a window", SDL_GetError(), "");
    auto window = std::make_unique<BackendWindow>();
    window->sdl = sdl;
    window->id = SDL_GetWindowID(sdl);
    window->pixels.reserve(stride8(std::max(width, 1)) * static_cast<size_t>(std::max(height, 1)));
    // The framebuffer is made now rather than at the first presentation, and a display that
    // cannot show our pictures (an 8-bit screen) is found before anything runs.
    SDL_Surface* screen = SDL_GetWindowSurface(sdl);
    if (screen == nullptr) fail(CANNOT_SHOW, SDL_GetError(), NEED_COLOURS);
    if (screen->format->BitsPerPixel < 15 || SDL_ISPIXELFORMAT_INDEXED(screen->format->format)) {
        fail(CANNOT_SHOW, std::to_string(screen->format->BitsPerPixel) + " bits per pixel",
             NEED_COLOURS);
    }
#if defined(ZEMBROK_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        x_display = info.info.x11.display;
        window->xwindow = info.info.x11.window;
    }
#endif
    windows.push_back(std::move(window));
    return windows.back()->id;
}

void backend_close_window(WindowHandle id) {
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if ((*it)->id == id) {
#if defined(ZEMBROK_X11)
            if ((*it)->xwindow != 0) {
                if (closed_xwindows.size() >= CLOSED_XWINDOWS_KEPT)
                    closed_xwindows.erase(closed_xwindows.begin());
                closed_xwindows.push_back((*it)->xwindow);
            }
#endif
            SDL_Window* sdl = (*it)->sdl;
            windows.erase(it);
            SDL_DestroyWindow(sdl);
            return;
        }
    }
}

void backend_set_resizable(WindowHandle id, bool resizable, int32_t min_width, int32_t min_height) {
    BackendWindow* window = find_window(id);
    if (window == nullptr) return;
    SDL_SetWindowResizable(window->sdl, resizable ? SDL_TRUE : SDL_FALSE);
    if (min_width > 0 || min_height > 0) {
        SDL_SetWindowMinimumSize(window->sdl, std::max(min_width, 1), std::max(min_height, 1));
    }
}

void backend_set_picture_origin(WindowHandle id, int32_t x, int32_t y) {
    BackendWindow* window = find_window(id);
    if (window == nullptr) return;
    x = std::max(0, x);
    y = std::max(0, y);
    if (x == window->origin_x && y == window->origin_y) return;
    window->origin_x = x;
    window->origin_y = y;
    window->shown = false;  // the next presentation draws it at its new place
}

void backend_set_title(WindowHandle id, const std::string& title) {
    if (BackendWindow* window = find_window(id)) SDL_SetWindowTitle(window->sdl, title.c_str());
}

void backend_set_client_size(WindowHandle id, int32_t width, int32_t height) {
    if (BackendWindow* window = find_window(id)) SDL_SetWindowSize(window->sdl, width, height);
}

void backend_prepare() {
    // Here, as the environment may change only while no other thread reads it.
    // The windows take no text, so the X input method needs no compose table; reading the
    // locale's (thousands of lines) is a third of the processor time of the window system's
    // start. A table the user names is kept.
    setenv("XCOMPOSEFILE", "/dev/null", 0);
    // SDL connects to the session bus at its start, for input methods and the screensaver,
    // neither of which the viewer uses. Where the bus library finds no bus but a display, it
    // forks to launch one, while the images decode on other threads: a child that allocates
    // (it lists its descriptors before the exec) then waits for good on any lock another
    // thread held at the fork, an allocator's among them, and the parent waits for the child.
    // An address of no known transport fails at once, and SDL then leaves the bus alone.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

bool backend_start() {
    return start_video(true);
}

int32_t test_screen_width = 0, test_screen_height = 0;

bool backend_usable_area(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
    start_video();
    if (test_screen_width > 0 && test_screen_height > 0) {
        x = y = 0;
        width = test_screen_width;
        height = test_screen_height;
        return true;
    }
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(0, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
        return false;
    }
    x = bounds.x;
    y = bounds.y;
    width = bounds.w;
    height = bounds.h;
    return true;
}

void backend_present8(WindowHandle window, int32_t width, int32_t height, const uint8_t* pixels,
                      const uint8_t* colours, int32_t moved_rows) {
    present(window, width, height, pixels, colours, Kept::indexed, moved_rows);
}

void backend_present24(WindowHandle window, int32_t width, int32_t height, const uint8_t* pixels) {
    present(window, width, height, pixels, nullptr, Kept::true_colour);
}

void backend_pump_events() {
    if (video_started()) pump();
}

bool backend_take_event(BackendEvent& event) {
    if (!video_started()) return false;
    SDL_Event sdl;
    if (SDL_PeepEvents(&sdl, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) return false;
    translate(sdl, event);
    return true;
}

namespace {

// The wake-up of a wait from another thread: a pipe that the wait on the X connection polls
// beside it, and an event pushed into SDL's queue for SDL's own wait.
struct WakePipe {
    int read_end = -1;
    int write_end = -1;
};

const WakePipe& wake_pipe() {
    static const WakePipe pipe = [] {
        WakePipe p;
        int ends[2];
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
            p.read_end = ends[0];
            p.write_end = ends[1];
        }
        return p;
    }();
    return pipe;
}

void drain_wake_pipe() {
    char bytes[64];
    while (read(wake_pipe().read_end, bytes, sizeof bytes) > 0) {
    }
}

bool event_queued() {
    SDL_Event next;
    return SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

// What is left of timeout_ms (-1: no limit) since start.
int remaining_ms(int timeout_ms, uint64_t start) {
    if (timeout_ms < 0) return -1;
    const uint64_t waited = SDL_GetTicks64() - start;
    return waited >= static_cast<uint64_t>(timeout_ms) ? 0 : timeout_ms - static_cast<int>(waited);
}

// Where nothing can arrive but what the program itself queues: short looks until the time is
// up; without a limit, one short pause.
bool wait_without_input(int timeout_ms, uint64_t start) {
    constexpr int UNLIMITED_PAUSE_MS = 10;
    const int limit = timeout_ms < 0 ? UNLIMITED_PAUSE_MS : timeout_ms;
    for (;;) {
        const int left = remaining_ms(limit, start);
        if (left == 0) return false;
        SDL_Delay(static_cast<uint32_t>(std::min(left, 4)));
        pump();
        if (event_queued()) return true;
    }
}

#if defined(ZEMBROK_X11)
// Sleeps in poll() on the X connection until the server sends something that SDL turns into
// an event. Events already read from the socket (during some round trip, into Xlib's queue or
// the connection's own) are not on it any more: they are looked for first.
bool wait_on_x_connection(int timeout_ms, uint64_t start) {
    const int fd = ConnectionNumber(x_display);
    for (;;) {
        if (XEventsQueued(x_display, QueuedAfterFlush) == 0) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe().read_end, POLLIN, 0}};
            const pollfd& connection = fds[0];
            const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
            const int ready = poll(fds, count, remaining_ms(timeout_ms, start));
            if (ready < 0 && errno != EINTR) lose_display(CONNECTION_CLOSED);
            if (ready == 0) return false;
            if (count == 2 && (fds[1].revents & POLLIN) != 0) {
                drain_wake_pipe();
                return true;
            }
            if (ready > 0 && (connection.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                // Xlib reads what is left and calls its handler; if it finds nothing wrong,
                // the connection is gone all the same.
                pump();
                lose_display(CONNECTION_CLOSED);
            }
        }
        pump();
        if (event_queued()) return true;
        if (remaining_ms(timeout_ms, start) == 0) return false;
    }
}
#endif

}  // namespace

bool backend_wait_event(int timeout_ms) {
    if (!video_started()) {
        if (timeout_ms > 0) SDL_Delay(static_cast<uint32_t>(timeout_ms));
        return false;
    }
    // Whatever the window system has sent and nobody has read yet is found below (on the
    // socket, or already in Xlib's queue), so no pump is needed first.
    if (event_queued()) return true;
    if (timeout_ms == 0) {
        pump();
        return event_queued();
    }
    const uint64_t start = SDL_GetTicks64();
    switch (wait_kind) {
        case WaitKind::x_connection:
#if defined(ZEMBROK_X11)
            if (x_display != nullptr) return wait_on_x_connection(timeout_ms, start);
#endif
            return wait_without_input(timeout_ms, start);
        case WaitKind::sdl: {
            // Wayland and the others: SDL's own wait, which with no event removes none; a
            // wake-up arrives as an event that means nothing.
            const bool queued = SDL_WaitEventTimeout(nullptr, timeout_ms) == 1;
            check_display();
            return queued;
        }
        case WaitKind::no_input:
            break;
    }
    return wait_without_input(timeout_ms, start);
}

void backend_wake() {
    const WakePipe& pipe = wake_pipe();
    if (pipe.write_end >= 0) {
        const char byte = 1;
        // A full pipe holds wake-ups enough.
        if (write(pipe.write_end, &byte, 1) < 0) {
        }
    }
    if (sdl_wait_in_use.load()) {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
    }
}

void backend_load_arrow_cursor() {
    if (arrow_cursor == nullptr) arrow_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
}

void backend_set_arrow_cursor() {
    if (arrow_cursor != nullptr && SDL_GetCursor() != arrow_cursor) SDL_SetCursor(arrow_cursor);
}

}  // namespace zembrok
