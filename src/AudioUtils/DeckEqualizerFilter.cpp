#include "AudioUtils/DeckEqualizerFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// This file is built with floating-point contraction off: a fused multiply-add would round once
// where the filter rounds twice, and the paths would drift apart.
#if defined(__SSE2__) && defined(__GNUC__)
#define QV_EQ_VECTOR_PATHS 1
#include <immintrin.h>
#define QV_AVX __attribute__((target("avx")))
#endif

namespace {

// --- Scalar -----------------------------------------------------------------------------------------

// x 32767, truncated toward zero, held to the 16-bit range; not a number gives 0.
inline int16_t toSample(double v) {
    const double t = v * 32767.0;
    if (!(t < 32767.0)) return t != t ? int16_t(0) : int16_t(32767);
    if (t <= -32768.0) return -32768;
    return int16_t(int32_t(t));
}

void filterScalar(tagEQState& left, tagEQState& right, int16_t* frames, size_t count) {
    // The two sides are independent chains: kept in locals, the compiler holds them in registers
    // and overlaps them.
    tagEQState l = left, r = right;
    for (size_t i = 0; i < count; ++i) {
        frames[2 * i] = toSample(eqStateStep(l, frames[2 * i] / 32767.0));
        frames[2 * i + 1] = toSample(eqStateStep(r, frames[2 * i + 1] / 32767.0));
    }
    left = l;
    right = r;
}

#if QV_EQ_VECTOR_PATHS

// Whether every gain is small enough that an output x 32767 stays far inside the 32-bit range. The
// poles move toward their input by a fraction below 1, so they stay within the inputs' range
// (-1.00003..1, and the anti-denormal offset's drift of a few 1e-9); the bands then stay within
// about 2.0003, and an output within 5.001 x the largest gain: with gains up to 1000, under 2e8 after
// x 32767. No band can overflow, so there is no infinity and no not-a-number either.
constexpr double kPlainGainLimit = 1000.0;

bool gainsArePlain(const tagEQState& l, const tagEQState& r) {
    for (double g : {l.lg, l.mg, l.hg, r.lg, r.mg, r.hg})
        if (!(std::fabs(g) <= kPlainGainLimit)) return false;
    return true;
}

// --- SSE2: the two sides in one vector ---------------------------------------------------------------

// Each vector holds a value of the left side's state (low lane) and the same value of the right
// side's (high lane). The low and the high chains stay two independent dependency chains.
struct Sse2Filter {
    __m128d lf, lo0, lo1, lo2, lo3;  // low chain: split coefficient and its four poles
    __m128d hf, hi0, hi1, hi2, hi3;  // high chain
    __m128d sdm1, sdm2, sdm3;        // the last three input frames, sdm1 the newest
    __m128d lg, mg, hg;              // band gains

    Sse2Filter(const tagEQState& l, const tagEQState& r)
        : lf(_mm_set_pd(r.lf, l.lf)), lo0(_mm_set_pd(r.f1p0, l.f1p0)), lo1(_mm_set_pd(r.f1p1, l.f1p1)),
          lo2(_mm_set_pd(r.f1p2, l.f1p2)), lo3(_mm_set_pd(r.f1p3, l.f1p3)), hf(_mm_set_pd(r.hf, l.hf)),
          hi0(_mm_set_pd(r.f2p0, l.f2p0)), hi1(_mm_set_pd(r.f2p1, l.f2p1)), hi2(_mm_set_pd(r.f2p2, l.f2p2)),
          hi3(_mm_set_pd(r.f2p3, l.f2p3)), sdm1(_mm_set_pd(r.sdm1, l.sdm1)), sdm2(_mm_set_pd(r.sdm2, l.sdm2)),
          sdm3(_mm_set_pd(r.sdm3, l.sdm3)), lg(_mm_set_pd(r.lg, l.lg)), mg(_mm_set_pd(r.mg, l.mg)),
          hg(_mm_set_pd(r.hg, l.hg)) {}

    static void put(__m128d v, double& left, double& right) {
        _mm_storel_pd(&left, v);
        _mm_storeh_pd(&right, v);
    }

