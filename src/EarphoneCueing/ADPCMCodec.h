// ADPCMCodec: the IMA ADPCM blocks of the remote-headphones link.
//
// A block of L bytes carries 2L - 6 samples of 16-bit mono: samples 0 and 1 uncoded
// (little-endian), then one byte per further pair, the earlier sample's 4-bit code in the low
// nibble. Every block starts its coder afresh from its first two samples (predictor = sample 1,
// step index = the first whose step is at least |sample 1 - sample 0|), so blocks decode alone.
// The decoder is the published IMA decoder; the encoder's three magnitude tests are strict
// ("greater than"), which the decoder does not care about. Pure functions: no allocation, any
// thread, no state shared between calls.
#pragma once

#include <cstdint>

class ADPCMCodec {
public:
    static constexpr uint32_t kHeaderBytes = 4;

    // Bytes of the block that carries `count` samples (count >= 2; an odd last sample is dropped).
    static constexpr uint32_t blockBytes(uint32_t count) { return count < 2 ? 0 : 4 + (count - 2) / 2; }
    // Samples decoded from a block of `length` bytes (length >= 4).
    static constexpr uint32_t blockSamples(uint32_t length) { return length < 4 ? 0 : 2 * length - 6; }

    // Writes blockBytes(count) bytes to out; nothing for count < 2. Answers the bytes written.
    static uint32_t encode(uint32_t count, const int16_t* samples, uint8_t* out);
    // Writes blockSamples(length) samples to out; nothing for length < 4. Answers the samples.
    static uint32_t decode(uint32_t length, const uint8_t* bytes, int16_t* out);

    // The coder state a block starts with: the index of the smallest step >= |s1 - s0|.
    static int initialStepIndex(int16_t s0, int16_t s1);
    static int stepSize(int index);
};
