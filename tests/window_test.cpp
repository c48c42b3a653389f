// The window layer's portable core driven by window procedure messages directly, with made-up
// window handles: key tables and read-out, key modes, clicks, latches, the wait, lazy
// initialisation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "window/keys.h"
#include "window/movie.h"

namespace zembrok {
namespace {

// Feeds made-up key, mouse, size and close messages to movie_window_proc and checks what comes
// out, both through the polling functions and directly in the global movie_table. Messages name a
// window handle, which has to be matched to a slot, while the queries take the slot number itself.
// The fixture initialises the table and then binds two handles to slots 0 and 1, so its tests
// start from default key modes and clear latches. Tests that need a further window bind it
// themselves. The last test does without the fixture, because it checks when initialisation
// happens.
constexpr WindowHandle kWindow0 = 7001;
constexpr WindowHandle kWindow1 = 7002;
// No slot is ever given this handle, so messages that carry it must find no window.
constexpr WindowHandle kStranger = 7099;

// Packs a position as mouse and size messages carry it: x in the low 16 bits, y in the next 16.
// For example at(10, 20) is 20 * 65536 + 10 = 1310730. x must lie in 0..65535, or its upper bits
// would spill into y.
intptr_t at(int x, int y) {
    return static_cast<intptr_t>((y << 16) | x);
}

class WindowCore : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the handles are set, because initialisation sets the window entries
        // back to 0.
        movie_init();
        movie_table.window[0] = kWindow0;
        movie_table.window[1] = kWindow1;
        // movie_init leaves extended_stage alone, so it is cleared by hand. A test may end between
        // the two reads of an extended key, and the next test's first extended key would then lose
        // its leading 0.
        for (int slot = 0; slot < MOVIE_SLOTS; ++slot) movie_table.extended_stage[slot] = 0;
    }
    void TearDown() override {
        movie_table.window[0] = 0;
        movie_table.window[1] = 0;
    }

    static void press(WindowHandle w, uint32_t vk) { movie_window_proc(w, MSG_KEYDOWN, vk, 0); }
    static void release(WindowHandle w, uint32_t vk) { movie_window_proc(w, MSG_KEYUP, vk, 0); }
    // Under the default modes the key stays pending after its release, so a tap can be read later.
    // With consuming switched off the release takes the mark away and a tap leaves nothing to
    // read.
    static void tap(WindowHandle w, uint32_t vk) {
        press(w, vk);
        release(w, vk);
    }
    // Reads keys the way a polling loop does until nothing is pending.
    static std::vector<int32_t> read_all(int slot) {
        // The limit of 50 ends the loop when a key does not clear on reading, as a held key does
        // with consuming off. An extended key adds two entries, its 0 and its code.
        std::vector<int32_t> keys;
        while (movie_key_hit(slot) == -1 && keys.size() < 50) keys.push_back(movie_get_key(slot));
        return keys;
    }
};

// One key and the full sequence of reads it must give: a single value for an ordinary key, 0 and
// then a code for an extended one. The reads are signed, since the code for VK_F12 is negative.
struct KeyCase {
    uint32_t vk;
    std::vector<int32_t> reads;
};

TEST_F(WindowCore, EachKeyReadsAsItsCodes) {
    const KeyCase cases[] = {
        {VK_TAB, {9}},
        {VK_RETURN, {13}},
        {VK_ESCAPE, {27}},
        {VK_SPACE, {32}},
        {'0', {48}},
        {'9', {57}},
        {58, {58}},
        {'A', {65}},
        {'Z', {90}},
        {VK_HOME, {0, 71}},
        {VK_UP, {0, 72}},
        {VK_PRIOR, {0, 73}},
        {VK_LEFT, {0, 75}},
        {VK_RIGHT, {0, 77}},
        {VK_END, {0, 79}},
        {VK_DOWN, {0, 80}},
        {VK_NEXT, {0, 81}},
        {VK_F1, {0, 59}},
        {VK_F10, {0, 68}},
        {VK_F11, {0, 69}},
        {VK_F12, {0, -122}},
        {VK_ADD, {0, 10}},
        {VK_SUBTRACT, {0, 11}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.vk);
        tap(kWindow0, c.vk);
        EXPECT_EQ(read_all(0), c.reads);
        // After a complete read-out the stage is back at 0, so the next case starts with its own
        // leading 0 rather than in the middle of a pair.
        EXPECT_EQ(movie_table.extended_stage[0], 0);
    }
}

