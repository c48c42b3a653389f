// The window system behind the movie layer, on SDL2: top-level windows sized by their client
// area, presentation of 8-bit palette-indexed and 24-bit blue-green-red buffers into each
// window's surface, the arrow pointer, and the translation of SDL events into the window
// procedure's messages and virtual-key codes. The only file that includes SDL.
//
// Per window it keeps the last presented buffer (and its colour entries) to show it again on
// exposure and to skip a presentation that would not change the screen. The kept copy and the
// window surface are allocated when the window opens or the picture size grows, never per
// presentation.
#include <SDL.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "window/backend.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace zembrok {

namespace {

enum class Kept { nothing, indexed, true_colour };

struct BackendWindow {
    SDL_Window* sdl = nullptr;
    WindowHandle id = 0;
    Kept kind = Kept::nothing;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // the last presented buffer, with its row padding
    uint8_t colours[256 * 4] = {};
    bool shown = false;  // the kept picture is what the window surface holds
    // 32-bit intermediate for window surfaces of other depths; blitted, then shown.
    SDL_Surface* staging = nullptr;

    BackendWindow() = default;
    BackendWindow(const BackendWindow&) = delete;
    BackendWindow& operator=(const BackendWindow&) = delete;
    ~BackendWindow() {
        if (staging != nullptr) SDL_FreeSurface(staging);
    }
};

std::vector<std::unique_ptr<BackendWindow>> windows;
SDL_Cursor* arrow_cursor = nullptr;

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
[[noreturn]] void fail(const char* what, const char* why, const char* hint) {
    std::printf("zembrok: %s (%s)%s\n", what, why, hint);
    std::fflush(stdout);
    std::exit(1);
}

constexpr const char* NEED_DISPLAY = "; a display is needed (X11 or Wayland)";

// SDL falls back on drivers that show nothing when no display is found; only a user who
// names such a driver gets it.
bool shows_nothing_unasked() {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && asked[0] != '\0') return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver == nullptr || std::strcmp(driver, "offscreen") == 0 ||
           std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "evdev") == 0;
}

void start_video() {
    if (video_started()) return;
    // One close is one quit path: the window procedure's. Signals keep their usual effect.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The native framebuffer starts at once; a GL texture framebuffer buys nothing at 1:1.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fail("cannot start the window system", SDL_GetError(), NEED_DISPLAY);
    }
    if (shows_nothing_unasked()) {
        SDL_Quit();
        fail("cannot start the window system", "no display found", NEED_DISPLAY);
    }
    std::atexit(SDL_Quit);
    // Keys are read as keys; no input method is needed.
    SDL_StopTextInput();
    // The windows do not take dropped files.
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_DISABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_DISABLE);
}

// The 4-byte target that conversion writes: the window surface itself, or the staging surface.
SDL_Surface* target_surface(BackendWindow& window, SDL_Surface* screen) {
    if (screen->format->BytesPerPixel == 4) return screen;
    if (window.staging == nullptr || window.staging->w != window.width ||
        window.staging->h != window.height) {
        if (window.staging != nullptr) SDL_FreeSurface(window.staging);
        window.staging = SDL_CreateRGBSurfaceWithFormat(0, window.width, window.height, 32,
                                                        SDL_PIXELFORMAT_RGB888);
    }
    return window.staging;
}

void convert_indexed(const BackendWindow& window, SDL_Surface* target, int columns, int rows) {
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i) {
        lut[i] = SDL_MapRGB(target->format, window.colours[4 * i + 2], window.colours[4 * i + 1],
                            window.colours[4 * i]);
    }
    const size_t stride = stride8(window.width);
    const uint8_t* source = window.pixels.data();
    auto* base = static_cast<uint8_t*>(target->pixels);
#if defined(__SSE2__)
    // The viewer's palettes are the grey ramp but for the few overlay entries at the bottom.
    // Where the target's grey v is v * 0x010101 (plus alpha), the ramp needs no table: 16
    // pixels are widened at once, and only pixels below the ramp look up their entry.
    const uint32_t alpha = target->format->Amask;
    int ramp_start = 256;
    while (ramp_start > 0 &&
           lut[ramp_start - 1] == ((static_cast<uint32_t>(ramp_start - 1) * 0x010101u) | alpha))
        --ramp_start;
    const bool ramp = ramp_start <= 16;
    const __m128i below = _mm_set1_epi8(static_cast<char>(ramp_start > 0 ? ramp_start - 1 : 0));
    const __m128i low24 = _mm_set1_epi32(0x00ffffff);
    const __m128i alpha4 = _mm_set1_epi32(static_cast<int>(alpha));
    const auto widen = [&](__m128i grey16) {
        return _mm_or_si128(_mm_and_si128(grey16, low24), alpha4);
    };
#endif
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = source + y * stride;
        auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * target->pitch);
        int x = 0;
#if defined(__SSE2__)
        if (ramp) {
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
                unsigned marks = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v)));
                while (marks != 0) {
                    const int k = __builtin_ctz(marks);
                    out[x + k] = lut[in[x + k]];
                    marks &= marks - 1;
                }
            }
        }
