// The test, soak and benchmark hooks of the SDL backend (movie_testing.h): injected events go
// into SDL's own queue and travel the user's road, read-back looks at the window surface as
// the window system shows it, and the presentation floor draws pre-converted frames in bare
// windows outside the table.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "window/movie.h"
#include "window/movie_testing.h"
#include "window/sdl_backend.h"

namespace zembrok {

namespace {

// The modifier keys held by injected key events; each injected key event carries them, as
// SDL's own do (after the key itself).
uint16_t injected_modifiers = 0;

// Left and right keys have separate bits, so releasing one Shift leaves the other held. Any other
// key gives 0, which changes nothing in the held set.
uint16_t modifier_of_key(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_LSHIFT:
            return KMOD_LSHIFT;
        case SDLK_RSHIFT:
            return KMOD_RSHIFT;
        case SDLK_LCTRL:
            return KMOD_LCTRL;
        case SDLK_RCTRL:
            return KMOD_RCTRL;
        default:
            return 0;
    }
}

// The slot indexes the window table directly, so it must be a valid one. Modifiers stay held
// across calls until their own release is injected.
void push_key(int slot, SDL_Keycode sym, bool down) {
    const uint16_t modifier = modifier_of_key(sym);
    // Updated before the event is built, so a press already carries its own bit and a release no
    // longer does. Left Shift down, then left Ctrl down, gives KMOD_LSHIFT | KMOD_LCTRL; Shift up
    // then carries KMOD_LCTRL alone.
    injected_modifiers = static_cast<uint16_t>(down ? injected_modifiers | modifier
                                                    : injected_modifiers & ~modifier);
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.timestamp = SDL_GetTicks();
    event.key.windowID = movie_table.window[slot];
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    event.key.keysym.mod = injected_modifiers;
    push_event(event);
}

}  // namespace

void movie_inject_key(int slot, uint32_t virtual_key, bool down) {
    push_key(slot, key_of_virtual(virtual_key), down);
}

void movie_inject_key_char(int slot, char key, bool down) {
    // Through unsigned char first, because a plain char may be signed: byte 0xE9 must become key
    // 233, not -23. Letters are not folded, so 'A' goes in as 65 while SDL's own key for that
    // letter is 97.
    push_key(slot, static_cast<SDL_Keycode>(static_cast<unsigned char>(key)), down);
}

void movie_inject_button(int slot, int x, int y, bool left, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.timestamp = SDL_GetTicks();
    event.button.windowID = movie_table.window[slot];
    event.button.button = left ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    // Each press counts as a single click, so two quick injected presses do not add up to a double
    // click by this field.
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    push_event(event);
}

void movie_inject_motion(int slot, int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.timestamp = SDL_GetTicks();
    event.motion.windowID = movie_table.window[slot];
    event.motion.x = x;
    event.motion.y = y;
    push_event(event);
}

void movie_inject_wheel(int slot, int x, int y, int notches) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.timestamp = SDL_GetTicks();
    event.wheel.windowID = movie_table.window[slot];
    event.wheel.y = notches;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    event.wheel.mouseX = x;
    event.wheel.mouseY = y;
    push_event(event);
}

// Queues only the request to close; the window itself is not destroyed here.
void movie_inject_close(int slot) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.timestamp = SDL_GetTicks();
    event.window.windowID = movie_table.window[slot];
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    push_event(event);
}

void movie_inject_resize(int slot, int width, int height) {
    // No event is built here: the real window is resized and SDL reports the change itself. A slot
    // without a window is ignored.
    if (SDL_Window* window = sdl_window_of(slot)) SDL_SetWindowSize(window, width, height);
}

void movie_set_test_screen(int32_t width, int32_t height) {
    // Negative sizes become 0, each side on its own: -5 x 600 is stored as 0 x 600.
    test_screen_width = std::max(0, width);
    test_screen_height = std::max(0, height);
}

void movie_inject_quit() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    event.quit.timestamp = SDL_GetTicks();
    push_event(event);
}

namespace {

// width x height pixels of the surface from its top-left corner as red-green-blue triples.
bool read_surface(SDL_Surface* screen, int width, int height, std::vector<uint8_t>& rgb) {
    // Sized and zeroed before the lock, so a failed lock leaves a black picture of full size.
    // Widening to size_t first keeps the product out of int range limits; 640 x 480 gives 921600
    // bytes. Nothing is clipped here: the caller must keep width and height within the surface.
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    const bool locked = SDL_MUSTLOCK(screen);
    if (locked && SDL_LockSurface(screen) != 0) return false;
    const int bytes = screen->format->BytesPerPixel;
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by pitch, since a surface row may be padded beyond width * bytes.
        const auto* row =
            static_cast<const uint8_t*>(screen->pixels) + static_cast<size_t>(y) * screen->pitch;
        for (int x = 0; x < width; ++x) {
            uint32_t value = 0;
            const uint8_t* p = row + static_cast<size_t>(x) * bytes;
            if (bytes == 4) {
                // Copied rather than read through a cast pointer, which avoids alignment and
                // aliasing trouble.
                std::memcpy(&value, p, 4);
            } else if (bytes == 2) {
                uint16_t v16;
                std::memcpy(&v16, p, 2);
                value = v16;
            } else if (bytes == 1) {
                value = p[0];
            } else {
                // Three-byte pixels have no matching integer type, so the value is put together in
                // the machine's byte order: bytes 10 20 30 (hex) give 0x302010 on little endian
                // and 0x102030 on big endian.
                value = SDL_BYTEORDER == SDL_LIL_ENDIAN
                            ? static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16)
                            : static_cast<uint32_t>(p[2] | p[1] << 8 | p[0] << 16);
            }
            uint8_t* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // The surface's format supplies the masks or palette and widens narrow channels to 8
            // bits, so a 5-6-5 value of 0xF800 comes out as 255, 0, 0.
            SDL_GetRGB(value, screen->format, &out[0], &out[1], &out[2]);
        }
    }
    if (locked) SDL_UnlockSurface(screen);
    return true;
}

}  // namespace

