#include "AudioUtils/FIRFilterEQ.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// FFTW plans for each transform size asked for, made once and kept (planning is not thread-safe,
// so the table has a lock; designs run on the main thread anyway).
struct FftPlans {
    int points = 0;
    float* time = nullptr;          // points reals
    fftwf_complex* freq = nullptr;  // points / 2 + 1 bins
    fftwf_plan inverse = nullptr;
    fftwf_plan forward = nullptr;
};

std::mutex gPlansMutex;

struct FftPlanTable {
    std::map<int, FftPlans> plans;
    ~FftPlanTable() {
        for (auto& [points, p] : plans) {
            fftwf_destroy_plan(p.inverse);
            fftwf_destroy_plan(p.forward);
            fftwf_free(p.time);
            fftwf_free(p.freq);
        }
    }
};

FftPlans& plansFor(int points) {
    static FftPlanTable table;
    auto& p = table.plans[points];
    if (!p.time) {
        p.points = points;
        p.time = fftwf_alloc_real(size_t(points));
        p.freq = fftwf_alloc_complex(size_t(points / 2 + 1));
        p.inverse = fftwf_plan_dft_c2r_1d(points, p.freq, p.time, FFTW_ESTIMATE);
        p.forward = fftwf_plan_dft_r2c_1d(points, p.time, p.freq, FFTW_ESTIMATE);
    }
    return p;
}

int16_t roundQ14(double v) {
    double r = std::round(v);  // half away from zero
    return int16_t(std::clamp(r, -32768.0, 32767.0));
}

// Q14 taps for the windowed impulse `a` (t values, 1.0 is a gain of 1): as designed when their
// magnitudes sum to 1.0 or less, else scaled to sum to at most 16384, as close to it as rounding
// allows: the sum bounds every output by the largest input. A design that only cuts is never
// lifted: bands dragged down are heard down, however many of them. *scale: what `a` was
// multiplied by (0 for an impulse of zeros).
std::vector<int16_t> headroomTaps(const std::vector<double>& a, uint32_t t, double* scaleOut) {
    std::vector<int16_t> taps(t, 0);
    *scaleOut = 0.0;
    double l1 = 0.0;
    for (uint32_t i = 0; i < t; ++i) l1 += std::fabs(a[i]);
    if (!(l1 > 0.0)) return taps;
    double scale = 16384.0 / std::max(l1, 1.0);
    auto sum = [&] {
        long total = 0;
        for (int16_t v : taps) total += std::abs(int(v));
        return total;
    };
    for (int attempt = 0; attempt < 8; ++attempt) {
        for (uint32_t i = 0; i < t; ++i) taps[i] = roundQ14(scale * a[i]);
        const long total = sum();
        *scaleOut = scale;
        if (total <= 16384) return taps;
        scale *= 16384.0 / double(total);
    }
    // Rounding still lifts the sum past 1.0: the largest taps give up a step each until it fits.
    for (long over = sum() - 16384; over > 0; --over) {
        auto it = std::max_element(taps.begin(), taps.end(), [](int16_t x, int16_t y) { return std::abs(int(x)) < std::abs(int(y)); });
        *it = int16_t(*it > 0 ? *it - 1 : *it + 1);
    }
    return taps;
}

}  // namespace

void SplitComplexWrapper::copyFrom(const SplitComplexWrapper& other) {
    uint32_t n = std::min(count, other.count);
    std::copy_n(other.realp.begin(), n, realp.begin());
    std::copy_n(other.imagp.begin(), n, imagp.begin());
}

void SplitComplexWrapper::clear() {
    std::fill(realp.begin(), realp.end(), 0.0f);
    std::fill(imagp.begin(), imagp.end(), 0.0f);
}

FIRFilterEQ::FIRFilterEQ()
    : left_(kHistoryFrames + kChunkFrames, 0), right_(kHistoryFrames + kChunkFrames, 0) {}

FIRFilterEQ::~FIRFilterEQ() = default;

std::vector<float> FIRFilterEQ::window(int windowKind, uint32_t t) {
    std::vector<float> w(t);
    for (uint32_t i = 0; i < t; ++i) {
        double x = 2.0 * M_PI * double(i) / double(t);
        switch (windowKind) {
            case kHamming: w[i] = float(0.54 - 0.46 * std::cos(x)); break;
            case kBlackman: w[i] = float(0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x)); break;
            default: w[i] = float(0.5 * (1.0 - std::cos(x))); break;
        }
    }
    return w;
}

void FIRFilterEQ::setSpectrum(FIRFilterEQ* eq, const SplitComplexWrapper& s, uint32_t n) {
    if (!eq) return;
    if (!eq->spectrum_ || eq->spectrum_->count != n) eq->spectrum_ = std::make_unique<SplitComplexWrapper>(n);
    eq->spectrum_->clear();
    eq->spectrum_->copyFrom(s);
}

