// Helpers shared by the engine benchmarks: a private documents folder, the durations read from
// the environment, the process's resident memory, a straight-line fit, and a mixer on the null
// backend (a paced real-time render thread with no sound device).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

namespace enginebench {

// A fresh documents folder for this run (removed by removeDocuments()).
inline std::string& documents() {
    static std::string dir;
    return dir;
}

inline void makeDocuments(const char* tag) {
    documents() = platform::paths::tempBase() + "/" + tag + "-" + platform::newUuid();
    platform::files::createDirectory(documents(), true, 0700);
    platform::paths::setDocumentsFolder(documents());
    if (const char* env = std::getenv("QUORVANE_RESOURCES"); !env || !*env) platform::paths::setResourcesFolder(QV_BENCH_RESOURCES);
}

inline void removeDocuments() {
    if (!documents().empty()) platform::files::remove(documents());
}

// A number from the environment, clamped to [lo, hi]; `fallback` when unset or not a number.
inline double envNumber(const char* name, double fallback, double lo, double hi) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    double x = std::strtod(v, &end);
    if (end == v || *end != 0 || !(x == x)) {
        std::fprintf(stderr, "%s=\"%s\" is not a number; using %g\n", name, v, fallback);
        return fallback;
    }
    return std::clamp(x, lo, hi);
}

// Resident set size of this process in bytes (/proc/self/statm).
inline double residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    int n = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return n == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) : 0.0;
}

// Least-squares slope of y over x.
inline double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = std::min(x.size(), y.size());
    if (n < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = double(n) * sxx - sx * sx;
    return d == 0 ? 0 : (double(n) * sxy - sx * sy) / d;
}

// Tracks are decoded from their files, as the application does.
inline void installFileProviders() {
    MediaItem::setAudioProviderFactory([](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        auto provider = std::make_shared<ExtendedAudioFileProvider>();
        out = provider;
        return provider->openFile(path);
    });
}

// A mixer whose graph renders on the null backend in real time, cycles of `framesPerCycle`.
// *backend gets the backend of the (last) graph build.
inline MusicMixerPtr nullBackendMixer(std::shared_ptr<platform::NullAudioBackend>* backend, uint32_t framesPerCycle = 512,
                                      bool useSettings = false) {
    MusicMixer::Options o;
    o.useSettings = useSettings;
    o.backendFactory = [backend, framesPerCycle]() -> std::shared_ptr<platform::AudioBackend> {
        auto b = std::make_shared<platform::NullAudioBackend>(framesPerCycle);
        if (backend) *backend = b;
        return b;
    };
    MusicMixerPtr mixer = MusicMixer::create(std::move(o));
    mixer->initializeAudio();
    return mixer;
}

// Serves the main run loop (loads, play events, delegate calls) for `seconds` of real time,
// calling `each(elapsed)` about every `stepSec`.
template <class F>
void runFor(double seconds, double stepSec, F&& each) {
    auto& loop = platform::RunLoop::main();
    const uint64_t start = platform::hostTime();
    double next = 0;
    for (;;) {
        double t = platform::hostTimeToSeconds(int64_t(platform::hostTime() - start));
        if (t >= seconds) break;
        if (t >= next) {
            each(t);
            next += stepSec;
            if (next < t) next = t + stepSec;  // a late pass does not bunch the steps up
        }
        loop.runOnce(std::clamp(next - t, 0.001, stepSec));
    }
}

}  // namespace enginebench
