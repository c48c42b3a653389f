// Run-length encoder: splits the input into stretches of equal bytes and picks, per stretch,
// the mode that gives the fewest bytes given the mode left by the stretch before.
#include "tools/rle_encoder.h"

#include <algorithm>
#include <array>
#include <limits>

#include "io/rle.h"

namespace zembrok {

namespace {

constexpr int MODE_COUNT = 4;  // literal, short run, run, long run

struct Stretch {
    uint8_t value;
    size_t length;
};

uint8_t mode_byte(int m) {
    return static_cast<uint8_t>(RLE_LITERAL + m);
}

// Largest count an item of run mode m can carry.
size_t max_count(int m) {
    switch (m) {
        case 1:
            return 0xFF;
        case 2:
            return 0xFFFF;
        default:
            return 0xFFFFFF;
    }
}

bool first_needs_escape(uint8_t b) {
    return b >= RLE_LITERAL && b <= RLE_ESCAPE;
}

void put_first(std::vector<uint8_t>& out, uint8_t b) {
    if (first_needs_escape(b)) {
        out.push_back(RLE_ESCAPE);
        out.push_back(static_cast<uint8_t>(b ^ RLE_ESCAPE_XOR));
    } else {
        out.push_back(b);
    }
}

void put_later(std::vector<uint8_t>& out, uint8_t b) {
    if (b == RLE_ESCAPE) {
        out.push_back(RLE_ESCAPE);
        out.push_back(static_cast<uint8_t>(b ^ RLE_ESCAPE_XOR));
    } else {
        out.push_back(b);
    }
}

// Writes one run item of mode m (1..3): count bytes low first, then the value.
void put_run_item(std::vector<uint8_t>& out, int m, size_t count, uint8_t value) {
    put_first(out, static_cast<uint8_t>(count & 0xFF));
    for (int i = 1; i <= m - 1; ++i)
        put_later(out, static_cast<uint8_t>((count >> (8 * i)) & 0xFF));
    put_later(out, value);
}

// Splits a stretch into the item counts of run mode m.
template <typename F>
void for_each_chunk(int m, size_t length, F f) {
    const size_t cap = max_count(m);
    while (length > 0) {
        const size_t c = std::min(length, cap);
        f(c);
        length -= c;
    }
}

// Bytes that a stretch takes in mode m, not counting a mode switch.
size_t stretch_cost(int m, const Stretch& s) {
    if (m == 0) return s.length * (first_needs_escape(s.value) ? 2 : 1);
    size_t cost = 0;
    std::vector<uint8_t> scratch;
    for_each_chunk(m, s.length, [&](size_t c) {
        scratch.clear();
        put_run_item(scratch, m, c, s.value);
        cost += scratch.size();
    });
    return cost;
}

void put_stretch(std::vector<uint8_t>& out, int m, const Stretch& s) {
    if (m == 0) {
        for (size_t i = 0; i < s.length; ++i) put_first(out, s.value);
        return;
    }
    for_each_chunk(m, s.length, [&](size_t c) { put_run_item(out, m, c, s.value); });
}

}  // namespace

std::vector<uint8_t> rle_compress(const uint8_t* data, size_t size, uint8_t highest_mode) {
    std::vector<uint8_t> out;
    if (data == nullptr || size == 0) return out;
    int modes = 1;
    if (highest_mode >= RLE_LITERAL && highest_mode <= RLE_LONG_RUN) {
        modes = highest_mode - RLE_LITERAL + 1;
    }

    std::vector<Stretch> stretches;
    for (size_t i = 0; i < size;) {
        size_t j = i + 1;
        while (j < size && data[j] == data[i]) ++j;
        stretches.push_back({data[i], j - i});
        i = j;
    }

    // best[k][m]: fewest bytes for the first k stretches ending in mode m; from[k][m] the mode
    // before stretch k - 1.
    constexpr size_t NONE = std::numeric_limits<size_t>::max();
    const size_t n = stretches.size();
    std::vector<std::array<size_t, MODE_COUNT>> best(n + 1);
    std::vector<std::array<int, MODE_COUNT>> from(n + 1);
    best[0].fill(NONE);
    best[0][0] = 0;  // every stream starts in literal mode
    for (size_t k = 0; k < n; ++k) {
        best[k + 1].fill(NONE);
        for (int m = 0; m < modes; ++m) {
            const size_t cost = stretch_cost(m, stretches[k]);
            for (int p = 0; p < modes; ++p) {
                if (best[k][p] == NONE) continue;
                const size_t total = best[k][p] + cost + (p == m ? 0 : 1);
                if (total < best[k + 1][m]) {
                    best[k + 1][m] = total;
                    from[k + 1][m] = p;
                }
            }
        }
    }

    std::vector<int> chosen(n);
    int m = static_cast<int>(std::min_element(best[n].begin(), best[n].begin() + modes) -
                             best[n].begin());
    for (size_t k = n; k > 0; --k) {
        chosen[k - 1] = m;
        m = from[k][m];
    }

    int current = 0;
    for (size_t k = 0; k < n; ++k) {
        if (chosen[k] != current) {
            out.push_back(mode_byte(chosen[k]));
            current = chosen[k];
        }
        put_stretch(out, current, stretches[k]);
    }
    return out;
}

}  // namespace zembrok
