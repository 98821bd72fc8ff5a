/*
 * Codes 16-bit samples as 4-bit differences from a running prediction, with a step size that
 * follows the signal. Encoder and decoder derive the same starting state from the two uncoded
 * samples and then apply the same delta and index updates, so the encoder predicts from the value
 * the decoder will output and rounding errors do not pile up.
 */
#include "EarphoneCueing/ADPCMCodec.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the code without its sign bit: magnitudes 0 to 3 move one step down the table, 4 to 7
// move two to eight up.
constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct CoderState {
    int predictor;
    int index;
};

inline int clampSample(int v) { return std::clamp(v, -32768, 32767); }

// With predictor 0, index 0 (step 7) and sample 10: 10 > 7 sets 4 and leaves 3, 3 > 3 fails, 3 > 1
// sets 1. Code 5 gives delta 0 + 7 + 1 = 8, so the predictor becomes 8 and the index 4.
inline uint8_t encodeOne(CoderState& st, int sample) {
    int step = kStepTable[st.index];
    int diff = sample - st.predictor;
    uint8_t code = diff < 0 ? 8 : 0;
    int m = std::abs(diff);
    int delta = step / 8;
    if (m > step) {
        code |= 4;
        m -= step;
        delta += step;
    }
    if (m > step / 2) {
        code |= 2;
        m -= step / 2;
        delta += step / 2;
    }
    if (m > step / 4) {
        code |= 1;
        delta += step / 4;
    }
    st.predictor = clampSample((code & 8) ? st.predictor - delta : st.predictor + delta);
    st.index = std::clamp(st.index + kIndexTable[code & 7], 0, 88);
    return code;
}

inline int16_t decodeOne(CoderState& st, uint8_t code) {
    int step = kStepTable[st.index];
    int delta = step / 8;
    if (code & 4) delta += step;
    if (code & 2) delta += step / 2;
    if (code & 1) delta += step / 4;
    st.index = std::clamp(st.index + kIndexTable[code & 7], 0, 88);
    st.predictor = clampSample((code & 8) ? st.predictor - delta : st.predictor + delta);
    return int16_t(st.predictor);
}

inline void putLE16(uint8_t* p, int16_t v) {
    p[0] = uint8_t(uint16_t(v) & 0xFF);
    p[1] = uint8_t(uint16_t(v) >> 8);
}
inline int16_t getLE16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

}  // namespace

int ADPCMCodec::stepSize(int index) { return kStepTable[std::clamp(index, 0, 88)]; }

int ADPCMCodec::initialStepIndex(int16_t s0, int16_t s1) {
    // The difference can reach 65535, so it is capped at the table's last step. A difference of 10
    // gives index 3.
    int d = std::min(std::abs(int(s1) - int(s0)), 32767);
    int i = 0;
    while (i < 88 && kStepTable[i] < d) ++i;
    return i;
}

uint32_t ADPCMCodec::encode(uint32_t count, const int16_t* samples, uint8_t* out) {
    if (count < 2) return 0;
    putLE16(out, samples[0]);
    putLE16(out + 2, samples[1]);
    CoderState st{samples[1], initialStepIndex(samples[0], samples[1])};
    uint32_t pairs = (count - 2) / 2;
    const int16_t* s = samples + 2;
    uint8_t* o = out + 4;
    for (uint32_t k = 0; k < pairs; ++k) {
        // Two statements, because the later sample must be coded from the state the earlier one
        // leaves.
        uint8_t lo = encodeOne(st, s[2 * k]);
        uint8_t hi = encodeOne(st, s[2 * k + 1]);
        o[k] = uint8_t(lo | (hi << 4));
    }
    return 4 + pairs;
}

uint32_t ADPCMCodec::decode(uint32_t length, const uint8_t* bytes, int16_t* out) {
    if (length < 4) return 0;
    int16_t s0 = getLE16(bytes);
    int16_t s1 = getLE16(bytes + 2);
    out[0] = s0;
    out[1] = s1;
    CoderState st{s1, initialStepIndex(s0, s1)};
    int16_t* o = out + 2;
    for (uint32_t k = 4; k < length; ++k) {
        *o++ = decodeOne(st, bytes[k] & 0x0F);
        *o++ = decodeOne(st, bytes[k] >> 4);
    }
    return 2 * length - 6;
}
