// The pro DJ screen following the engine ten times a second with both decks playing: what share
// of one core the main thread spends, and whether the engine's render cycles miss any more audio
// while the screen runs than while it does not.
//
// Both decks play two WAVE tracks on the null backend (a paced real-time render thread, each deck
// reading ahead on its own thread). Each scenario runs QV_PRODJ_SECONDS (default 20, 5 .. 600)
// of real time, serving the main run loop, where the mixer posts "updateMixerUI" every 0.1 s:
// - NoScreen: the main menu only (the baseline of missing audio).
// - TickOnly: the pro DJ screen on the window; its per-tick update runs, nothing is drawn.
// - TickAndDraw: as TickOnly, and after each tick the whole window is rendered off screen at
//   scale 1, as a frame of the desktop host would be.
// Counters: main_thread_core_share (main thread CPU time / real time), ticks (updates that ran),
// short_read_cycles and missing_ms (render cycles of either deck that met missing audio while
// playing, and the audio they lacked, both over the counted time).
//
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/mixerscreens/prodj_screen_bench.
// Needs sox.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "App/ProDJViewController.h"
#include "App/ShellScreens.h"
#include "App/iPadNavigationController.h"
#include "AudioUtils/AppServices.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/Headphones.h"
#include "EngineBenchSupport.h"
#include "Support/Utils.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using namespace enginebench;

namespace {

constexpr double kWarmUpSec = 2.0;
double gSeconds = 20;
MediaItemPtr gTracks[2];

bool run(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool makeTracks() {
    const int seconds = int(gSeconds * 3 + 3 * kWarmUpSec + 30);
    const char* synth[2] = {"sine 220-440 sine 331 pinknoise vol 0.3", "sine 110 square 165 brownnoise vol 0.3"};
    for (int i = 0; i < 2; ++i) {
        auto item = MediaItem::init();
        std::string name = i ? "deck-b" : "deck-a";
        item->setFileName(name);
        item->setFileType(std::string("wav"));
        item->setTitle(name);
        platform::files::createDirectory(MediaItem::documentsPath(), true, 0700);
        if (!run("sox -n -r 44100 -c 2 -b 16 '" + item->filePath() + "' synth " + std::to_string(seconds) + " " + synth[i] +
                 " 2>/dev/null"))
            return false;
        item->setDuration(double(seconds));
        gTracks[i] = item;
    }
    return true;
}

class NoHeadphones : public Headphones {
public:
    bool connectedToHeadphones() const override { return false; }
    void sendAudio(const short*, uint32_t, double, const StreamFormat&) override {}
    void sendResetAudioQueue() override {}
    void disconnectFromRemoteHeadphones() override {}
};

class BenchServices : public AppServices {
public:
    explicit BenchServices(MusicMixer* m) : mixer(m) {}
    Headphones& headphones() override { return headphones_; }
    MusicMixer* getMusicMixer() override { return mixer; }
    MusicMixer* mixer;

private:
    NoHeadphones headphones_;
};

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

uint64_t shortCycles(MusicMixer& m) { return m.getChannel(0)->shortReadCycles() + m.getChannel(1)->shortReadCycles(); }
uint64_t shortFrames(MusicMixer& m) { return m.getChannel(0)->shortReadFrames() + m.getChannel(1)->shortReadFrames(); }

enum Scenario { kNoScreen = 0, kTickOnly = 1, kTickAndDraw = 2 };

void BM_ProDJScreen(benchmark::State& state) {
    const auto scenario = Scenario(state.range(0));
    std::shared_ptr<platform::NullAudioBackend> backend;
    MusicMixerPtr mixer = nullBackendMixer(&backend);
    AppServices::setAppDelegate(std::make_shared<BenchServices>(mixer.get()));
    auto window = std::make_shared<platform::Window>(platform::Application::shared().screenBounds());
    window->makeKeyAndVisible();
    auto nav = std::make_shared<iPadNavigationController>();
    nav->setViewControllers({std::make_shared<platform::ViewController>()});
    window->setRootViewController(nav);
    std::shared_ptr<ProDJViewController> screen;
    if (scenario != kNoScreen) {
        screen = std::make_shared<ProDJViewController>();
        nav->pushViewController(screen, false);
    }
    auto context = platform::Context::createBitmapForSize(window->bounds().size, 1.0);
    auto& loop = platform::RunLoop::main();
    for (int d : {0, 1}) mixer->getChannel(d)->loadMediaItem(gTracks[d]);
    loop.runUntilIdle();
    for (int d : {0, 1}) mixer->getChannel(d)->play(true);
    runFor(kWarmUpSec, 0.1, [](double) {});

    for (auto _ : state) {
        uint64_t cycles0 = shortCycles(*mixer), frames0 = shortFrames(*mixer);
        uint64_t ticks0 = screen ? screen->deckRefreshCount[0] : 0;
        double cpu0 = threadCpuSeconds();
        uint64_t start = platform::hostTime();
        uint64_t lastDrawnTick = ticks0;
        runFor(gSeconds, 0.01, [&](double) {
            if (scenario == kTickAndDraw && screen->deckRefreshCount[0] != lastDrawnTick) {
                lastDrawnTick = screen->deckRefreshCount[0];
                window->renderInContext(*context);
            }
        });
        double wall = platform::hostTimeToSeconds(int64_t(platform::hostTime() - start));
        double cpu = threadCpuSeconds() - cpu0;
        state.SetIterationTime(wall);
        state.counters["main_thread_core_share"] = cpu / wall;
        state.counters["ticks"] = double(screen ? screen->deckRefreshCount[0] - ticks0 : 0);
        state.counters["short_read_cycles"] = double(shortCycles(*mixer) - cycles0);
        state.counters["missing_ms"] = double(shortFrames(*mixer) - frames0) * 1000.0 / 44100.0;
    }
    window->setRootViewController(nullptr);
    screen.reset();
    nav.reset();
    window.reset();
    mixer->stopMixer();
    loop.runUntilIdle();
    AppServices::setAppDelegate(nullptr);
}

}  // namespace

BENCHMARK(BM_ProDJScreen)
    ->ArgName("scenario")
    ->Arg(kNoScreen)
    ->Arg(kTickOnly)
    ->Arg(kTickAndDraw)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    gSeconds = envNumber("QV_PRODJ_SECONDS", 20, 5, 600);
    makeDocuments("prodj-bench");
    installFileProviders();
    platform::Application::shared().configure(platform::DeviceIdiom::Pad, 1);
    DeviceFacts facts = Utils::deviceFacts();
    facts.iPad = true;
    facts.screenScale = 1;
    facts.screenWidthPt = 1024;
    facts.screenHeightPt = 768;
    Utils::setDeviceFacts(facts);
    registerShellClasses();
    if (!makeTracks()) {
        std::fprintf(stderr, "prodj_screen_bench: sox could not make the tracks\n");
        removeDocuments();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeDocuments();
    return 0;
}
