// Key codes: the one table that the window layer records keys under and that the frame loop
// compares them with.
//
// A KeyCode is the index of a key in the per-slot key tables of movie_table. Plain codes
// (9..127) are read back by movie_get_key as they are; extended codes (201..299) in two reads:
// first 0, then the code minus EXTENDED_KEY_OFFSET (F12 gives -122). The frame loop compares
// the low 8 bits of what it reads, so it uses first_read_of / second_read_of below.
#pragma once

#include <cstdint>

namespace zembrok {

enum KeyCode : int32_t {
    KEYCODE_NONE = 0,  // keys without a mapping; never reported
    KEYCODE_TAB = 9,
    KEYCODE_RETURN = 13,
    KEYCODE_ESCAPE = 27,
    KEYCODE_SPACE = 32,
    KEYCODE_QUESTION = 63,  // '?'; codes 58..64 map alike
    KEYCODE_A = 65,         // letters 65..90, upper case whatever the shift state
    KEYCODE_H = 72,
    KEYCODE_M = 77,
    KEYCODE_O = 79,
    KEYCODE_S = 83,
    KEYCODE_T = 84,
    KEYCODE_U = 85,
    KEYCODE_Z = 90,
    KEYCODE_LEFT_BRACKET = 91,   // '['
    KEYCODE_RIGHT_BRACKET = 93,  // ']'
    KEYCODE_ZOOM_IN = 210,       // numeric-pad plus (and the main keyboard's + and =)
    KEYCODE_ZOOM_OUT = 211,      // numeric-pad minus (and the main keyboard's -)
    KEYCODE_F12 = 222,
    KEYCODE_F1 = 259,  // F1..F10 are 259..268
    KEYCODE_F10 = 268,
    KEYCODE_F11 = 269,
    KEYCODE_HOME = 271,
    KEYCODE_UP = 272,
    KEYCODE_PAGE_UP = 273,
    KEYCODE_LEFT = 275,
    KEYCODE_RIGHT = 277,
    KEYCODE_END = 279,
    KEYCODE_DOWN = 280,
    KEYCODE_PAGE_DOWN = 281,
};

constexpr int32_t FIRST_PLAIN_KEYCODE = 9;
constexpr int32_t LAST_PLAIN_KEYCODE = 127;
constexpr int32_t FIRST_EXTENDED_KEYCODE = 201;
constexpr int32_t LAST_EXTENDED_KEYCODE = 299;
constexpr int32_t EXTENDED_KEY_OFFSET = 200;
// The first read of an extended key.
constexpr int32_t EXTENDED_KEY_PREFIX = 0;

constexpr bool is_extended_keycode(int32_t k) {
    return k >= FIRST_EXTENDED_KEYCODE && k <= LAST_EXTENDED_KEYCODE;
}

// What the second read of movie_get_key returns for an extended KeyCode.
constexpr int32_t second_read_of(int32_t k) {
    return k == KEYCODE_F12 ? -122 : k - EXTENDED_KEY_OFFSET;
}

// The low 8 bits of a read, as the frame loop compares them.
constexpr uint8_t low8(int32_t read) {
    return static_cast<uint8_t>(read & 0xFF);
}

}  // namespace zembrok
