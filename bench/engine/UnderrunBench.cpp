// Underruns: render cycles in which a playing deck met missing audio outside a seek (the deck's
// short-read counter), per minute of audio, with two decks playing MP3 tracks on the null backend
// in real time, each deck reading ahead on its own read thread:
// - SteadyPlay: both decks play on, at tempo 100 (stretching off) and at 106 % (stretching on).
// - Scratching: every 2 s one deck (A and B in turn) is scratched for 1.2 s, the scratch speed
//   swinging back and forth between -1.8 and +1.8 as a hand moves the record, set every 10 ms
//   from the main thread; then the deck plays on. Stretching off.
// - TempoDrag: stretching on; deck A's tempo moves in 0.2 % steps every 0.1 s between 96 and
//   104 % (a drag of the tempo fader up and down), deck B plays on at 103 %.
// Counted from 2 s after both decks started (the first fill after a load is not an underrun).
// Reported per deck and for both: short-read cycles per minute of audio, the missing audio in
// ms per minute, and how many cycles the render thread rendered against the real time elapsed.
//
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/engine/engine_underruns_bench.
// QV_UNDERRUN_SECONDS sets the counted seconds of each scenario (default 60, 5 .. 3600).
// Needs sox and ffmpeg.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "EngineBenchSupport.h"
#include "Library/MediaItem.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

using namespace enginebench;