bool FIRFilterEQ::design(FIRFilterEQ* eq, const SplitComplexWrapper& s, uint32_t n, uint32_t tapCount,
                         int windowKind, SplitComplexWrapper* r) {
    if (!eq || n < 2 || (n & (n - 1)) != 0 || s.count < n) return false;
    const uint32_t t = tapCount / 8 * 8;
    const uint32_t points = 2 * n;
    if (t < kMinTaps || t > kMaxTaps || t > points) return false;
    if (r && r->count < n) return false;

    std::vector<double> a(points, 0.0);
    std::vector<int16_t> taps;
    {
        std::lock_guard<std::mutex> lock(gPlansMutex);
        FftPlans& p = plansFor(int(points));
        // The packed spectrum as n + 1 bins: the Nyquist term rides in bin 0's imaginary part.
        p.freq[0][0] = s.realp[0];
        p.freq[0][1] = 0.0f;
        for (uint32_t k = 1; k < n; ++k) {
            p.freq[k][0] = s.realp[k];
            p.freq[k][1] = s.imagp[k];
        }
        p.freq[n][0] = s.imagp[0];
        p.freq[n][1] = 0.0f;
        fftwf_execute(p.inverse);  // the unnormalised inverse sum
        // A zero-phase spectrum gives an impulse centred on sample 0 that wraps round the end;
        // delaying it by t / 2 puts its centre under the window's peak, so the taps keep both
        // halves of it and realise the magnitudes asked for (a pure delay of t / 2 frames).
        const auto window = FIRFilterEQ::window(windowKind, t);
        for (uint32_t i = 0; i < t; ++i) {
            uint32_t src = (i + points - t / 2) % points;
            a[i] = double(p.time[src]) / double(points) * double(window[i]);
        }
        // The filter's headroom: its taps are scaled so that their magnitudes sum to at most
        // 1.0 (16384 in Q14). That sum is the largest gain the filter can give any output
        // sample, so no design can take a full-scale input past full scale: a boost is
        // realised as the same shape with the other bands lower, never as clipped tops. A flat
        // design is one tap of 1.0 and stays a bit-exact delay.
        double scale = 0.0;
        taps = headroomTaps(a, t, &scale);
        const double toTaps = scale / 16384.0;
        if (r) {
            // The realised response of the taps the deck filters with, before rounding.
            for (uint32_t i = 0; i < points; ++i) p.time[i] = float(a[i] * toTaps);
            fftwf_execute(p.forward);
            r->realp[0] = p.freq[0][0];
            r->imagp[0] = p.freq[n][0];
            for (uint32_t k = 1; k < n; ++k) {
                r->realp[k] = p.freq[k][0];
                r->imagp[k] = p.freq[k][1];
            }
        }
    }

    setSpectrum(eq, s, n);
    eq->taps_ = taps;
    eq->length_ = t;
    eq->publish(taps);
    return true;
}

void FIRFilterEQ::publish(const std::vector<int16_t>& taps) {
    TapBank& bank = banks_[back_];
    bank.length = uint32_t(taps.size());
    for (uint32_t i = 0; i < bank.length; ++i) bank.reversed[i] = taps[bank.length - 1 - i];
    uint32_t old = middle_.exchange(back_ | kDirty, std::memory_order_acq_rel);
    back_ = old & 3u;
}

void FIRFilterEQ::clearHistory() {
    std::fill(left_.begin(), left_.end(), 0);
    std::fill(right_.begin(), right_.end(), 0);
}

void FIRFilterEQ::process(int16_t* frames, size_t count) {
    if (middle_.load(std::memory_order_acquire) & kDirty) {
        uint32_t old = middle_.exchange(front_, std::memory_order_acq_rel);
        front_ = old & 3u;
    }
    const TapBank& bank = banks_[front_];
    if (bank.length == 0 || bypass()) return;
    for (size_t at = 0; at < count; at += kChunkFrames)
        processChunk(frames + at * 2, std::min(kChunkFrames, count - at), bank);
}

void FIRFilterEQ::processChunk(int16_t* frames, size_t count, const TapBank& bank) {
    int16_t* l = left_.data();
    int16_t* rr = right_.data();
    for (size_t f = 0; f < count; ++f) {
        l[kHistoryFrames + f] = frames[2 * f];
        rr[kHistoryFrames + f] = frames[2 * f + 1];
    }
    const uint32_t t = bank.length;
    const int16_t* h = bank.reversed.data();
    constexpr int64_t kHalf = int64_t(1) << (kResultShift - 1);
    for (size_t f = 0; f < count; ++f) {
        // Output f sums the t frames that end at input f.
        const int16_t* xl = l + kHistoryFrames + f + 1 - t;
        const int16_t* xr = rr + kHistoryFrames + f + 1 - t;
        int64_t sl = 0, sr = 0;
        for (uint32_t i = 0; i < t; ++i) {
            sl += int32_t(h[i]) * int32_t(xl[i]);
            sr += int32_t(h[i]) * int32_t(xr[i]);
        }
        frames[2 * f] = int16_t(std::clamp<int64_t>((sl + kHalf) >> kResultShift, -32768, 32767));
        frames[2 * f + 1] = int16_t(std::clamp<int64_t>((sr + kHalf) >> kResultShift, -32768, 32767));
    }
    // Keep the last kHistoryFrames input frames for the next chunk.
    std::memmove(l, l + count, kHistoryFrames * sizeof(int16_t));
    std::memmove(rr, rr + count, kHistoryFrames * sizeof(int16_t));
}