bool movie_read_back_rgb(int slot, std::vector<uint8_t>& rgb, int& width, int& height) {
    int32_t picture_width = 0, picture_height = 0;
    if (!shown_picture_size(slot, picture_width, picture_height)) return false;
    // The surface belongs to the window and must not be freed here. It is fetched anew each time
    // because a resize invalidates the old one.
    SDL_Surface* screen = SDL_GetWindowSurface(sdl_window_of(slot));
    if (screen == nullptr) return false;
    // The surface can be smaller than the picture: 800 x 600 shown on a 640 x 600 surface reads
    // back as 640 x 600.
    width = std::min(picture_width, screen->w);
    height = std::min(picture_height, screen->h);
    return read_surface(screen, width, height, rgb);
}

std::string movie_read_title(int slot) {
    SDL_Window* window = sdl_window_of(slot);
    // A missing window gives an empty string, the same as an empty title.
    return window != nullptr ? SDL_GetWindowTitle(window) : "";
}

// Unlike movie_read_back_rgb, this takes the whole surface, including whatever lies outside the
// picture, yet it still fails when the slot shows no picture.
bool movie_read_back_window_rgb(int slot, std::vector<uint8_t>& rgb, int& width, int& height) {
    int32_t picture_width = 0, picture_height = 0;
    if (!shown_picture_size(slot, picture_width, picture_height)) return false;
    SDL_Surface* screen = SDL_GetWindowSurface(sdl_window_of(slot));
    if (screen == nullptr) return false;
    width = screen->w;
    height = screen->h;
    return read_surface(screen, width, height, rgb);
}

// The presentation floor: bare windows with frames already in the window surface's format.

namespace {

// Owns its window and frames, hence no copying: a second owner would free them twice. The window's
// own surface is not among the frames, as SDL releases it with the window.
struct FloorWindow {
    SDL_Window* sdl = nullptr;
    std::vector<SDL_Surface*> frames;

    FloorWindow() = default;
    FloorWindow(const FloorWindow&) = delete;
    FloorWindow& operator=(const FloorWindow&) = delete;
    ~FloorWindow() {
        for (SDL_Surface* frame : frames) SDL_FreeSurface(frame);
        if (sdl != nullptr) SDL_DestroyWindow(sdl);
    }
};

// A handle is the index plus one. Closed entries stay as null so that later handles keep their
// meaning: open, open, close 1, open returns 3.
std::vector<std::unique_ptr<FloorWindow>> floor_windows;

}  // namespace

// Returns a handle from 1 up, or 0 on failure, when the unique_ptr frees whatever was already
// made. Each frame must hold width * height palette indexes without row padding.
int movie_floor_open(int32_t width, int32_t height, int32_t x,
                     const std::vector<const uint8_t*>& frames, int palette_slot) {
    start_video();
    auto floor = std::make_unique<FloorWindow>();
    floor->sdl = SDL_CreateWindow("floor", x, 0, width, height, SDL_WINDOW_SHOWN);
    if (floor->sdl == nullptr) return 0;
    SDL_Surface* surface = SDL_GetWindowSurface(floor->sdl);
    if (surface == nullptr) return 0;
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].r = static_cast<Uint8>(movie_table.palette_red[palette_slot][i]);
        colours[i].g = static_cast<Uint8>(movie_table.palette_green[palette_slot][i]);
        colours[i].b = static_cast<Uint8>(movie_table.palette_blue[palette_slot][i]);
        colours[i].a = 255;
    }
    for (const uint8_t* pixels : frames) {
        // SDL wraps the caller's pixels without copying or owning them. The surface is only read
        // from, which makes the const_cast acceptable.
        SDL_Surface* indexed = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint8_t*>(pixels), width, height, 8, width, SDL_PIXELFORMAT_INDEX8);
        if (indexed == nullptr) return 0;
        SDL_SetPaletteColors(indexed->format->palette, colours, 0, 256);
        // The palette must be set by now, since conversion turns indexes into colours. The result
        // is a separate copy, so the caller's pixels are not needed after return.
        SDL_Surface* converted = SDL_ConvertSurface(indexed, surface->format, 0);
        // Freed before the null test, so a failed conversion does not leak it.
        SDL_FreeSurface(indexed);
        if (converted == nullptr) return 0;
        floor->frames.push_back(converted);
    }
    floor_windows.push_back(std::move(floor));
    return static_cast<int>(floor_windows.size());
}

void movie_floor_present(int floor, size_t frame) {
    // Testing for less than 1 first keeps a negative handle from turning into a huge index.
    if (floor < 1 || static_cast<size_t>(floor) > floor_windows.size()) return;
    FloorWindow* window = floor_windows[static_cast<size_t>(floor) - 1].get();
    if (window == nullptr || frame >= window->frames.size()) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdl);
    // Both surfaces share a format, so this is a plain copy and colour conversion stays out of the
    // measured cost.
    SDL_BlitSurface(window->frames[frame], nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(window->sdl);
}

void movie_floor_close(int floor) {
    if (floor < 1 || static_cast<size_t>(floor) > floor_windows.size()) return;
    // Destroys the window and frames but keeps the entry; closing twice does nothing more.
    floor_windows[static_cast<size_t>(floor) - 1].reset();
}

}  // namespace zembrok
