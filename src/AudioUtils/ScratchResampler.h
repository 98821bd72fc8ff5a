// ScratchResampler: changes the playback speed of 16-bit stereo frames while a deck is scratched.
//
// The render thread reads floor(|speed| x n) frames of the track and needs n frames out; this
// resampler turns the one into the other. It interpolates with a four-point cubic (Catmull-Rom)
// curve and, when it reads faster than normal (rate > 1), first runs the input through a
// eighth-order low-pass at the output's Nyquist frequency so that the high end does not fold back
// into the audible band.

//
// Threads: every method is meant for the render thread (or whoever holds the deck's scratch lock).
// Nothing here allocates after construction, locks or logs: the input storage is sized once for the
// largest request a scratch can make (6 x the largest render slice), and a put that does not fit is
// cut short rather than grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ScratchResampler {
public:
    // The largest render slice and the fastest scratch speed decide the input capacity.
    static constexpr size_t kMaxSliceFrames = 4096;
    static constexpr double kMaxRate = 6.0;
    static constexpr size_t kInputCapacityFrames = size_t(kMaxRate * kMaxSliceFrames) + 64;
    static constexpr int kFilterSections = 4;

    ScratchResampler();

    // Input frames consumed per output frame (the absolute scratch speed). Values at or below 0 or
    // not finite are ignored. Switching the anti-alias filter on starts it from a clean state.
    void setRate(double rate);
    double rate() const { return rate_; }

    // Appends interleaved stereo frames; answers how many were taken (fewer when the input store
    // is full).
    size_t putSamples(const int16_t* frames, size_t count);
    // Writes up to maxFrames resampled frames; answers how many were written.
    size_t receiveSamples(int16_t* out, size_t maxFrames);
    // Output frames that the input held now can give.
    size_t numSamples() const;
    // Input frames waiting (including the interpolation history).
    size_t inputFrames() const { return inCount_; }
    // Input frames from the read position on: taken in, not yet heard (the anti-alias filter's
    // delay included: its output lags its input by that much).
    double unreadInputFrames() const { return double(inCount_) - pos_ + heldDelay_; }
    // Frames put from now on pass through the anti-alias filter as the frames held did (its state
    // carries on), whatever the rate: the end of a scratch continues the held frames seamlessly.
    void continueFiltering() {
        if (heldDelay_ > 0.0) filterOn_ = true;
    }
    // Forgets all input, history and filter state.
    void clear();

    bool antiAliasActive() const { return filterOn_; }

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1[2] = {0, 0}, z2[2] = {0, 0};
        double run(int ch, double x);
        void reset() { z1[0] = z1[1] = z2[0] = z2[1] = 0; }
    };
    void designLowPass(double cutoffRatio);
    void compact();

    double rate_ = 1.0;
    bool filterOn_ = false;
    bool primeFilter_ = true;  // the filter starts from the next input frame's steady state
    Biquad lp_[kFilterSections];
    // Interleaved float frames; index 0 is the frame before the first unread one (history for the
    // cubic curve). Preallocated: never resized after construction.
    std::vector<float> in_;
    size_t inCount_ = 1;  // frames held, history frame included
    double pos_ = 1.0;    // read position in frames, relative to in_[0]
    double filterDelay_ = 0.0;  // the anti-alias filter's group delay (input frames)
    double heldDelay_ = 0.0;    // the delay of the frames held (0 when they were not filtered)
};