#endif
        for (; x < columns; ++x) out[x] = lut[in[x]];
    }
}

void convert_true_colour(const BackendWindow& window, SDL_Surface* target, int columns, int rows) {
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
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = source + y * stride;
        auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * target->pitch);
        for (int x = 0; x < columns; ++x, in += 3) out[x] = blue[in[0]] | green[in[1]] | red[in[2]];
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
    // A window the window system made larger shows black beyond the picture.
    if (screen->w > window.width || screen->h > window.height) SDL_FillRect(screen, nullptr, 0);
    const int columns = std::min(window.width, target->w);
    const int rows = std::min(window.height, target->h);
    const bool locked = SDL_MUSTLOCK(target);
    if (locked && SDL_LockSurface(target) != 0) return;
    if (window.kind == Kept::indexed) {
        convert_indexed(window, target, columns, rows);
    } else {
        convert_true_colour(window, target, columns, rows);
    }
    if (locked) SDL_UnlockSurface(target);
    if (target != screen && SDL_BlitSurface(target, nullptr, screen, nullptr) != 0) return;
    if (SDL_UpdateWindowSurface(window.sdl) != 0) return;
    window.shown = true;
}

void present(WindowHandle id, int32_t width, int32_t height, const uint8_t* pixels,
             const uint8_t* colours, Kept kind) {
    BackendWindow* window = find_window(id);
    if (window == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    const size_t size =
        (kind == Kept::indexed ? stride8(width) : stride24(width)) * static_cast<size_t>(height);
    const bool same_picture =
        window->shown && window->kind == kind && window->width == width &&
        window->height == height && window->pixels.size() == size &&
        std::memcmp(window->pixels.data(), pixels, size) == 0 &&
        (colours == nullptr || std::memcmp(window->colours, colours, sizeof window->colours) == 0);
    if (same_picture) return;  // the screen would not change
    window->kind = kind;
    window->width = width;
    window->height = height;
    window->pixels.resize(size);  // allocates only when the picture grows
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
};

uint32_t virtual_key_of(SDL_Keycode sym, SDL_Scancode scancode) {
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

SDL_Keycode key_of_virtual(uint32_t vk) {
    if (vk >= 'A' && vk <= 'Z') return static_cast<SDL_Keycode>(SDLK_a + (vk - 'A'));
    if (vk >= '0' && vk <= '9') return static_cast<SDL_Keycode>(vk);
    if (vk >= VK_F1 && vk <= VK_F12) return static_cast<SDL_Keycode>(SDLK_F1 + (vk - VK_F1));
    for (const KeyPair& pair : key_pairs) {
        if (pair.vk == vk) return pair.sym;
    }
    return SDLK_UNKNOWN;
}

void translate_key(const SDL_KeyboardEvent& key, BackendEvent& event) {
    event.kind = BackendEventKind::message;
    event.window = key.windowID;
    event.wparam = virtual_key_of(key.keysym.sym, key.keysym.scancode);
    if (key.type == SDL_KEYUP) {
        event.message = MSG_KEYUP;
    } else if ((key.keysym.mod & KMOD_LALT) != 0 || event.wparam == VK_MENU) {
        // Keys pressed with the menu modifier are system keys, which are never recorded.
        event.message = MSG_SYSKEYDOWN;
    } else {
        event.message = MSG_KEYDOWN;
    }
}

void translate_button(const SDL_MouseButtonEvent& button, BackendEvent& event) {
    const bool down = button.type == SDL_MOUSEBUTTONDOWN;
    if (button.button == SDL_BUTTON_LEFT) {
        event.message = down ? MSG_LBUTTONDOWN : MSG_LBUTTONUP;
    } else if (button.button == SDL_BUTTON_RIGHT) {
        event.message = down ? MSG_RBUTTONDOWN : MSG_RBUTTONUP;
    } else {
        return;
    }
    event.kind = BackendEventKind::message;
    event.window = button.windowID;
    event.lparam = pack_position(button.x, button.y);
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
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // Under X11 nothing keeps a window's pixels: show the last picture again.
            if (BackendWindow* window = find_window(change.windowID)) draw_kept(*window);
            event.message = MSG_PAINT;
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
        case SDL_WINDOWEVENT:
            translate_window_event(sdl.window, event);
            break;
        default:
            break;
    }
}

SDL_Window* sdl_window_of(int slot) {
    return SDL_GetWindowFromID(movie_table.window[slot]);
}

void push(SDL_Event& event) {
    if (video_started()) SDL_PushEvent(&event);
}

}  // namespace

WindowHandle backend_open_window(int32_t width, int32_t height, int32_t x, int32_t y,
                                 const std::string& title) {
    start_video();
    SDL_Window* sdl = SDL_CreateWindow(title.c_str(), x, y, width, height, SDL_WINDOW_SHOWN);
    if (sdl == nullptr) fail("cannot open a window", SDL_GetError(), "");
    auto window = std::make_unique<BackendWindow>();
    window->sdl = sdl;
    window->id = SDL_GetWindowID(sdl);
    window->pixels.reserve(stride8(std::max(width, 1)) * static_cast<size_t>(std::max(height, 1)));
    // The framebuffer is made now rather than at the first presentation.
    SDL_GetWindowSurface(sdl);
    windows.push_back(std::move(window));
    return windows.back()->id;
}