    void storeTo(tagEQState& l, tagEQState& r) const {
        put(lo0, l.f1p0, r.f1p0);
        put(lo1, l.f1p1, r.f1p1);
        put(lo2, l.f1p2, r.f1p2);
        put(lo3, l.f1p3, r.f1p3);
        put(hi0, l.f2p0, r.f2p0);
        put(hi1, l.f2p1, r.f2p1);
        put(hi2, l.f2p2, r.f2p2);
        put(hi3, l.f2p3, r.f2p3);
        put(sdm1, l.sdm1, r.sdm1);
        put(sdm2, l.sdm2, r.sdm2);
        put(sdm3, l.sdm3, r.sdm3);
    }

    // One frame (-1..1 on each side) through the filter; answers the equalised frame.
    __m128d step(__m128d x) {
        const __m128d vsa = _mm_set1_pd(kEQStateVsa);
        lo0 = _mm_add_pd(lo0, _mm_add_pd(_mm_mul_pd(lf, _mm_sub_pd(x, lo0)), vsa));
        lo1 = _mm_add_pd(lo1, _mm_mul_pd(lf, _mm_sub_pd(lo0, lo1)));
        lo2 = _mm_add_pd(lo2, _mm_mul_pd(lf, _mm_sub_pd(lo1, lo2)));
        lo3 = _mm_add_pd(lo3, _mm_mul_pd(lf, _mm_sub_pd(lo2, lo3)));
        const __m128d low = lo3;
        hi0 = _mm_add_pd(hi0, _mm_add_pd(_mm_mul_pd(hf, _mm_sub_pd(x, hi0)), vsa));
        hi1 = _mm_add_pd(hi1, _mm_mul_pd(hf, _mm_sub_pd(hi0, hi1)));
        hi2 = _mm_add_pd(hi2, _mm_mul_pd(hf, _mm_sub_pd(hi1, hi2)));
        hi3 = _mm_add_pd(hi3, _mm_mul_pd(hf, _mm_sub_pd(hi2, hi3)));
        const __m128d high = _mm_sub_pd(sdm3, hi3);
        const __m128d mid = _mm_sub_pd(sdm3, _mm_add_pd(high, low));
        sdm3 = sdm2;
        sdm2 = sdm1;
        sdm1 = x;
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(low, lg), _mm_mul_pd(mid, mg)), _mm_mul_pd(high, hg));
    }
};

// One interleaved frame as two doubles, each sample / 32767.
inline __m128d loadFrame(const int16_t* frame) {
    int32_t bits;
    std::memcpy(&bits, frame, sizeof bits);
    __m128i v = _mm_cvtsi32_si128(bits);
    v = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);  // sign-extend both samples to 32 bits
    return _mm_div_pd(_mm_cvtepi32_pd(v), _mm_set1_pd(32767.0));
}

// As toSample, both sides. With plain gains (see gainsArePlain) the value is far inside the 32-bit
// range, where truncating to 32 bits and packing to 16 with saturation is exactly toSample; with
// others, not-a-number lanes are masked to 0 first and the values clamped before truncating.
template <bool plain>
inline void storeFrame(int16_t* frame, __m128d v) {
    __m128d t = _mm_mul_pd(v, _mm_set1_pd(32767.0));
    if constexpr (!plain) {
        t = _mm_and_pd(t, _mm_cmpord_pd(t, t));
        t = _mm_max_pd(_mm_min_pd(t, _mm_set1_pd(32767.0)), _mm_set1_pd(-32768.0));
    }
    __m128i i = _mm_cvttpd_epi32(t);
    i = _mm_packs_epi32(i, i);
    const int32_t bits = _mm_cvtsi128_si32(i);
    std::memcpy(frame, &bits, sizeof bits);
}

// The samples of a block are converted ahead in a pass of their own, so that the slow division
// never sits in front of the filter's chains.
constexpr size_t kBlockFrames = 256;  // 4 KB of converted samples on the stack

