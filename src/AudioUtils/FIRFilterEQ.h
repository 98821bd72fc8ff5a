// FIRFilterEQ: a deck's second equaliser, a FIR filter designed from a desired spectrum by
// frequency sampling, and SplitComplexWrapper, the spectrum it is designed from.
//
// Threads: design() and everything else that changes the equaliser run on the main thread (the
// editor). The render thread only calls process(). The taps reach it through three preallocated
// banks (a triple buffer): the designer fills the bank nobody reads and publishes it with one atomic
// exchange; the render thread picks the newest bank up at the start of a call. Neither side waits
// or allocates, and a design never changes taps under a running convolution.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A spectrum of `count` bins in the packed real form: bin 0's real part is the DC term and bin 0's
// imaginary part carries the real value of the Nyquist bin.
class SplitComplexWrapper {
public:
    explicit SplitComplexWrapper(uint32_t count) : realp(count, 0.0f), imagp(count, 0.0f), count(count) {}
    // Copies as many bins of each part as both have.
    void copyFrom(const SplitComplexWrapper& other);
    void clear();

    std::vector<float> realp;
    std::vector<float> imagp;
    uint32_t count;
};

class FIRFilterEQ {
public:
    // Window kinds for design().
    enum WindowKind : int { kHann = 1, kHamming = 2, kBlackman = 3 };
    static constexpr uint32_t kMinTaps = 8;
    static constexpr uint32_t kMaxTaps = 1024;
    static constexpr int kResultShift = 14;  // taps are Q14: 16384 is 1.0

    FIRFilterEQ();
    virtual ~FIRFilterEQ();
    FIRFilterEQ(const FIRFilterEQ&) = delete;
    FIRFilterEQ& operator=(const FIRFilterEQ&) = delete;

    // Main thread. Designs taps for the desired spectrum `s` of `n` bins (a power of two, at least
    // 2): the inverse transform, delayed by half the tap count so the window's peak sits on the
    // impulse's centre, windowed over t = T rounded down to a multiple of 8 taps; a design whose
    // taps' magnitudes sum to more than 16384 (1.0) is scaled down to that sum (no output can
    // exceed the largest input, so a boost never clips; a flat spectrum gives one tap of 16384, a
    // bit-exact delay), one that sums to less (cuts only) keeps its level. Stores the
    // spectrum and publishes the taps to the render thread. When `r` is given (n bins) it
    // receives the realised response of the scaled windowed taps before rounding (what the deck
    // gets, the headroom included). Refused (false, nothing changed) without an equaliser, for fewer than 8 or more
    // than kMaxTaps taps, for t above 2n, for n not a power of two, and for a spectrum shorter
    // than n.
    static bool design(FIRFilterEQ* eq, const SplitComplexWrapper& s, uint32_t n, uint32_t tapCount,
                       int windowKind, SplitComplexWrapper* r = nullptr);
    // Main thread. Keeps a copy of the spectrum (its first n bins).
    static void setSpectrum(FIRFilterEQ* eq, const SplitComplexWrapper& s, uint32_t n);

    // Main thread: the spectrum last designed (null before the first design) and the taps.
    const SplitComplexWrapper* spectrum() const { return spectrum_.get(); }
    uint32_t getLength() const { return length_; }
    const std::vector<int16_t>& taps() const { return taps_; }

    // Any thread.
    bool bypass() const { return bypass_.load(std::memory_order_relaxed); }
    void setBypass(bool on) { bypass_.store(on, std::memory_order_relaxed); }

    // Render thread: filters `count` interleaved stereo frames in place (nothing while bypassed or
    // before the first design). Each output is the Q14 sum over the taps, rounded, held to 16 bits.
    void process(int16_t* frames, size_t count);
    // Render thread: forgets the past frames (a new track, a seek).
    void clearHistory();

    // The windows, full and unnormalised: w[i] = f(2 pi i / t), peak 1.0 at t / 2.
    static std::vector<float> window(int windowKind, uint32_t t);

private:
    struct TapBank {
        std::array<int16_t, kMaxTaps> reversed{};  // taps last to first, so the sum runs forward
        uint32_t length = 0;
    };
    static constexpr uint32_t kDirty = 4;
    static constexpr size_t kChunkFrames = 1024;
    static constexpr size_t kHistoryFrames = kMaxTaps - 1;

    void publish(const std::vector<int16_t>& taps);
    void processChunk(int16_t* frames, size_t count, const TapBank& bank);

    // Main thread.
    std::unique_ptr<SplitComplexWrapper> spectrum_;
    std::vector<int16_t> taps_;
    uint32_t length_ = 0;
    uint32_t back_ = 1;
    // Shared: the middle bank's index, with kDirty when it holds taps the reader has not taken.
    std::atomic<uint32_t> middle_{2};
    std::atomic<bool> bypass_{false};
    TapBank banks_[3];
    // Render thread. Preallocated: the last kHistoryFrames input frames followed by the chunk
    // being filtered, one array per side.
    uint32_t front_ = 0;
    std::vector<int16_t> left_, right_;
};