TEST_F(WindowCore, KeysWithoutMappingAreNeverReported) {
    const uintptr_t unmapped[] = {0,   8,   VK_SHIFT, VK_CONTROL, 18,  45,
                                  46,  47,  91,       96,         105, 106,
                                  110, 124, 186,      255,        500, uintptr_t{1} << 40};
    for (uintptr_t vk : unmapped) {
        SCOPED_TRACE(vk);
        press(kWindow0, vk);
        EXPECT_EQ(movie_key_hit(0), 0);
        // The answer 1 goes with a movie_key_hit of 0: both say that nothing is waiting.
        EXPECT_EQ(movie_get_key(0), 1);
        release(kWindow0, vk);
    }
    EXPECT_EQ(movie_table.key_held[0][0], 0);
    // System keys (pressed with the menu modifier) are never recorded.
    movie_window_proc(kWindow0, MSG_SYSKEYDOWN, 'A', 0);
    movie_window_proc(kWindow0, MSG_SYSKEYDOWN, VK_F10, 0);
    EXPECT_EQ(movie_key_hit(0), 0);
    // The held mark must stay clear too. If it were set, a later ordinary press of the key would
    // pass for auto-repeat and be dropped.
    EXPECT_EQ(movie_table.key_held[0]['A'], 0);
}

// The first read gives 0 and moves the slot's stage to 1; the second gives the code and clears the
// mark. movie_key_hit has to answer -1 in between, or a polling loop would stop after the 0 and
// miss the 72.
TEST_F(WindowCore, ExtendedKeyStaysPendingBetweenItsTwoReads) {
    tap(kWindow0, VK_UP);
    EXPECT_EQ(movie_key_hit(0), -1);
    EXPECT_EQ(movie_get_key(0), 0);
    EXPECT_EQ(movie_table.extended_stage[0], 1);
    EXPECT_EQ(movie_key_hit(0), -1);
    EXPECT_EQ(movie_get_key(0), 72);
    EXPECT_EQ(movie_key_hit(0), 0);
}

TEST_F(WindowCore, SeveralWaitingKeysComeInScanOrder) {
    const uint32_t order_pressed[] = {'A', VK_SPACE, VK_ADD, VK_ESCAPE, VK_F1, VK_UP, VK_DOWN};
    for (uint32_t vk : order_pressed) {
        tap(kWindow0, vk);
    }
    // Pending keys are marks in a table, so the order of pressing is lost. Here the extended keys
    // come first and the ordinary ones follow by rising code. Four extended keys at two reads each
    // and three ordinary ones make the eleven values.
    EXPECT_EQ(read_all(0), (std::vector<int32_t>{0, 80, 0, 72, 0, 59, 0, 10, 27, 32, 65}));
}

// A result of 0 could not mean "nothing", as it is already the first read of an extended key.
TEST_F(WindowCore, GetKeyWithNothingPendingReturnsOne) {
    EXPECT_EQ(movie_get_key(0), 1);
    EXPECT_EQ(movie_get_key(31), 1);
}

// A key that counts its presses reads once per press however many come between two reads,
// an extended one as 0 and its code each time; the window system's repeats of a held key add
// none, and keys that do not count stay one mark.
TEST_F(WindowCore, CountedKeysReadOncePerPress) {
    // Counting is switched on per slot and per key: here for 'S' and F1 in slot 0, while 'A' keeps
    // a single mark.
    movie_count_presses(0, 'S');
    movie_count_presses(0, KEYCODE_F1);
    for (int i = 0; i < 10; ++i) tap(kWindow0, 'S');
    for (int i = 0; i < 3; ++i) tap(kWindow0, 'A');
    for (int i = 0; i < 2; ++i) tap(kWindow0, VK_F1);
    press(kWindow0, 'S');
    press(kWindow0, 'S');  // auto-repeat
    std::vector<int32_t> want{0, 59, 0, 59, 65};
    // Ten taps and the first of the two presses make 11 reads. The second press arrives while the
    // key is held and adds none. The three taps of 'A' give the single 65 before them.
    want.insert(want.end(), 11, 'S');
    EXPECT_EQ(read_all(0), want);
    release(kWindow0, 'S');
    EXPECT_EQ(movie_key_hit(0), 0);
    // Only slot 0 counts.
    tap(kWindow1, 'S');
    tap(kWindow1, 'S');
    EXPECT_EQ(read_all(1), (std::vector<int32_t>{'S'}));
}