void backend_close_window(WindowHandle id) {
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if ((*it)->id == id) {
            SDL_DestroyWindow((*it)->sdl);
            windows.erase(it);
            return;
        }
    }
}

void backend_present8(WindowHandle window, int32_t width, int32_t height, const uint8_t* pixels,
                      const uint8_t* colours) {
    present(window, width, height, pixels, colours, Kept::indexed);
}

void backend_present24(WindowHandle window, int32_t width, int32_t height, const uint8_t* pixels) {
    present(window, width, height, pixels, nullptr, Kept::true_colour);
}

void backend_pump_events() {
    if (video_started()) SDL_PumpEvents();
}

bool backend_take_event(BackendEvent& event) {
    if (!video_started()) return false;
    SDL_Event sdl;
    if (SDL_PeepEvents(&sdl, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) return false;
    translate(sdl, event);
    return true;
}

bool backend_wait_event(int timeout_ms) {
    const int timeout = std::max(timeout_ms, 0);
    if (!video_started()) {
        if (timeout > 0) SDL_Delay(static_cast<uint32_t>(timeout));
        return false;
    }
    // Polls instead of SDL_WaitEventTimeout: that wait has SDL post wake-up messages to a
    // window over a second X connection, which can reach the server after the window is gone
    // (BadWindow, and Xlib ends the process).
    const uint32_t start = SDL_GetTicks();
    for (;;) {
        SDL_PumpEvents();
        SDL_Event next;
        if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return true;
        const uint32_t waited = SDL_GetTicks() - start;
        if (waited >= static_cast<uint32_t>(timeout)) return false;
        // A few milliseconds between looks: input is still seen well within a frame.
        SDL_Delay(std::min<uint32_t>(4, static_cast<uint32_t>(timeout) - waited));
    }
}

void backend_load_arrow_cursor() {
    if (arrow_cursor == nullptr) arrow_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
}

void backend_set_arrow_cursor() {
    if (arrow_cursor != nullptr && SDL_GetCursor() != arrow_cursor) SDL_SetCursor(arrow_cursor);
}

// Test hooks: events enter SDL's own queue and travel the user's road.

namespace {

void push_key(int slot, SDL_Keycode sym, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.timestamp = SDL_GetTicks();
    event.key.windowID = movie_table.window[slot];
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    push(event);
}

}  // namespace

void movie_inject_key(int slot, uint32_t virtual_key, bool down) {
    push_key(slot, key_of_virtual(virtual_key), down);
}

void movie_inject_key_char(int slot, char key, bool down) {
    push_key(slot, static_cast<SDL_Keycode>(static_cast<unsigned char>(key)), down);
}

void movie_inject_button(int slot, int x, int y, bool left, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.timestamp = SDL_GetTicks();
    event.button.windowID = movie_table.window[slot];
    event.button.button = left ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    push(event);
}

void movie_inject_motion(int slot, int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.timestamp = SDL_GetTicks();
    event.motion.windowID = movie_table.window[slot];
    event.motion.x = x;
    event.motion.y = y;
    push(event);
}

void movie_inject_close(int slot) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.timestamp = SDL_GetTicks();
    event.window.windowID = movie_table.window[slot];
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    push(event);
}

void movie_inject_quit() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    event.quit.timestamp = SDL_GetTicks();
    push(event);
}

bool movie_read_back_rgb(int slot, std::vector<uint8_t>& rgb, int& width, int& height) {
    BackendWindow* window = find_window(movie_table.window[slot]);
    if (window == nullptr || !window->shown || sdl_window_of(slot) == nullptr) return false;
    SDL_Surface* screen = SDL_GetWindowSurface(window->sdl);
    if (screen == nullptr) return false;
    width = std::min(window->width, screen->w);
    height = std::min(window->height, screen->h);
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    const bool locked = SDL_MUSTLOCK(screen);
    if (locked && SDL_LockSurface(screen) != 0) return false;
    const int bytes = screen->format->BytesPerPixel;
    for (int y = 0; y < height; ++y) {
        const auto* row =
            static_cast<const uint8_t*>(screen->pixels) + static_cast<size_t>(y) * screen->pitch;
        for (int x = 0; x < width; ++x) {
            uint32_t value = 0;
            const uint8_t* p = row + static_cast<size_t>(x) * bytes;
            if (bytes == 4) {
                std::memcpy(&value, p, 4);
            } else if (bytes == 2) {
                uint16_t v16;
                std::memcpy(&v16, p, 2);
                value = v16;
            } else if (bytes == 1) {
                value = p[0];
            } else {
                value = SDL_BYTEORDER == SDL_LIL_ENDIAN
                            ? static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16)
                            : static_cast<uint32_t>(p[2] | p[1] << 8 | p[0] << 16);
            }
            uint8_t* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            SDL_GetRGB(value, screen->format, &out[0], &out[1], &out[2]);
        }
    }
    if (locked) SDL_UnlockSurface(screen);
    return true;
}

}  // namespace zembrok
