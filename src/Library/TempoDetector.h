// TempoDetector: SoundTouch's tempo detector, fed through its own input step so that its two
// correlations (the tempo's autocorrelation and the beat correlation, each over about a thousand
// lags for every 50 ms of audio) are made many lags at a time instead of one lag after the other,
// and its decimation (a sum of 88 samples per output) eight outputs at a time.
//
// Why: the library sums each lag's products in four running sums, one lag at a time, so its time
// is the latency of about 200 additions per lag; that pass is the longest step of an import. The
// sums here are the same floating-point operations in the same order per lag (four running sums,
// then (s0 + s2) + (s1 + s3)), made for 16 or 32 lags side by side, so every result is the same to
// the bit: the same tempo, the same beat candidates. The decimation likewise adds each output's
// samples in the library's order. Everything else (the beat detection after the correlation, the
// tempo from the autocorrelation) is the library's own code.
//
// The operations are checked against the installed library once per process, on the library's
// own functions: if they differ in any bit (another build of the library), every detector feeds
// the library's own input step instead.
#pragma once

#include <soundtouch/BPMDetect.h>

class TempoDetector : public soundtouch::BPMDetect {
public:
    TempoDetector(int channels, int sampleRate);
    // Feeds interleaved frames; what the base's inputSamples does, with the same results.
    void inputSamples(const soundtouch::SAMPLETYPE* samples, int frames);
    // The same in two steps, which two threads may take at once (they touch different state):
    // decimate() turns interleaved frames into the detector's input, at most
    // decimatedCapacity(frames) samples into dest, and answers how many; inputDecimated() feeds
    // those, in the same order. Decimating on the thread that reads the track leaves the
    // detector's thread the correlations, and passes it a fortieth of the floats.
    int decimate(const soundtouch::SAMPLETYPE* samples, int frames, soundtouch::SAMPLETYPE* dest);
    void inputDecimated(const soundtouch::SAMPLETYPE* decimated, int count);
    int decimatedCapacity(int frames) const { return frames / decimateBy + 1; }
    // Whether the side-by-side decimation and correlations give the library's results on this
    // machine and build.
    static bool stepsMatchTheLibrary();

private:
    int decimateSideBySide(soundtouch::SAMPLETYPE* dest, const soundtouch::SAMPLETYPE* src, int frames);
    void update();
    void updateByTheLibrary();
    bool fast_;
};