// (pending, held) of one key after one message or read, default modes.
TEST_F(WindowCore, DefaultModesFollowTheStateTable) {
    enum Step { down, up, read };
    struct Row {
        int pending, held;
        Step step;
        int pending_after, held_after;
    };
    // All four combinations of pending and held, each with the three steps. The row {0, 1, down,
    // 0, 1} is what suppresses auto-repeat: a key that was read but is still held does not become
    // pending again. {1, 0, down, 1, 1} is a new press of a key whose earlier tap is still unread,
    // and the two merge into one.
    const Row rows[] = {
        {0, 0, down, 1, 1}, {0, 0, up, 0, 0},   {0, 0, read, 0, 0}, {1, 1, down, 1, 1},
        {1, 1, up, 1, 0},   {1, 1, read, 0, 1}, {0, 1, down, 0, 1}, {0, 1, up, 0, 0},
        {0, 1, read, 0, 1}, {1, 0, down, 1, 1}, {1, 0, up, 1, 0},   {1, 0, read, 0, 0},
    };
    const int k = 'Q';
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.pending << r.held << " step " << r.step);
        // The state is written straight into the table, so each row stands alone and needs no
        // message history to reach it.
        movie_table.key_pending[0][k] = r.pending;
        movie_table.key_held[0][k] = r.held;
        if (r.step == down) press(kWindow0, k);
        if (r.step == up) release(kWindow0, k);
        if (r.step == read) {
            EXPECT_EQ(movie_get_key(0), r.pending ? k : 1);
        }
        EXPECT_EQ(movie_table.key_pending[0][k], r.pending_after);
        EXPECT_EQ(movie_table.key_held[0][k], r.held_after);
    }
}

TEST_F(WindowCore, HeldKeyRepeatsOnlyWithRepeatWhileHeld) {
    // Auto-repeat arrives as further key-down messages.
    press(kWindow0, 'R');
    EXPECT_EQ(read_all(0), std::vector<int32_t>{'R'});
    press(kWindow0, 'R');
    press(kWindow0, 'R');
    // The read cleared the pending mark but not the held one, so both further key-downs count as
    // repeats and are ignored.
    EXPECT_EQ(read_all(0), std::vector<int32_t>{});
    release(kWindow0, 'R');

    // Consuming is already on by default, so the only mode that changes here is repeating while
    // held.
    movie_set_key_modes(0, 1, 1);
    press(kWindow0, 'R');
    EXPECT_EQ(read_all(0), std::vector<int32_t>{'R'});
    press(kWindow0, 'R');
    press(kWindow0, 'R');  // marks do not add up
    EXPECT_EQ(read_all(0), std::vector<int32_t>{'R'});
    press(kWindow0, 'R');
    EXPECT_EQ(read_all(0), std::vector<int32_t>{'R'});
    release(kWindow0, 'R');
    EXPECT_EQ(read_all(0), std::vector<int32_t>{});
    // The other slot keeps the defaults.
    EXPECT_EQ(movie_table.repeat_while_held[1], 0);
}

TEST_F(WindowCore, WithoutConsumeAKeyReadsWhileItIsDown) {
    // Repeating is off by default, so this changes only consuming. A read now leaves the mark in
    // place and the release removes it.
    movie_set_key_modes(0, 0, 0);
    press(kWindow0, 'B');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(movie_key_hit(0), -1);
        EXPECT_EQ(movie_get_key(0), 'B');
    }
    release(kWindow0, 'B');
    EXPECT_EQ(movie_key_hit(0), 0);

    // A press released before the poll is lost.
    tap(kWindow0, 'C');
    EXPECT_EQ(movie_key_hit(0), 0);

    press(kWindow0, VK_LEFT);
    // A held extended key alternates between 0 and its code, as the stage flips with each read.
    // read_all would run to its limit here, so the number of reads is fixed. Six reads are three
    // whole pairs and leave the stage at 0.
    const std::vector<int32_t> expected = {0, 75, 0, 75, 0, 75};
    std::vector<int32_t> reads;
    for (size_t i = 0; i < expected.size(); ++i) reads.push_back(movie_get_key(0));
    EXPECT_EQ(reads, expected);
    release(kWindow0, VK_LEFT);
    EXPECT_EQ(movie_get_key(0), 1);
}

