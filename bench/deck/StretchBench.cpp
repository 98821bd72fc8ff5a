// The stretch itself, ours against soundstretch's, with nothing else timed on either side: a
// deck's stretcher (16-bit frames in and out, the decks' settings, tempo +6 %) against the
// SoundTouch calls soundstretch makes for "-tempo=+6" (float samples in and out of the library,
// its default settings, its 6720-sample buffers). File reading and writing are left out on both
// sides. The two run in turns, each round timed by the thread's CPU clock; the counters give the
// medians per stretched second of one deck and the ratio's median and range.
//
// Run: build with -DQV_BENCH=ON, then build/<dir>/bench/deck/stretch_bench. Needs sox.
#include <benchmark/benchmark.h>

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "AudioUtils/SoundTouchProcessor.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;

// Thirty seconds of tones and pink noise, as the deck bench's track, made by sox as raw 16-bit frames.
const std::vector<short>& track() {
    static std::vector<short> frames = [] {
        char dir[] = "/tmp/qv-stretch-bench-XXXXXX";
        std::vector<short> v;
        if (!mkdtemp(dir)) return v;
        std::string raw = std::string(dir) + "/track.raw";
        std::string cmd = "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw '" + raw + "' synth " +
                          std::to_string(kSeconds) + " sine 220 sine 331 pinknoise vol 0.3 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return v;
        if (FILE* f = std::fopen(raw.c_str(), "rb")) {
            v.resize(size_t(kRate) * kSeconds * 2);
            v.resize(std::fread(v.data(), sizeof(short), v.size(), f));
            std::fclose(f);
        }
        std::remove(raw.c_str());
        rmdir(dir);
        return v;
    }();
    return frames;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A deck's stretcher: the settings the decks give it, fed a buffer at a time as the deck's read
// pass does. Answers the frames it gave out.
size_t ourStretch(const std::vector<short>& in, std::vector<short>& out) {
    SoundTouchProcessor p;
    p.setChannels(2);
    p.setSampleRate(kRate);
    p.setSetting(SoundTouchBase::kSettingUseQuickSeek, 1);
    p.setSetting(SoundTouchBase::kSettingUseAntiAliasFilter, 0);
    p.setTempoChange(6.0f);
    constexpr uint32_t kPiece = 4096;
    const size_t frames = in.size() / 2;
    size_t made = 0;
    for (size_t at = 0; at < frames; at += kPiece) {
        uint32_t n = uint32_t(std::min<size_t>(kPiece, frames - at));
        p.putSamples(in.data() + at * 2, n);
        while (uint32_t got = p.receiveSamples(out.data(), kPiece)) made += got;
    }
    p.flush();
    while (uint32_t got = p.receiveSamples(out.data(), kPiece)) made += got;
    return made;
}

// What soundstretch does between reading and writing for "-tempo=+6": its settings (quick seek
// off, anti-alias filter on: the library's defaults), its buffer of 6720 samples.
size_t peerStretch(const std::vector<float>& in, std::vector<float>& out) {
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(2);
    st.setTempoChange(6.0f);
    st.setPitchSemiTones(0.0f);
    st.setRateChange(0.0f);
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
    st.setSetting(SETTING_USE_AA_FILTER, 1);
    constexpr uint32_t kBufferFrames = 6720 / 2;
    const size_t frames = in.size() / 2;
    size_t made = 0;
    for (size_t at = 0; at < frames; at += kBufferFrames) {
        uint32_t n = uint32_t(std::min<size_t>(kBufferFrames, frames - at));
        st.putSamples(in.data() + at * 2, n);
        while (uint32_t got = st.receiveSamples(out.data(), kBufferFrames)) made += got;
    }
    st.flush();
    while (uint32_t got = st.receiveSamples(out.data(), kBufferFrames)) made += got;
    return made;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void BM_StretchOursAgainstSoundstretch(benchmark::State& state) {
    const auto& in16 = track();
    if (in16.empty()) {
        state.SkipWithError("sox could not make the track");
        return;
    }
    std::vector<float> inF(in16.size());
    for (size_t i = 0; i < in16.size(); ++i) inF[i] = float(in16[i]) / 32768.0f;
    std::vector<short> out16(8192 * 2);
    std::vector<float> outF(8192 * 2);
    const int rounds = int(state.range(0));
    std::vector<double> ours, peer, ratio;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            // Alternate which side goes first, so neither always runs on a warmer cache.
            double o = 0, s = 0;
            for (int side = 0; side < 2; ++side) {
                const bool oursNow = (side == 0) == (r % 2 == 0);
                double c0 = threadCpuSeconds();
                size_t made = oursNow ? ourStretch(in16, out16) : peerStretch(inF, outF);
                double cpu = threadCpuSeconds() - c0;
                benchmark::DoNotOptimize(made);
                // Per second of stretched output of one deck.
                double perSecond = cpu * 1000.0 / (double(made) / kRate);
                (oursNow ? o : s) = perSecond;
            }
            ours.push_back(o);
            peer.push_back(s);
            ratio.push_back(o / s);
        }
    }
    state.counters["ours_cpu_ms_per_deck_s"] = median(ours);
    state.counters["soundstretch_cpu_ms_per_deck_s"] = median(peer);
    state.counters["ratio_median"] = median(ratio);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
}
BENCHMARK(BM_StretchOursAgainstSoundstretch)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