template <bool plain>
void filterSse2(tagEQState& left, tagEQState& right, int16_t* frames, size_t count) {
    Sse2Filter f(left, right);
    alignas(16) double x[2 * kBlockFrames];
    for (size_t at = 0; at < count; at += kBlockFrames) {
        int16_t* in = frames + 2 * at;
        const size_t n = std::min(kBlockFrames, count - at);
        for (size_t i = 0; i < n; ++i) _mm_store_pd(x + 2 * i, loadFrame(in + 2 * i));
        for (size_t i = 0; i < n; ++i) storeFrame<plain>(in + 2 * i, f.step(_mm_load_pd(x + 2 * i)));
    }
    f.storeTo(left, right);
}

// --- AVX: both sides' low and high chains in one vector, two frames at a time ------------------------

// The chain vectors hold {left low, right low, left high, right high}: one instruction moves all
// four chains of a frame one pole on. The bands are then combined and converted two frames at a
// time ({left, right} of the first frame, then of the second).
//
// The first pole's update is a chain of four dependent operations from one frame to the next, and
// it sets the pace. Everything else must keep out of its way: the samples of a block are converted
// ahead, as on the SSE2 path, and the filter reads each frame back as both halves of a vector and
// the delayed frames as one vector straight from memory, without shuffles.

struct AvxFilter {
    __m256d coef;            // {lf, lf, hf, hf} per side
    __m256d p0, p1, p2, p3;  // the chains' poles
    __m256d lg, mg, hg;      // band gains, {left, right, left, right}

    QV_AVX AvxFilter(const tagEQState& l, const tagEQState& r)
        : coef(_mm256_set_pd(r.hf, l.hf, r.lf, l.lf)), p0(_mm256_set_pd(r.f2p0, l.f2p0, r.f1p0, l.f1p0)),
          p1(_mm256_set_pd(r.f2p1, l.f2p1, r.f1p1, l.f1p1)), p2(_mm256_set_pd(r.f2p2, l.f2p2, r.f1p2, l.f1p2)),
          p3(_mm256_set_pd(r.f2p3, l.f2p3, r.f1p3, l.f1p3)), lg(_mm256_set_pd(r.lg, l.lg, r.lg, l.lg)),
          mg(_mm256_set_pd(r.mg, l.mg, r.mg, l.mg)), hg(_mm256_set_pd(r.hg, l.hg, r.hg, l.hg)) {}

    QV_AVX static void put(__m256d v, double& a, double& b, double& c, double& d) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, v);
        a = lanes[0];
        b = lanes[1];
        c = lanes[2];
        d = lanes[3];
    }

    QV_AVX void storeTo(tagEQState& l, tagEQState& r) const {
        put(p0, l.f1p0, r.f1p0, l.f2p0, r.f2p0);
        put(p1, l.f1p1, r.f1p1, l.f2p1, r.f2p1);
        put(p2, l.f1p2, r.f1p2, l.f2p2, r.f2p2);
        put(p3, l.f1p3, r.f1p3, l.f2p3, r.f2p3);
    }

    // One frame, {left, right, left, right}, through the four chains; answers the last poles.
    QV_AVX __m256d chains(__m256d x) {
        const __m256d vsa = _mm256_set1_pd(kEQStateVsa);
        p0 = _mm256_add_pd(p0, _mm256_add_pd(_mm256_mul_pd(coef, _mm256_sub_pd(x, p0)), vsa));
        p1 = _mm256_add_pd(p1, _mm256_mul_pd(coef, _mm256_sub_pd(p0, p1)));
        p2 = _mm256_add_pd(p2, _mm256_mul_pd(coef, _mm256_sub_pd(p1, p2)));
        p3 = _mm256_add_pd(p3, _mm256_mul_pd(coef, _mm256_sub_pd(p2, p3)));
        return p3;
    }

    // Two frames through the filter, written to `out`. `x` points at their samples / 32767,
    // {left, right, left, right}, with the three frames before them just in front. The conversion
    // is storeFrame's, two frames at a time.
    template <bool plain>
    QV_AVX void twoFrames(const double* x, int16_t* out) {
        const __m256d a = chains(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(x)));
        const __m256d b = chains(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(x + 2)));
        const __m256d low = _mm256_permute2f128_pd(a, b, 0x20);
        const __m256d hi3 = _mm256_permute2f128_pd(a, b, 0x31);
        const __m256d sdm3 = _mm256_loadu_pd(x - 6);  // the frames three before each
        const __m256d high = _mm256_sub_pd(sdm3, hi3);
        const __m256d mid = _mm256_sub_pd(sdm3, _mm256_add_pd(high, low));
        const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(low, lg), _mm256_mul_pd(mid, mg)),
                                        _mm256_mul_pd(high, hg));
        __m256d t = _mm256_mul_pd(v, _mm256_set1_pd(32767.0));
        if constexpr (!plain) {
            t = _mm256_and_pd(t, _mm256_cmp_pd(t, t, _CMP_ORD_Q));
            t = _mm256_max_pd(_mm256_min_pd(t, _mm256_set1_pd(32767.0)), _mm256_set1_pd(-32768.0));
        }
        const __m128i i = _mm256_cvttpd_epi32(t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(i, i));
    }
};