// The stage belongs to the slot, not to a key. When the release removes the mark after the leading
// 0, the stage stays at 1, and whichever extended key comes next is taken to be at its second
// read.
TEST_F(WindowCore, ExtendedKeyReleasedBetweenReadsLeavesStageSet) {
    movie_set_key_modes(0, 0, 0);
    press(kWindow0, VK_DOWN);
    EXPECT_EQ(movie_get_key(0), 0);
    release(kWindow0, VK_DOWN);
    EXPECT_EQ(movie_key_hit(0), 0);
    EXPECT_EQ(movie_table.extended_stage[0], 1);
    // The next extended key comes without its leading 0.
    press(kWindow0, VK_F11);
    EXPECT_EQ(movie_get_key(0), 69);
    EXPECT_EQ(movie_table.extended_stage[0], 0);
    // F11 is still down and the stage is 0 again, so the next pair starts properly with its 0. The
    // test thus ends with the stage at 1, which SetUp clears for the next one.
    EXPECT_EQ(movie_get_key(0), 0);
}

TEST_F(WindowCore, KeysGoToTheSlotOfTheirWindow) {
    tap(kWindow1, 'X');
    EXPECT_EQ(movie_key_hit(0), 0);
    EXPECT_EQ(read_all(1), std::vector<int32_t>{'X'});
}

TEST_F(WindowCore, MessagesForAnUnknownWindowChangeNothing) {
    movie_table.window[2] = 0;  // an empty slot must not claim handle 0
    // A copy of the whole table, compared byte by byte at the end, so that a change to any field
    // of any slot shows up without listing the fields.
    auto before = std::make_unique<MovieWindowTable>(movie_table);
    const uint32_t messages[] = {MSG_KEYDOWN,       MSG_KEYUP,       MSG_MOUSEMOVE, MSG_LBUTTONDOWN,
                                 MSG_LBUTTONUP,     MSG_RBUTTONDOWN, MSG_RBUTTONUP, MSG_SYSKEYDOWN,
                                 MSG_LBUTTONDBLCLK, MSG_PAINT,       MSG_SYSKEYUP,  0x0400};
    // Handle 0 is tried as well because slots without a window hold 0: a plain search for the
    // handle would match the first empty one.
    for (WindowHandle w : {kStranger, WindowHandle{0}}) {
        for (uint32_t m : messages) {
            EXPECT_EQ(movie_window_proc(w, m, 'A', at(5, 6)), 0);
        }
    }
    EXPECT_EQ(std::memcmp(before.get(), &movie_table, sizeof movie_table), 0);
}

TEST_F(WindowCore, TwoClicksGiveOneReportAtTheSecondPosition) {
    movie_window_proc(kWindow0, MSG_LBUTTONDOWN, 1, at(10, 20));
    movie_window_proc(kWindow0, MSG_LBUTTONUP, 0, at(10, 20));
    // A second press before the poll does not queue. The latch is already set and only the
    // position is replaced. The x of 65535 must come back as it is and not as -1, so coordinates
    // are unsigned 16-bit values.
    movie_window_proc(kWindow0, MSG_LBUTTONDOWN, 1, at(65535, 300));
    EXPECT_EQ(movie_table.left_down[0], 1);
    // Asking about another slot must not use up this one's latch.
    EXPECT_EQ(movie_clicked(1), 0);
    EXPECT_EQ(movie_clicked(0), 1);
    EXPECT_EQ(movie_clicked(0), 0);
    EXPECT_EQ(movie_table.click_x[0], 65535);
    EXPECT_EQ(movie_table.click_y[0], 300);
    movie_window_proc(kWindow0, MSG_LBUTTONUP, 0, at(1, 1));
    EXPECT_EQ(movie_table.left_down[0], 0);
    EXPECT_EQ(movie_table.click_x[0], 65535);  // only a press moves the click
    // A double click is two presses; the double-click message itself is ignored.
    movie_window_proc(kWindow0, MSG_LBUTTONDBLCLK, 1, at(3, 4));
    EXPECT_EQ(movie_clicked(0), 0);
}

