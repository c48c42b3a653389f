// The environment every test program starts in, whatever the terminal's, set before main (so
// before any thread) and inherited by the programs the tests start: no display, runtime folder
// or session bus of the user's (a test that needs an X server starts its own and names it), and
// SDL's offscreen driver unless a test names another.
#include <cstdlib>

namespace {

const bool prepared = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
    // SDL in a test process connects to the session bus at its start (or has its bus library
    // fork to launch one where it finds none but a display); an address of no known transport
    // keeps it off any.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    return true;
}();

}  // namespace
