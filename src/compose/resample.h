// The passes of the area scaling over whole rows. The horizontal pass resamples several
// rows at once: the spans are the same for every row of a picture, so rows run side by
// side in the lanes of vector registers, each lane doing exactly the single-precision
// steps the one-row form does. The vertical pass works along rows, an element at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orx {

// Where source pixel i lies in output columns: [p, e), starting in column j0 and ending
// in column j1. The same for every row of a picture, so it is worked out once.
struct span {
    float p, e;
    int32_t j0, j1;
};

// Rows resampled together.
constexpr size_t batchrows = 8;

// The horizontal pass of a picture for output columns x0 ... x1 - 1, with everything that
// depends on the spans alone worked out once for all its batches. Columns left of x0 take
// nothing from the spans that end left of x0, and columns up to x1 are final once the
// spans that start left of x1 are done, so spans first ... count - 1 are all it needs;
// pixel `start` (first - 1, or 0) is read as the value before the first of them.
struct spanprogram {
    // Over span i the row runs linearly from the value of pixel i - 1 to that of pixel i;
    // one step per span, its numbers those of the one-row form.
    struct step {
        float width;      // e - p
        float head;       // j0 + 1 - p
        float tailoffset; // j1 - p
        float tailpart;   // e - j1
        int32_t inner;    // columns j0 + 1 ... stored after the head: the next `inner` offsets
        uint8_t crossing; // 0: the span lies in one column and only adds to its sum
        uint8_t head0;    // the column where it starts (j0) is stored
        uint8_t tail;     // it ends inside column j1, which it starts the sum of
        uint8_t slope;    // inner or tail: the slope of the row over the span is used
    };
    std::vector<step> steps;
    std::vector<float> offsets; // j - p for every inner column stored, in order
    int32_t start = 0, first = 0, count = 0;
    int32_t x0 = 0, x1 = 0;
    bool last = false; // the sum left after the last span is stored as the last column
};

spanprogram makespanprogram(const std::vector<span>& spans, size_t first, size_t count, int32_t a,
                            int32_t x0, int32_t x1);

// Resamples batchrows source rows of pixels of nc bytes (1, 3 or 4; with 4 the fourth is
// alpha and the colour samples are multiplied by alpha × (1/255) first) into rows of
// singles, `stride` apart; only the samples of columns x0 ... x1 - 1 are written.
void resamplebytes(const uint8_t* const* rows, int nc, const spanprogram& program, float* out,
                   size_t stride);
// The same from batchrows rows of singles (alpha already multiplied in), `instride` apart.
void resamplesingles(const float* rows, size_t instride, int nc, const spanprogram& program,
                     float* out, size_t stride);

// The vertical steps over rows of n singles, each element on its own, in this order: the
// accumulator (zeros, not read, where acc is null or `fresh`) takes
// acc += e × (e × r0 + (1 − e) × r1) for each of `count` steps, and an output row is then
// sy × (acc + owed × (e × r0 + (1 − e) × r1)) of step `last`.
struct rowstep {
    const float* r0;
    const float* r1;
    float e;
};
void accumulaterows(float* acc, bool fresh, const rowstep* steps, size_t count, size_t n);
void blendrows(float* out, const float* acc, const rowstep* steps, size_t count,
               const rowstep& last, float owed, float sy, size_t n);
// blendrows, each result limited to 0 ... 255 (a NaN to 0) and rounded half to even
// into a byte.
void blendtobytes(uint8_t* out, const float* acc, const rowstep* steps, size_t count,
                  const rowstep& last, float owed, float sy, size_t n);
// blendrows over w premultiplied RGBA pixels into bytes: alpha Nearest(a) limited to
// 0 ... 255, each colour 0 where that alpha is 0, else Nearest(c × 255 / a) limited likewise.
void blendtorgba(uint8_t* out, const float* acc, const rowstep* steps, size_t count,
                 const rowstep& last, float owed, float sy, int32_t w);

// A row of w pixels of nc bytes (1, 3 or 4) as singles; with nc = 4 the fourth byte is
// alpha and the colour samples are multiplied by alpha × (1/255).
void bytestosamples(const uint8_t* row, float* out, int32_t w, int nc);

// The exact half of two RGB rows: w output pixels from 2w pixels of rows a and b, each
// byte the mean of the same byte of its four source pixels, rounded down.
void halverow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t w);

} // namespace orx
