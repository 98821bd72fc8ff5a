// A headless iPad screen on virtual time for the mixer controls, a recorder of notifications, and
// an engine on the offline backend with two synthetic tracks loaded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/AudioChannelInfo.h"
#include "AudioUtils/MusicMixer.h"
#include "Mixer/MixerControlsRegistry.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Deck/fakes/FakeAppServices.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/support/TestSupport.h"

namespace controlstest {

// A channel the volume bar reads, with settable answers.
class FakeAudioChannel : public platform::Object, public AudioChannelInfo {
public:
    int audioChannelNumber() const override { return number; }
    std::string audioChannelTitle() const override { return "fake"; }
    float audioChannelVolume() const override { return volume; }
    double getCurrentLoudness() const override { return loudness; }
    int number = 0;
    float volume = 1.0f;
    double loudness = 0.0;
};

// Every post of the named notifications, as delivered.
class NotificationLog {
public:
    explicit NotificationLog(std::vector<std::string> names) {
        for (auto& name : names)
            platform::NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const platform::Notification& n) {
                std::lock_guard<std::mutex> l(mutex_);
                posts_.push_back(n);
            });
    }
    ~NotificationLog() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<platform::Notification> posts() const {
        std::lock_guard<std::mutex> l(mutex_);
        return posts_;
    }
    size_t count() const { return posts().size(); }
    platform::Notification last() const {
        auto p = posts();
        return p.empty() ? platform::Notification{} : p.back();
    }
    double lastReal(const std::string& key) const {
        auto n = last();
        const platform::Value* v = n.info(key);
        return v ? v->asReal().value_or(-999) : -999;
    }
    void clear() {
        std::lock_guard<std::mutex> l(mutex_);
        posts_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::Notification> posts_;
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<platform::VirtualClock>(5'000'000'000ull);
        platform::Clock::setShared(clock);
        platform::text::setDeterministicMetrics(true);
        platform::Application::shared().configure(platform::DeviceIdiom::Pad, 1);
        platform::Application::shared().setStatusBarHidden(true);
        window = std::make_shared<platform::Window>(platform::Application::shared().screenBounds());
        window->makeKeyAndVisible();
        registerMixerControlClasses();
    }
    void TearDown() override {
        platform::RunLoop::main().runUntilIdle();
        window.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
    }
    // Moves virtual time in small steps, serving the main run loop after each.
    void advance(double seconds, double step = 0.05) {
        for (double t = 0; t < seconds - 1e-9; t += step) {
            clock->advance(std::min(step, seconds - t));
            platform::RunLoop::main().runUntilIdle();
        }
    }
    void serve() { platform::RunLoop::main().runUntilIdle(); }
    // A drag from a to b in `steps` moves, all in window points.
    void drag(platform::Point a, platform::Point b, int steps = 4) {
        window->sendMouseDown(a);
        for (int i = 1; i <= steps; ++i)
            window->sendMouseMoved({a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps});
        window->sendMouseUp(b);
    }
    std::shared_ptr<platform::VirtualClock> clock;
    std::shared_ptr<platform::Window> window;
};

// The screen plus a running engine: two decks with 20-second synthetic tracks, the sample player,
// the offline backend pulled by the test, the mixer answered by the application services.
class EngineScreenTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        decktest::installProviderFactory();
        platform::AudioSession::shared().resetForTesting();
        MusicMixer::Options o = decktest::offlineMixerOptions(backend, decktest::inlineOptions());
        o.skipMediaItem = [this](int channel, int delta) { skips.push_back({channel, delta}); };
        mixer = MusicMixer::create(std::move(o));
        AppServices::setAppDelegate(std::make_shared<FakeAppServices>(mixer.get()));
        beforeStart();
        mixer->initializeAudio();
        ASSERT_TRUE(mixer->initialized());
        a = mixer->getChannel(0);
        b = mixer->getChannel(1);
        a->loadMediaItem(decktest::syntheticItem(int64_t(20.0 * 44100), "Track A"));
        b->loadMediaItem(decktest::syntheticItem(int64_t(20.0 * 44100), "Track B"));
    }
    void TearDown() override {
        if (mixer) mixer->stopMixer();
        platform::RunLoop::main().runUntilIdle();
        AppServices::setAppDelegate(nullptr);
        mixer.reset();
        ScreenTest::TearDown();
    }
    // Runs before the graph starts (a recorder installs its tap here).
    virtual void beforeStart() {}
    // Serves the main loop (real time) until pred holds; the mixer's work thread runs meanwhile.
    // (Main-loop passes that do not wait: under the virtual clock a waiting pass sleeps until woken.)
    bool waitFor(const std::function<bool()>& pred, double timeoutSec = 5.0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            platform::RunLoop::main().runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::shared_ptr<platform::OfflineAudioBackend> backend;
    MusicMixerPtr mixer;
    Channel* a = nullptr;
    Channel* b = nullptr;
    std::vector<std::pair<int, int>> skips;
};

}  // namespace controlstest
