// Text from outside (file names, words of the command line, lines of a file, the window
// system's error texts) as it may be echoed on a terminal: control characters and bytes that
// are not valid UTF-8 become \xNN escapes, so that no input can drive the terminal. It sits
// in the lowest layer so that every layer that prints may use it.
#pragma once

#include <string>

namespace zembrok {

// Bytes below 32 and 127, C1 controls (U+0080..U+009F, as their two UTF-8 bytes) and every
// byte that is not part of a valid UTF-8 sequence (stray continuation bytes, overlong forms,
// surrogates, code points above U+10FFFF, cut sequences) are written as \xNN, upper-case hex.
// Everything else, UTF-8 letters included, is unchanged.
std::string printable(const std::string& text);

}  // namespace zembrok
