// Costs of the mixer controls on every interface tick (0.1 s): the crossfader, three volume bars
// with their LED meters and two tempo faders following the engine, and drawing one frame of them
// at screen scale 2.
#include <benchmark/benchmark.h>

#include <cmath>

#include "AudioUtils/AudioChannelInfo.h"
#include "Mixer/ProDJCrossFader.h"
#include "Mixer/TempoControlTranslator.h"
#include "Mixer/VerticalFader.h"
#include "Mixer/VolumeBar.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using namespace platform;

namespace {

class MeterChannel : public Object, public AudioChannelInfo {
public:
    int audioChannelNumber() const override { return 0; }
    std::string audioChannelTitle() const override { return "bench"; }
    float audioChannelVolume() const override { return 0.8f; }
    double getCurrentLoudness() const override { return loudness; }
    double loudness = 0.5;
};

struct Controls {
    std::shared_ptr<Window> window;
    std::shared_ptr<ProDJCrossFader> fader;
    std::vector<std::shared_ptr<VolumeBar>> bars;
    std::vector<std::shared_ptr<VerticalFader>> tempo;
    MeterChannel channel;
    Controls() {
        Application::shared().configure(DeviceIdiom::Pad, 2);
        window = std::make_shared<Window>(Rect(0, 0, 1024, 768));
        window->makeKeyAndVisible();
        fader = CrossFader::create<ProDJCrossFader>(Rect(362, 650, 300, 50));
        window->addSubview(fader);
        for (int i = 0; i < 3; ++i) {
            bars.push_back(VolumeBarBase::create<VolumeBar>(Rect(440 + 60 * i, 300, 40, 200), &channel));
            window->addSubview(bars.back());
        }
        for (int i = 0; i < 2; ++i) {
            tempo.push_back(VerticalFader::create(Rect(20 + 920 * i, 300, 60, 174), std::make_shared<TempoControlTranslator>(8.0),
                                                  nullptr, 0.5));
            window->addSubview(tempo.back());
        }
    }
    // One interface tick with the level and crossfader moving.
    void tick(int n) {
        fader->setPosition(0.5 + 0.5 * std::sin(n * 0.1));
        channel.loudness = 0.05 + 0.5 * (1 + std::sin(n * 0.37));
        for (auto& b : bars) b->update();
        for (auto& t : tempo) t->refreshPosition();
    }
};

Controls& controls() {
    // Kept to the end of the process: the views go with it, not in the exit-time destructors.
    static Controls* c = new Controls;
    return *c;
}

void BM_InterfaceTick(benchmark::State& state) {
    auto& c = controls();
    int n = 0;
    for (auto _ : state) c.tick(n++);
}
BENCHMARK(BM_InterfaceTick)->Unit(benchmark::kMicrosecond);

void BM_FrameAtScale2(benchmark::State& state) {
    auto& c = controls();
    auto ctx = Context::createBitmap(1024, 768, 2);
    int n = 0;
    for (auto _ : state) {
        c.tick(n++);
        c.window->renderInContext(*ctx);
    }
}
BENCHMARK(BM_FrameAtScale2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    RunLoop::setMainThread();
    paths::setResourcesFolder(QV_BINARY_DIR "/resources");
    Image::setScreenScale(2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
