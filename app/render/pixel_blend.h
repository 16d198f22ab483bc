// The cross-fade of two pictures, written over the pixel rows.
//
// QPainter's opacity blend runs at about 60 % of memory speed; a fade draws 30 of these per second
// on the main thread, so the rows are mixed by hand (SSE2 on x86-64, plain C++ elsewhere).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamberlo::render {

// Weight of the second picture in 1/256 steps: 0 gives `from` exactly, 256 gives `to` exactly.
// A mix is quantised to within 1/512, so each result is within 1 of to × mix + from × (1 − mix).
int blendWeight(double mix);

// out = (from × (256 − weight) + to × weight) / 256, rounded, for every byte of `rows` rows of
// `rowBytes` bytes. Works on any 4-byte pixel layout (all channels mix alike). The three pictures
// may have different strides; `out` may be the same memory as `from` or `to`.
void blendRows(const uint8_t* from, size_t fromStride, const uint8_t* to, size_t toStride, uint8_t* out,
               size_t outStride, size_t rowBytes, int rows, int weight);

// The same, byte by byte without vector instructions: the whole blend on CPUs without SSE2, and
// the tail of every row on those with it. Offered on its own so it is checked on every machine.
void blendRowsPlain(const uint8_t* from, size_t fromStride, const uint8_t* to, size_t toStride, uint8_t* out,
                    size_t outStride, size_t rowBytes, int rows, int weight);

}  // namespace tamberlo::render