TEST_F(WindowCore, RightButtonAndPointerAreTracked) {
    movie_window_proc(kWindow1, MSG_RBUTTONDOWN, 2, at(1, 2));
    EXPECT_EQ(movie_table.right_latch[1], 1);
    EXPECT_EQ(movie_table.right_down[1], 1);
    movie_window_proc(kWindow1, MSG_RBUTTONUP, 0, at(1, 2));
    EXPECT_EQ(movie_table.right_down[1], 0);
    EXPECT_EQ(movie_table.right_latch[1], 1);  // nothing clears it
    EXPECT_EQ(movie_clicked(1), 0);

    movie_window_proc(kWindow1, MSG_MOUSEMOVE, 0, at(40000, 123));
    EXPECT_EQ(movie_table.mouse_x[1], 40000);
    EXPECT_EQ(movie_table.mouse_y[1], 123);
    // Initialisation does not reset mouse_x, so this also relies on no earlier test having stored
    // a pointer position for slot 0.
    EXPECT_EQ(movie_table.mouse_x[0], 0);
}

// A quit is not tied to the window that was closed. The first slot polled, here slot 1, takes it
// as an escape key, and after that it is gone for the other slots too. Polling slot 0 first would
// therefore change the result.
TEST_F(WindowCore, CloseReadsAsEscapeInThePolledSlot) {
    EXPECT_EQ(movie_window_proc(kWindow0, MSG_CLOSE, 0, 0), 0);
    EXPECT_EQ(movie_table.window[0], kWindow0);  // not destroyed
    EXPECT_EQ(movie_key_hit(1), -1);
    EXPECT_EQ(movie_get_key(1), 27);
    EXPECT_EQ(movie_key_hit(1), 0);
    EXPECT_EQ(movie_key_hit(0), 0);
}

// A key waiting unread is seen behind the one that reads first, and stays unread; a quit reads
// as escape once the poll has taken it.
TEST_F(WindowCore, APendingKeyIsSeenWithoutReadingIt) {
    tap(kWindow0, 'A');
    tap(kWindow0, VK_ESCAPE);
    EXPECT_TRUE(movie_key_pending(0, KEYCODE_ESCAPE));
    EXPECT_TRUE(movie_key_pending(0, KEYCODE_A));
    EXPECT_FALSE(movie_key_pending(1, KEYCODE_ESCAPE));
    // KEYCODE_NONE and KEY_TABLE_SIZE, the first index past the table, must be answered with false
    // and not looked up.
    EXPECT_FALSE(movie_key_pending(0, KEYCODE_NONE));
    EXPECT_FALSE(movie_key_pending(0, KEY_TABLE_SIZE));
    EXPECT_EQ(read_all(0), (std::vector<int32_t>{27, 65}));
    EXPECT_FALSE(movie_key_pending(0, KEYCODE_ESCAPE));
    movie_window_proc(kWindow1, MSG_CLOSE, 0, 0);
    // The quit is not yet a key in any slot. Only the movie_key_hit call below turns it into a
    // pending escape, after which the same question is answered with true.
    EXPECT_FALSE(movie_key_pending(1, KEYCODE_ESCAPE));
    EXPECT_EQ(movie_key_hit(1), -1);
    EXPECT_TRUE(movie_key_pending(1, KEYCODE_ESCAPE));
    EXPECT_EQ(read_all(1), (std::vector<int32_t>{27}));
}

TEST_F(WindowCore, DropFilesPrintsItsParameters) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(movie_window_proc(kWindow0, MSG_DROPFILES, 0x1a2b, 0xff), 0);
    std::fflush(stdout);
    // Both parameters are printed in lower-case hexadecimal without a prefix.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WM_DROPFILES   wParam=1a2b   lParam=ff\n");
}

TEST_F(WindowCore, PaletteStoresFullValuesAndRampStaysGrey) {
    movie_set_palette_entry_all(0, 255, 40, 40);
    movie_set_palette_entry_all(1, 255, 255, 40);
    movie_set_palette_entry_all(2, 40, 40, 255);
    // Values outside 0..255 are passed on purpose: they must be stored as given, neither clamped
    // nor wrapped.
    movie_set_palette_entry(4, 9, 300, -1, 256);
    for (int slot = 0; slot < MOVIE_SLOTS; ++slot) {
        EXPECT_EQ(movie_table.palette_red[slot][1], 255);
        EXPECT_EQ(movie_table.palette_blue[slot][2], 255);
        for (int i = 3; i < 256; ++i) {
            // The one entry set by hand is left out. In all other places from 3 upwards the grey
            // ramp must hold, entry i being (i, i, i).
            if (slot == 4 && i == 9) continue;
            ASSERT_EQ(movie_table.palette_red[slot][i], i);
            ASSERT_EQ(movie_table.palette_green[slot][i], i);
            ASSERT_EQ(movie_table.palette_blue[slot][i], i);
        }
    }
    EXPECT_EQ(movie_table.palette_red[4][9], 300);
    EXPECT_EQ(movie_table.palette_green[4][9], -1);
    EXPECT_EQ(movie_table.palette_blue[4][9], 256);
    movie_grey_palette(4);
    EXPECT_EQ(movie_table.palette_red[4][9], 9);
    // The ramp also replaces the coloured entries 0 to 2: red of entry 0 was 255 in this slot and
    // is now 0.
    EXPECT_EQ(movie_table.palette_red[4][0], 0);
}

