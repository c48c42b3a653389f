// Lines into 8-bit buffers: Bresenham segments, clipped segments, floating-point DDA segments,
// infinite lines and arrows.
//
// A target is a byte buffer, a width W that is also the row stride, and a height limit H (the
// rows that may be written): pixel (x, y) is byte y * W + x, inside when 0 <= x < W and
// 0 <= y < H. Only the low 8 bits of a colour are stored. Nothing here reads the buffer.
#pragma once

#include <cstdint>

namespace zembrok {

// Both end points must be inside.
void DRAW_LINE(uint8_t* buffer, int W, int x0, int y0, int x1, int y1, int colour);
void LINE_THROUGH_POINTS(double x0, double y0, double x1, double y1, double& a, double& b,
                         double& c);
void CLIP_LINE(uint8_t* buffer, int W, int H, int x0, int y0, int x1, int y1, int colour);
void DRAW_DDA_SEGMENT(uint8_t* buffer, int W, int H, double x0, double y0, double x1, double y1,
                      int colour);
void DRAW_INFINITE_LINE(uint8_t* buffer, int W, int H, double a, double b, double c, int colour);
// The pixels CLIP_LINE and DRAW_INFINITE_LINE draw in a W x H target, of its rows first_row
// to end_row - 1 and its columns first_col to end_col - 1 only, into band: W x (end_row -
// first_row) bytes holding those rows (the other columns are left alone). For a target that
// keeps only a window of itself; the work is that of the window, not of the target.
struct BandWindow {
    int first_row, end_row, first_col, end_col;
};
void CLIP_LINE_WINDOW(uint8_t* band, int W, int H, const BandWindow& at, int x0, int y0, int x1,
                      int y1, int colour);
void DRAW_INFINITE_LINE_WINDOW(uint8_t* band, int W, int H, const BandWindow& at, double a,
                               double b, double c, int colour);
// The line a x + b y + c = 0 one pixel wide: in each column (lines closer to horizontal) or
// row the pixel nearest to the line, so every pixel lies within half a pixel of it along
// that axis. One division per column or row.
void DRAW_NEAREST_LINE(uint8_t* buffer, int W, int H, double a, double b, double c, int colour);
// Tail (x0, y0), tip (x1, y1), head strokes of length size.
void DRAW_ARROW(uint8_t* buffer, int W, int H, int x0, int y0, int x1, int y1, int size,
                int colour);

// Double to int, truncating toward zero; saturates to the int range, NaN gives 0.
int trunc_to_int(double v);
// Adds 0.5, then truncates as above.
int round_to_int(double v);

}  // namespace zembrok
