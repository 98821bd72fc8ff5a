// The three-band equaliser's filter run over interleaved 16-bit stereo frames, both sides.
//
// The render thread equalises every frame of both decks, so the filter is built three ways: a
// plain scalar loop, an SSE2 one that runs the two sides in one vector, and an AVX one that runs
// both sides' low and high chains in one vector. Each runs the same IEEE operations in the same
// order on every value (floating-point contraction is off for this code), so all three give the
// same samples and leave the same states, to the bit. Nothing here allocates or locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AudioUtils/EQState.h"

enum class EQFilterPath { scalar, sse2, avx };

// Whether this build and this processor can run `path` (scalar always can).
bool eqFilterPathAvailable(EQFilterPath path);
// The fastest path this processor runs. Reads the processor's features: call it off the render
// thread and keep the answer.
EQFilterPath eqFilterFastestPath();

// Render thread. Equalises `count` frames in place through the two sides' states, with the gains
// the states hold: each sample / 32767 through its side, x 32767, truncated toward zero and held to
// the 16-bit range (a loud boost clips instead of wrapping round; a band that overflows to no
// number gives 0). `path` must be available.
void eqFilterFrames(EQFilterPath path, tagEQState& left, tagEQState& right, int16_t* frames, size_t count);
