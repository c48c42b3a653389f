// Fuzz target: the line and text routines with arbitrary ints and doubles into a small target
// whose height limit is below the buffer's rows. Every byte outside the W x H rectangle is a
// guard; a call that touches one, or writes anything but its colour (or a text's background
// or a picture's bytes), aborts.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "raster/font.h"
#include "raster/raster.h"

namespace {

constexpr uint8_t GUARD = 0xA5;
constexpr uint8_t UNTOUCHED = 0x5A;
constexpr int PAD = 64;  // guard bytes before and after the buffer

struct Target {
    int W = 0;
    int H = 0;
    int rows = 0;  // rows of the buffer, H plus guard rows
    std::vector<uint8_t> bytes;
    uint8_t* buffer() { return bytes.data() + PAD; }

    void reset(int w, int h, int extra_rows) {
        W = w;
        H = h;
        rows = h + extra_rows;
        bytes.assign(static_cast<size_t>(W) * rows + 2 * PAD, GUARD);
        for (int i = 0; i < W * H; ++i) buffer()[i] = UNTOUCHED;
    }
    // Checks the guards, and that each changed pixel holds one of the allowed values.
    void verify(const char* routine, const std::vector<uint8_t>& allowed) {
        for (int i = 0; i < PAD; ++i)
            if (bytes[i] != GUARD) zembrok_fuzz::fail(routine);
        for (size_t i = PAD + static_cast<size_t>(W) * H; i < bytes.size(); ++i)
            if (bytes[i] != GUARD) zembrok_fuzz::fail(routine);
        if (allowed.empty()) return;
        for (int i = 0; i < W * H; ++i) {
            uint8_t v = buffer()[i];
            if (v == UNTOUCHED) continue;
            bool ok = false;
            for (uint8_t a : allowed) ok = ok || v == a;
            if (!ok) zembrok_fuzz::fail(routine);
        }
    }
    uint8_t at(int x, int y) { return buffer()[static_cast<size_t>(y) * W + x]; }
};

// A colour whose low byte differs from the marker values, so that its pixels can be seen.
int colour_from(zembrok_fuzz::ByteReader& in) {
    int c = static_cast<int>(in.u32());
    uint8_t low = static_cast<uint8_t>(c);
    if (low == UNTOUCHED || low == GUARD) c ^= 1;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    using namespace zembrok;
    ByteReader in{data, size};
    static Target t;
    int W = static_cast<int>(in.in_range(0, 80));
    int H = static_cast<int>(in.in_range(0, 60));
    t.reset(W, H, 3);
    std::vector<uint8_t> allowed;  // values the calls so far may have stored

    // A handful of calls per input, each checked on its own.
    for (int call = 0; call < 8 && in.size > 0; ++call) {
        int colour = colour_from(in);
        const uint8_t ink = static_cast<uint8_t>(colour);
        allowed.push_back(ink);
        switch (in.u8() % 9) {
            case 0: {  // DRAW_LINE: both end points inside, so both must be set.
                if (W == 0 || H == 0) break;
                int x0 = static_cast<int>(in.in_range(0, W - 1));
                int y0 = static_cast<int>(in.in_range(0, H - 1));
                int x1 = static_cast<int>(in.in_range(0, W - 1));
                int y1 = static_cast<int>(in.in_range(0, H - 1));
                t.reset(W, H, 3);
                allowed.assign(1, ink);
                DRAW_LINE(t.buffer(), W, x0, y0, x1, y1, colour);
                t.verify("DRAW_LINE", {ink});
                check(t.at(x0, y0) == ink && t.at(x1, y1) == ink, "DRAW_LINE misses an end point");
                // Inside end points: the clipped routine draws the same pixels.
                std::vector<uint8_t> direct(t.buffer(), t.buffer() + W * H);
                t.reset(W, H, 3);
                CLIP_LINE(t.buffer(), W, H, x0, y0, x1, y1, colour);
                check(std::vector<uint8_t>(t.buffer(), t.buffer() + W * H) == direct,
                      "CLIP_LINE of an inside segment differs from DRAW_LINE");
                break;
            }
            case 1: {
                int x0 = in.coordinate(W), y0 = in.coordinate(H);
                int x1 = in.coordinate(W), y1 = in.coordinate(H);
                CLIP_LINE(t.buffer(), W, H, x0, y0, x1, y1, colour);
                t.verify("CLIP_LINE", allowed);
                break;
            }
            case 2: {
                double x0 = in.real(W), y0 = in.real(H), x1 = in.real(W), y1 = in.real(H);
                DRAW_DDA_SEGMENT(t.buffer(), W, H, x0, y0, x1, y1, colour);
                t.verify("DRAW_DDA_SEGMENT", allowed);
                break;
            }
            case 3: {
                double a = in.real(W), b = in.real(H), c = in.real(W + H);
                DRAW_INFINITE_LINE(t.buffer(), W, H, a, b, c, colour);
                t.verify("DRAW_INFINITE_LINE", allowed);
                break;
            }
            case 4: {
                int x0 = in.coordinate(W), y0 = in.coordinate(H);
                int x1 = in.coordinate(W), y1 = in.coordinate(H);
                int head = in.coordinate(8);
                DRAW_ARROW(t.buffer(), W, H, x0, y0, x1, y1, head, colour);
                t.verify("DRAW_ARROW", allowed);
                break;
            }
            case 5: {
                int x = in.coordinate(W), y = in.coordinate(H);
                int character = static_cast<int>(in.u32());
                int background = (in.u8() & 1) ? TRANSPARENT_BACKGROUND : colour_from(in);
                allowed.push_back(static_cast<uint8_t>(background));
                DRAW_CHAR(t.buffer(), W, H, x, y, character, colour, background);
                t.verify("DRAW_CHAR", allowed);
                break;
            }
            case 6: {
                int x = in.coordinate(W), y = in.coordinate(H);
                int background = (in.u8() & 1) ? TRANSPARENT_BACKGROUND : colour_from(in);
                allowed.push_back(static_cast<uint8_t>(background));
                std::string text;
                for (int n = in.u8() % 24; n > 0; --n) {
                    char c = static_cast<char>(in.u8());
                    text += c ? c : 'x';
                }
                DRAW_STRING(t.buffer(), W, H, x, y, text.c_str(), colour, background);
                t.verify("DRAW_STRING", allowed);
                break;
            }
            case 7: {
                int pw = static_cast<int>(in.in_range(-2, 40));
                int ph = static_cast<int>(in.in_range(-2, 40));
                int x = in.coordinate(W), y = in.coordinate(H);
                std::vector<uint8_t> picture(
                    static_cast<size_t>(pw > 0 ? pw : 0) * (ph > 0 ? ph : 0) + 1, ink);
                BLIT_PICTURE(picture.data(), pw, ph, x, y, t.buffer(), W, H);
                t.verify("BLIT_PICTURE", allowed);
                break;
            }
            default: {
                double v = in.real(W);
                int truncated = trunc_to_int(v);
                int rounded = round_to_int(v);
                if (v != v) {
                    check(truncated == 0 && rounded == 0, "NaN does not convert to 0");
                } else if (v > -2147483648.0 && v < 2147483647.0) {
                    check(truncated == static_cast<int>(v), "trunc_to_int differs in range");
                    if (v + 0.5 < 2147483647.0)
                        check(rounded == static_cast<int>(v + 0.5),
                              "round_to_int differs in range");
                } else if (v >= 2147483648.0 || v <= -2147483649.0) {
                    check(truncated == (v > 0 ? INT32_MAX : INT32_MIN),
                          "trunc_to_int not saturated");
                }
                double x0 = in.real(W), y0 = in.real(H), x1 = in.real(W), y1 = in.real(H);
                double a, b, c;
                LINE_THROUGH_POINTS(x0, y0, x1, y1, a, b, c);
                break;
            }
        }
    }
    return 0;
}