TEST_F(WindowCore, CloseOfAnEmptySlotAndShowsWithoutWindowAreHarmless) {
    uint8_t pixels[16] = {};
    movie_close(5);
    movie_show8(5, pixels);
    movie_show24(5, pixels);
    movie_show8(0, nullptr);
    EXPECT_EQ(movie_table.window[5], 0u);
    tap(kWindow0, 'K');
    // The slot must be freed even though the window system does not know the handle.
    movie_close(0);  // a handle the window system never made
    EXPECT_EQ(movie_table.window[0], 0u);
    EXPECT_EQ(movie_get_key(0), 'K');  // key state belongs to the slot
}

TEST_F(WindowCore, KeysThatTypePunctuationReadAsTheirCharacters) {
    // Codes 58 to 64 lie between '9' (57) and 'A' (65), and each reads as its own value.
    for (uint32_t vk = 58; vk <= 64; ++vk) {
        SCOPED_TRACE(vk);
        tap(kWindow0, vk);
        EXPECT_EQ(read_all(0), std::vector<int32_t>{static_cast<int32_t>(vk)});
    }
    tap(kWindow1, VK_QUESTION);
    EXPECT_EQ(read_all(1), std::vector<int32_t>{KEYCODE_QUESTION});
}

TEST_F(WindowCore, SizeChangeLatchesTheClientSizeOnce) {
    movie_window_proc(kWindow1, MSG_SIZE, 0, at(1234, 567));
    EXPECT_EQ(movie_table.client_width[1], 1234);
    EXPECT_EQ(movie_table.client_height[1], 567);
    EXPECT_EQ(movie_resized(0), 0);
    EXPECT_EQ(movie_resized(1), 1);
    EXPECT_EQ(movie_resized(1), 0);
    // Two changes before a look: one report, the last size.
    movie_window_proc(kWindow1, MSG_SIZE, 0, at(10, 20));
    // Here all 32 bits of the packed size are set, so width and height must each be cut out as an
    // unsigned 16-bit value to give 65535 twice.
    movie_window_proc(kWindow1, MSG_SIZE, 0, at(65535, 65535));
    EXPECT_EQ(movie_resized(1), 1);
    EXPECT_EQ(movie_resized(1), 0);
    EXPECT_EQ(movie_table.client_width[1], 65535);
    EXPECT_EQ(movie_table.client_height[1], 65535);
    // The buffers keep their size; only the application changes it.
    movie_table.width[1] = 8;
    movie_window_proc(kWindow1, MSG_SIZE, 0, at(300, 200));
    EXPECT_EQ(movie_table.width[1], 8);
    movie_set_buffer_size(1, 296, 200);
    EXPECT_EQ(movie_table.width[1], 296);
    EXPECT_EQ(movie_table.height[1], 200);
    EXPECT_EQ(movie_table.client_width[0], 0);
}