namespace {

constexpr double kWarmUpSec = 2.0;
constexpr uint32_t kCycleFrames = 512;
double gSeconds = 60;
MediaItemPtr gTracks[2];

bool run(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Two MP3 tracks long enough for a whole scenario at the fastest tempo, with tonal and noisy
// content (so stretching has real work), made once.
bool makeTracks() {
    const int seconds = int(std::ceil(gSeconds * 1.1 + kWarmUpSec + 30));
    const char* synth[2] = {"sine 220-440 sine 331 pinknoise vol 0.3", "sine 110 square 165 brownnoise vol 0.3"};
    for (int i = 0; i < 2; ++i) {
        auto item = MediaItem::init();
        std::string name = i ? "deck-b" : "deck-a";
        item->setFileName(name);
        item->setFileType(std::string("mp3"));
        item->setTitle(name);
        platform::files::createDirectory(MediaItem::documentsPath(), true, 0700);
        const std::string wav = documents() + "/" + name + ".wav";
        if (!run("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) + " " + synth[i] +
                 " 2>/dev/null") ||
            !run("ffmpeg -v error -y -i '" + wav + "' -c:a libmp3lame -b:a 192k '" + item->filePath() + "'"))
            return false;
        platform::files::remove(wav);
        item->setDuration(double(seconds));
        gTracks[i] = item;
    }
    return true;
}

enum Scenario { kSteady = 0, kScratch = 1, kTempoDrag = 2 };

struct Counts {
    uint64_t cycles[2] = {0, 0};
    uint64_t frames[2] = {0, 0};
};

Counts countsOf(MusicMixer& mixer) {
    Counts c;
    for (int i = 0; i < 2; ++i) {
        c.cycles[i] = mixer.getChannel(i)->shortReadCycles();
        c.frames[i] = mixer.getChannel(i)->shortReadFrames();
    }
    return c;
}

// The tempo (percent) both decks start at.
void Underruns(benchmark::State& state, Scenario scenario, float tempo) {
    const bool stretching = scenario == kTempoDrag || tempo != 100.0f;
    if (!gTracks[0]) {
        state.SkipWithError("could not make the tracks (sox, ffmpeg)");
        return;
    }
    for (auto _ : state) {
        Channel::setTimeStretchDisabled(!stretching);
        std::shared_ptr<platform::NullAudioBackend> backend;
        MusicMixerPtr mixer = nullBackendMixer(&backend, kCycleFrames);
        Channel* deck[2] = {mixer->getChannel(0), mixer->getChannel(1)};
        for (int i = 0; i < 2; ++i) {
            deck[i]->loadTrack(gTracks[i]);
            if (tempo != 100.0f) deck[i]->changeTempo(tempo - 100.0f);
        }
        if (scenario == kTempoDrag) deck[1]->changeTempo(103.0f - deck[1]->tempo());
        mixer->setFaderPosition(0.5f);
        for (Channel* d : deck) d->play(true);
        runFor(kWarmUpSec, 0.1, [](double) {});

        const Counts before = countsOf(*mixer);
        double trackSecondsBefore[2];
        for (int i = 0; i < 2; ++i) trackSecondsBefore[i] = deck[i]->currentPacketFetchPosition() * deck[i]->ot_totalDuration();
        const uint64_t cyclesBefore = backend->cyclesRendered();
        const uint64_t t0 = platform::hostTime();
        float dragStep = 0.2f;
        double lastStep = -1;
        runFor(gSeconds, 0.01, [&](double t) {
            if (scenario == kScratch) {
                // Gesture k scratches deck k % 2 for 1.2 s of every 2 s: two swings forth and back.
                const int k = int(t / 2.0);
                const double in = t - 2.0 * k;
                Channel* d = deck[k % 2];
                if (in < 1.2)
                    d->setScratchSpeed(1.8 * std::sin(2.0 * M_PI * in / 0.6));
                else if (d->scratching().scratching())
                    d->stopScratching();
            } else if (scenario == kTempoDrag) {
                if (t - lastStep >= 0.1) {
                    lastStep = t;
                    if (deck[0]->tempo() + dragStep > 104.01f || deck[0]->tempo() + dragStep < 95.99f) dragStep = -dragStep;
                    deck[0]->changeTempo(dragStep);
                }
            }
        });
        const double elapsed = platform::hostTimeToSeconds(int64_t(platform::hostTime() - t0));
        const uint64_t cycles = backend->cyclesRendered() - cyclesBefore;
        const Counts after = countsOf(*mixer);
        for (Channel* d : deck) d->stopScratching();

        const double minutes = elapsed / 60.0;
        double allCycles = 0, allFrames = 0;
        for (int i = 0; i < 2; ++i) {
            const double c = double(after.cycles[i] - before.cycles[i]);
            const double f = double(after.frames[i] - before.frames[i]);
            allCycles += c;
            allFrames += f;
            const std::string p = i ? "B_" : "A_";
            state.counters[p + "underruns_per_min"] = c / minutes;
            state.counters[p + "missing_ms_per_min"] = f / 44.1 / minutes;
            // How far the deck got through its track: about the seconds times the tempo when it played on.
            state.counters[p + "track_s_played"] =
                deck[i]->currentPacketFetchPosition() * deck[i]->ot_totalDuration() - trackSecondsBefore[i];
        }
        // Two decks: two minutes of audio per minute.
        state.counters["underruns_per_audio_min"] = allCycles / (2.0 * minutes);
        state.counters["missing_ms_per_audio_min"] = allFrames / 44.1 / (2.0 * minutes);
        state.counters["underrun_cycles"] = allCycles;
        state.counters["seconds"] = elapsed;
        state.counters["rendered_vs_realtime"] = double(cycles) * kCycleFrames / 44100.0 / elapsed;
        state.counters["A_tempo_end"] = deck[0]->tempo();
        state.counters["B_tempo_end"] = deck[1]->tempo();

        mixer->stopMixer();
        mixer.reset();
        platform::RunLoop::main().runUntilIdle();
    }
    Channel::setTimeStretchDisabled(true);
}

void registerScenarios() {
    struct {
        const char* name;
        Scenario scenario;
        float tempo;
    } const table[] = {
        {"Underruns/SteadyPlay/tempo:100", kSteady, 100.0f},
        {"Underruns/SteadyPlay/tempo:106/stretching", kSteady, 106.0f},
        {"Underruns/Scratching/tempo:100", kScratch, 100.0f},
        {"Underruns/TempoDrag/stretching", kTempoDrag, 100.0f},
    };
    for (const auto& row : table)
        benchmark::RegisterBenchmark(row.name, Underruns, row.scenario, row.tempo)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    makeDocuments("engine-underruns-bench");
    gSeconds = envNumber("QV_UNDERRUN_SECONDS", 60, 5, 3600);
    installFileProviders();
    if (!makeTracks()) std::fprintf(stderr, "could not make the tracks (are sox and ffmpeg installed?)\n");
    registerScenarios();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& t : gTracks) t.reset();
    removeDocuments();
    return 0;
}