template <bool plain>
QV_AVX void filterAvx(tagEQState& left, tagEQState& right, int16_t* frames, size_t count) {
    const size_t even = count - count % 2;
    if (even > 0) {
        AvxFilter f(left, right);
        // Converted samples, {left, right} per frame, after the four frames before the block
        // (the first of them unused: only three are ever looked back at).
        constexpr size_t kHistory = 4 * 2;
        alignas(32) double x[kHistory + 2 * kBlockFrames];
        double* block = x + kHistory;
        const double history[kHistory] = {0.0,        0.0,         left.sdm3, right.sdm3,
                                          left.sdm2,  right.sdm2,  left.sdm1, right.sdm1};
        std::copy(history, history + kHistory, x);
        for (size_t at = 0; at < even; at += kBlockFrames) {
            int16_t* in = frames + 2 * at;
            const size_t n = std::min(kBlockFrames, even - at);
            for (size_t i = 0; i < n; i += 2) {
                const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * i));
                _mm256_store_pd(block + 2 * i, _mm256_div_pd(_mm256_cvtepi32_pd(_mm_cvtepi16_epi32(raw)),
                                                             _mm256_set1_pd(32767.0)));
            }
            for (size_t i = 0; i < n; i += 2) f.template twoFrames<plain>(block + 2 * i, in + 2 * i);
            std::copy(block + 2 * n - kHistory, block + 2 * n, x);
        }
        f.storeTo(left, right);
        left.sdm3 = x[2], right.sdm3 = x[3];
        left.sdm2 = x[4], right.sdm2 = x[5];
        left.sdm1 = x[6], right.sdm1 = x[7];
    }
    if (count % 2) filterScalar(left, right, frames + 2 * (count - 1), 1);
}

#endif

}  // namespace

bool eqFilterPathAvailable(EQFilterPath path) {
    switch (path) {
        case EQFilterPath::scalar:
            return true;
#if QV_EQ_VECTOR_PATHS
        case EQFilterPath::sse2:
            return true;
        case EQFilterPath::avx:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx");
#else
        case EQFilterPath::sse2:
        case EQFilterPath::avx:
            return false;
#endif
    }
    return false;
}

EQFilterPath eqFilterFastestPath() {
    for (EQFilterPath p : {EQFilterPath::avx, EQFilterPath::sse2})
        if (eqFilterPathAvailable(p)) return p;
    return EQFilterPath::scalar;
}

void eqFilterFrames(EQFilterPath path, tagEQState& left, tagEQState& right, int16_t* frames, size_t count) {
#if QV_EQ_VECTOR_PATHS
    if (path == EQFilterPath::avx || path == EQFilterPath::sse2) {
        const bool plain = gainsArePlain(left, right);
        if (path == EQFilterPath::avx)
            return plain ? filterAvx<true>(left, right, frames, count) : filterAvx<false>(left, right, frames, count);
        return plain ? filterSse2<true>(left, right, frames, count) : filterSse2<false>(left, right, frames, count);
    }
#endif
    filterScalar(left, right, frames, count);
}