TEST_F(WindowCore, RightClickLatchesItsPositionOnce) {
    movie_window_proc(kWindow0, MSG_RBUTTONDOWN, MK_RBUTTON, at(17, 33));
    // The release comes at another position, so a handler that stored the point on release would
    // give 90, 91 instead of 17, 33.
    movie_window_proc(kWindow0, MSG_RBUTTONUP, 0, at(90, 91));
    EXPECT_EQ(movie_right_clicked(1), 0);
    EXPECT_EQ(movie_right_clicked(0), 1);
    EXPECT_EQ(movie_right_clicked(0), 0);
    EXPECT_EQ(movie_table.right_x[0], 17);
    EXPECT_EQ(movie_table.right_y[0], 33);
    EXPECT_EQ(movie_table.right_latch[0], 1);  // the old latch stays, as before
    // A right click is no left click, and a left click no right click.
    EXPECT_EQ(movie_clicked(0), 0);
    movie_window_proc(kWindow0, MSG_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
    EXPECT_EQ(movie_right_clicked(0), 0);
    EXPECT_EQ(movie_table.right_x[0], 17);
}

TEST_F(WindowCore, ShiftStateComesWithEachLeftPress) {
    const struct {
        uintptr_t flags;
        uint8_t shift;
    } presses[] = {
        {MK_LBUTTON | MK_SHIFT, 1},
        {MK_LBUTTON, 0},
        {MK_LBUTTON | MK_CONTROL, 0},
        {MK_LBUTTON | MK_SHIFT | MK_CONTROL, 1},
        {MK_SHIFT, 1},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.flags);
        movie_window_proc(kWindow1, MSG_LBUTTONDOWN, p.flags, at(3, 4));
        EXPECT_EQ(movie_table.click_shift[1], p.shift);
        // Neither the release nor a right press changes it.
        movie_window_proc(kWindow1, MSG_LBUTTONUP, p.flags ^ MK_SHIFT, at(3, 4));
        movie_window_proc(kWindow1, MSG_RBUTTONDOWN, p.flags ^ MK_SHIFT, at(3, 4));
        EXPECT_EQ(movie_table.click_shift[1], p.shift);
        // Uses up the latch, so that the next round's 1 comes from its own press.
        EXPECT_EQ(movie_clicked(1), 1);
        EXPECT_EQ(movie_table.click_x[1], 3);
    }
    EXPECT_EQ(movie_table.click_shift[0], 0);
}

TEST_F(WindowCore, OwnCloseLatchesARequestInsteadOfQuitting) {
    movie_table.window[2] = 7003;
    movie_set_own_close(2, true);
    EXPECT_EQ(movie_window_proc(7003, MSG_CLOSE, 0, 0), 0);
    // Polling is what would pick up a quit, so an escape in either of these slots would mean that
    // the close had also been taken as one.
    EXPECT_EQ(movie_key_hit(0), 0);  // no ESC anywhere
    EXPECT_EQ(movie_key_hit(2), 0);
    EXPECT_EQ(movie_close_requested(1), 0);
    EXPECT_EQ(movie_close_requested(2), 1);
    EXPECT_EQ(movie_close_requested(2), 0);
    EXPECT_EQ(movie_table.window[2], 7003u);  // closing is the application's business

    // Other windows still quit.
    movie_window_proc(kWindow0, MSG_CLOSE, 0, 0);
    EXPECT_EQ(read_all(1), std::vector<int32_t>{27});
    EXPECT_EQ(movie_close_requested(0), 0);

    movie_set_own_close(2, false);
    movie_window_proc(7003, MSG_CLOSE, 0, 0);
    EXPECT_EQ(movie_close_requested(2), 0);
    EXPECT_EQ(read_all(2), std::vector<int32_t>{27});
    // TearDown clears only slots 0 and 1, so the extra handle is removed here.
    movie_table.window[2] = 0;
}

TEST_F(WindowCore, InitialisationClearsTheLatches) {
    movie_set_own_close(4, true);
    movie_table.window[4] = 7004;
    movie_window_proc(7004, MSG_SIZE, 0, at(5, 6));
    movie_window_proc(7004, MSG_RBUTTONDOWN, 0, at(5, 6));
    movie_window_proc(7004, MSG_LBUTTONDOWN, MK_SHIFT, at(5, 6));
    movie_window_proc(7004, MSG_CLOSE, 0, 0);
    // A second initialisation, with a size change, a right click, a left click and a close request
    // all still unread in slot 4.
    movie_init();
    EXPECT_EQ(movie_table.window[4], 0u);
    EXPECT_EQ(movie_resized(4), 0);
    EXPECT_EQ(movie_right_clicked(4), 0);
    EXPECT_EQ(movie_close_requested(4), 0);
    EXPECT_EQ(movie_table.click_shift[4], 0);
    EXPECT_EQ(movie_table.own_close[4], 0);
}

