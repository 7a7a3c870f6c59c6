// The horizontal pass of the area scaling for several rows at once: the spans are the same
// for every row of a picture, so rows run side by side in the lanes of vector registers,
// each lane doing exactly the single-precision steps the one-row form does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orx {

// Where source pixel i lies in output columns: [p, e), starting in column j0 and ending
// in column j1. The same for every row of a picture, so it is worked out once.
struct span {
    float p, e;
    int32_t j0, j1;
};

// Rows resampled together. Sample (i, c) of batch row k lies at [(i × nc + c) × batchrows + k].
constexpr size_t batchrows = 8;

// Resamples a batch of rows of w pixels of nc samples (laid out as above) to a pixels into
// `out`, laid out the same way; `spans` are the spans of the rows, `count` of them. Which
// columns are written depends on the spans alone, so a column left alone in one batch is
// left alone in every batch: the caller zeroes `out` once.
void resamplebatch(const float* in, float* out, int32_t w, int32_t a, int nc, const span* spans,
                   size_t count);

// Between rows and lanes: tolanes reads batchrows rows of n singles, `stride` apart, into
// the batch layout above; fromlanes writes a batch of n samples back out as rows.
void tolanes(const float* rows, size_t stride, size_t n, float* batch);
void fromlanes(const float* batch, size_t n, float* rows, size_t stride);

// The vertical steps over rows of n singles, each element on its own:
// out = sy × (acc + owed × (e × r0 + (1 − e) × r1)), and acc += e × (e × r0 + (1 − e) × r1).
// A null acc, or a fresh one, stands for an accumulator of zeros that is not read.
void blendrows(float* out, const float* acc, const float* r0, const float* r1, size_t n, float e,
               float owed, float sy);
void accumulaterows(float* acc, const float* r0, const float* r1, size_t n, float e, bool fresh);
// Each single limited to 0 ... 255 (a NaN to 0) and rounded half to even into a byte.
void roundtobytes(const float* in, uint8_t* out, size_t n);

// A row of w pixels of nc bytes (1, 3 or 4) as singles; with nc = 4 the fourth byte is
// alpha and the colour samples are multiplied by alpha × (1/255).
void bytestosamples(const uint8_t* row, float* out, int32_t w, int nc);
// A row of w RGBA pixels from premultiplied singles: alpha Nearest(a) limited to 0 ... 255,
// each colour 0 where that alpha is 0, else Nearest(c × 255 / a) limited likewise.
void samplestorgba(const float* in, uint8_t* row, int32_t w);

} // namespace orx
