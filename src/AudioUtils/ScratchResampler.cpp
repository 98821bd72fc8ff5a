#include "AudioUtils/ScratchResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Four cascaded sections: an eighth-order Butterworth low-pass.
constexpr double kSectionQ[ScratchResampler::kFilterSections] = {0.50979557910415918, 0.60134488693504529,
                                                                 0.89997622313641570, 2.5629154477415055};
// The cut-off sits a little below the output's Nyquist frequency.
constexpr double kCutoffMargin = 0.85;

inline int16_t toSample(double v) {
    double r = std::nearbyint(v);
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return int16_t(r);
}
}  // namespace

double ScratchResampler::Biquad::run(int ch, double x) {
    // Transposed direct form II.
    double y = b0 * x + z1[ch];
    z1[ch] = b1 * x - a1 * y + z2[ch];
    z2[ch] = b2 * x - a2 * y;
    return y;
}

ScratchResampler::ScratchResampler() : in_(kInputCapacityFrames * 2, 0.0f) { clear(); }

void ScratchResampler::clear() {
    std::fill(in_.begin(), in_.end(), 0.0f);
    inCount_ = 1;
    pos_ = 1.0;
    for (auto& s : lp_) s.reset();
    primeFilter_ = true;
    heldDelay_ = 0.0;
    filterOn_ = rate_ > 1.0;  // as the rate asks (continueFiltering may have left it on)
}

void ScratchResampler::designLowPass(double cutoffRatio) {
    // cutoffRatio: cut-off frequency / input sample rate, below 0.5.
    double w0 = 2.0 * M_PI * cutoffRatio;
    double cw = std::cos(w0), sw = std::sin(w0);
    for (int i = 0; i < kFilterSections; ++i) {
        double alpha = sw / (2.0 * kSectionQ[i]);
        double a0 = 1.0 + alpha;
        Biquad& s = lp_[i];
        s.b0 = (1.0 - cw) / 2.0 / a0;
        s.b1 = (1.0 - cw) / a0;
        s.b2 = s.b0;
        s.a1 = -2.0 * cw / a0;
        s.a2 = (1.0 - alpha) / a0;
    }
    // The cascade's group delay at low frequencies (input frames): each section delays by its
    // numerator's 1 frame less its denominator's (a1 + 2 a2) / (1 + a1 + a2).
    filterDelay_ = 0.0;
    for (const Biquad& s : lp_) filterDelay_ += 1.0 - (s.a1 + 2.0 * s.a2) / (1.0 + s.a1 + s.a2);
}

void ScratchResampler::setRate(double rate) {
    if (!(rate > 0.0) || !std::isfinite(rate)) return;
    rate = std::min(rate, kMaxRate);
    bool wantFilter = rate > 1.0;
    if (wantFilter && (rate != rate_ || !filterOn_)) {
        designLowPass(kCutoffMargin * 0.5 / rate);
        if (!filterOn_) primeFilter_ = true;
    }
    filterOn_ = wantFilter;
    rate_ = rate;
}

size_t ScratchResampler::putSamples(const int16_t* frames, size_t count) {
    size_t room = kInputCapacityFrames - inCount_;
    if (count > room) {
        compact();
        room = kInputCapacityFrames - inCount_;
    }
    count = std::min(count, room);
    float* dst = in_.data() + inCount_ * 2;
    if (filterOn_ && primeFilter_ && count > 0) {
        // A filter started from rest rings from 0 up to the signal (a click): it starts instead
        // as if the first frame had always been there.
        for (int ch = 0; ch < 2; ++ch) {
            double x = frames[ch];
            for (auto& s : lp_) {
                double y = x * (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2);
                s.z2[ch] = s.b2 * x - s.a2 * y;
                s.z1[ch] = s.b1 * x - s.a1 * y + s.z2[ch];
                x = y;
            }
        }
        primeFilter_ = false;
    }
    for (size_t i = 0; i < count; ++i) {
        double l = frames[2 * i], r = frames[2 * i + 1];
        if (filterOn_) {
            for (auto& section : lp_) {
                l = section.run(0, l);
                r = section.run(1, r);
            }
        }
        dst[2 * i] = float(l);
        dst[2 * i + 1] = float(r);
    }
    inCount_ += count;
    if (count > 0) heldDelay_ = filterOn_ ? filterDelay_ : 0.0;
    return count;
}

size_t ScratchResampler::numSamples() const {
    // Output frame k reads up to frame floor(pos + k x rate) + 2, so pos + k x rate < inCount - 2.
    double span = double(inCount_) - 2.0 - pos_;
    if (span <= 0.0) return 0;
    return size_t(std::ceil(span / rate_));
}

size_t ScratchResampler::receiveSamples(int16_t* out, size_t maxFrames) {
    size_t written = 0;
    const float* x = in_.data();
    while (written < maxFrames) {
        size_t i = size_t(pos_);
        if (i + 2 >= inCount_) break;
        double t = pos_ - double(i);
        for (int ch = 0; ch < 2; ++ch) {
            double xm1 = x[(i - 1) * 2 + ch], x0 = x[i * 2 + ch], x1 = x[(i + 1) * 2 + ch], x2 = x[(i + 2) * 2 + ch];
            double v = x0 + 0.5 * t * (x1 - xm1 + t * (2.0 * xm1 - 5.0 * x0 + 4.0 * x1 - x2 + t * (3.0 * (x0 - x1) + x2 - xm1)));
            out[written * 2 + ch] = toSample(v);
        }
        ++written;
        pos_ += rate_;
    }
    compact();
    return written;
}

void ScratchResampler::compact() {
    // Keep the frame before the read position as history; drop everything older.
    size_t i = size_t(pos_);
    if (i < 2) return;
    size_t drop = std::min(i - 1, inCount_);
    std::memmove(in_.data(), in_.data() + drop * 2, (inCount_ - drop) * 2 * sizeof(float));
    inCount_ -= drop;
    pos_ -= double(drop);
}