// Without a window system the wait only looks at the table.
TEST_F(WindowCore, WaitReturnsAtOnceWhileUnreadInputIsPendingAndSleepsOtherwise) {
    using Clock = std::chrono::steady_clock;
    // Each kind of input comes with a function that produces it and one that uses it up. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    const struct {
        const char* what;
        void (*make)();
        void (*consume)();
    } inputs[] = {
        {"key", [] { tap(kWindow1, 'K'); }, [] { EXPECT_EQ(movie_get_key(1), 'K'); }},
        {"click", [] { movie_window_proc(kWindow1, MSG_LBUTTONDOWN, 0, at(1, 1)); },
         [] { EXPECT_EQ(movie_clicked(1), 1); }},
        {"right click", [] { movie_window_proc(kWindow1, MSG_RBUTTONDOWN, 0, at(1, 1)); },
         [] { EXPECT_EQ(movie_right_clicked(1), 1); }},
        {"size change", [] { movie_window_proc(kWindow1, MSG_SIZE, 0, at(9, 9)); },
         [] { EXPECT_EQ(movie_resized(1), 1); }},
        {"close request",
         [] {
             movie_set_own_close(1, true);
             movie_window_proc(kWindow1, MSG_CLOSE, 0, 0);
         },
         [] {
             EXPECT_EQ(movie_close_requested(1), 1);
             movie_set_own_close(1, false);
         }},
        {"quit", [] { movie_window_proc(kWindow0, MSG_CLOSE, 0, 0); },
         [] { EXPECT_EQ(read_all(0), std::vector<int32_t>{27}); }},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.what);
        input.make();
        // Waiting twice shows that the wait itself consumes nothing: the second call must return
        // at once as well.
        for (int i = 0; i < 2; ++i) {
            const auto start = Clock::now();
            EXPECT_TRUE(movie_wait_event(5000));  // until it is consumed
            // The wait was allowed 5000 ms, so finishing in under 1000 ms means it returned
            // because of the input and not the timeout.
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
        }
        input.consume();
        const auto start = Clock::now();
        EXPECT_FALSE(movie_wait_event(40));
        // With the input used up, the wait must run its 40 ms out. The 5 ms of slack allow for
        // coarse timers.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(35));
    }
    // Input of a slot without a window is nobody's.
    movie_table.click_latch[9] = 1;
    movie_table.key_pending[9]['A'] = 1;
    movie_table.size_latch[9] = 1;
    EXPECT_FALSE(movie_wait_event(0));
}

// A plain test, since the fixture's SetUp would already have called movie_init. The flag is forced
// to 0 and the table filled with leftovers, so that what initialisation resets can be told from
// what it keeps.
TEST(WindowInit, PaletteCallInitialisesFirstAndQueriesDoNot) {
    movie_initialised = 0;
    movie_table.window[3] = 1234;
    movie_table.palette_red[6][100] = 7;
    movie_table.key_pending[6]['A'] = 1;
    movie_table.click_latch[6] = 1;
    movie_table.extended_stage[6] = 1;
    movie_table.mouse_x[6] = 99;

    // Input queries work on the table as it is.
    EXPECT_EQ(movie_key_hit(6), -1);
    EXPECT_EQ(movie_clicked(6), 1);
    movie_set_key_modes(6, 0, 1);
    EXPECT_EQ(movie_initialised, 0);

    // Initialisation has to run before the entry is stored. Entry 100 goes from the leftover 7
    // back to its grey 100, while entry 200 keeps the 1, 2, 3 given here; in the reverse order the
    // ramp would overwrite them.
    movie_set_palette_entry(6, 200, 1, 2, 3);
    EXPECT_EQ(movie_initialised, 1);
    EXPECT_EQ(movie_table.window[3], 0u);
    EXPECT_EQ(movie_table.palette_red[6][100], 100);
    EXPECT_EQ(movie_table.palette_red[6][200], 1);
    EXPECT_EQ(movie_table.palette_green[6][200], 2);
    EXPECT_EQ(movie_table.palette_blue[6][200], 3);
    EXPECT_EQ(movie_table.key_pending[6]['A'], 0);
    EXPECT_EQ(movie_table.consume_on_read[6], 1);
    EXPECT_EQ(movie_table.repeat_while_held[6], 0);
    // Not reset by initialisation.
    EXPECT_EQ(movie_table.extended_stage[6], 1);
    EXPECT_EQ(movie_table.mouse_x[6], 99);

    // Once initialised, later operations leave the state alone.
    movie_table.key_pending[6]['A'] = 1;
    // The flag is now 1, so only the palette changes: entry 200 returns to grey and the pending
    // key set just above survives.
    movie_grey_palette_all();
    EXPECT_EQ(movie_table.key_pending[6]['A'], 1);
    EXPECT_EQ(movie_table.palette_red[6][200], 200);
}

}  // namespace
}  // namespace zembrok
