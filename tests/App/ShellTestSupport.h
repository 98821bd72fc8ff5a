// A fresh application for the shell tests: a documents folder and a resources folder of its own
// (an Info.plist of the chosen edition; the built layouts), a headless window of the chosen device,
// the offline backend under the mixer (its start can be made to fail), start-up threads run inline
// unless a test says otherwise, and recorders for alerts and local notifications.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/QuorvaneAppDelegate.h"
#include "App/ShellScreens.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"
#include "platform/ui/LocalNotifications.h"
#include "platform/ui/Window.h"
#include "tests/App/StandInScreen.h"
#include "tests/support/TestSupport.h"

namespace shelltest {

// The offline backend, whose start fails while `failing` is set.
class SwitchableBackend : public platform::OfflineAudioBackend {
public:
    explicit SwitchableBackend(std::shared_ptr<std::atomic<bool>> failing) : failing_(std::move(failing)) {}
    platform::OSStatus start() override {
        if (failing_->load()) return platform::kAudioErrDevice;
        return OfflineAudioBackend::start();
    }

private:
    std::shared_ptr<std::atomic<bool>> failing_;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock);
        platform::text::setDeterministicMetrics(true);
        // A fresh pair of folders for every set-up (a table of cases sets up again per case).
        ++setUps;
        docs = dir.file("docs" + std::to_string(setUps));
        resources = dir.file("resources" + std::to_string(setUps));
        platform::files::createDirectory(docs, true, 0700);
        platform::files::createDirectory(resources, true, 0700);
        platform::paths::setDocumentsFolder(docs);
        platform::paths::setResourcesFolder(resources);
        platform::layout::addSearchFolder(std::string(QV_BINARY_DIR) + "/resources/layouts");
        setEdition(1);
        UserData::discardShared();
        Playlists::installInUserData();
        registerShellClasses();
        // The downloads list asks the web service; here a stand-in takes its place.
        savedScreens = shellScreens();
        shellScreens().downloads = [] {
            return makeStandInScreen("Downloads", "Tracks to download.", platform::Color::fromRGB24(0x24323C));
        };
        Utils::setAlertPresenter([this](const std::string& title, const std::string& message) {
            std::lock_guard lock(mutex);
            alerts.push_back(title + " / " + message);
        });
        platform::LocalNotifications::shared().setSink([this](const std::string& body) {
            std::lock_guard lock(mutex);
            notices.push_back(body);
        });
        platform::LocalNotifications::shared().cancelAll();
        setOnline(true);
    }

    void TearDown() override {
        platform::RunLoop::main().runUntilIdle();
        if (delegate) delegate->shutdownMixer();
        QuorvaneAppDelegate::install(nullptr);
        // The device state outlives the test: back in the foreground for the next one.
        platform::Application::shared().enterForeground();
        delegate.reset();
        window.reset();
        platform::LocalNotifications::shared().cancelAll();
        platform::RunLoop::main().runUntilIdle();
        platform::LocalNotifications::shared().setSink(nullptr);
        Utils::setAlertPresenter(nullptr);
        NetworkStatus::setFakeStatuses(std::nullopt);
        platform::layout::clearSearchFolders();
        UserData::discardShared();
        shellScreens() = savedScreens;
        platform::paths::setResourcesFolder(std::string(QV_BINARY_DIR) + "/resources");
        platform::Clock::setShared(nullptr);
    }

    // The edition's Info.plist: the application's own with another "ProductBrandID".
    void setEdition(int edition) {
        auto text = platform::files::readText(std::string(QV_SOURCE_DIR) + "/resources/Info.plist");
        ASSERT_TRUE(text);
        std::string plist = *text;
        size_t key = plist.find("<key>ProductBrandID</key>");
        ASSERT_NE(key, std::string::npos);
        size_t from = plist.find("<integer>", key) + 9, to = plist.find("</integer>", key);
        plist.replace(from, to - from, std::to_string(edition));
        ASSERT_TRUE(platform::files::writeAtomically(resources + "/Info.plist", std::string_view(plist)));
    }

    void setOnline(bool online) {
        NetworkStatuses s;
        s.internet = s.remoteHost = online ? 2 : 0;
        s.localWiFi = online ? 2 : 0;
        NetworkStatus::setFakeStatuses(s);
    }

    // A track in the library (its audio file does not exist: the decks stay empty).
    void addTrack(const std::string& title) {
        auto item = MediaItem::init();
        item->setTitle(title);
        item->setFileName(item->fileHash());
        item->setFileType(std::string("mp3"));
        ASSERT_TRUE(QuorvaneAppDelegate::playlists()->addMediaItem(item));
    }

    QuorvaneAppDelegate::Options options() {
        QuorvaneAppDelegate::Options o;
        auto failing = failGraph;
        auto count = graphBuilds;
        o.makeMixer = [failing, count] {
            MusicMixer::Options m;
            m.useSettings = false;
            m.backendFactory = [failing, count]() -> std::shared_ptr<platform::AudioBackend> {
                count->fetch_add(1);
                return std::make_shared<SwitchableBackend>(failing);
            };
            return MusicMixer::create(std::move(m));
        };
        o.detach = [](std::function<void()> fn) { fn(); };
        o.makeRecorderAndAutoMix = false;
        return o;
    }

    // Launches a new application on the device (the delegate replaces any earlier one).
    void launch(platform::DeviceIdiom idiom, QuorvaneAppDelegate::Options o) {
        if (delegate) delegate->shutdownMixer();
        platform::Application::shared().configure(idiom, 1);
        DeviceFacts facts = Utils::deviceFacts();
        facts.iPad = idiom == platform::DeviceIdiom::Pad;
        facts.screenWidthPt = facts.iPad ? 1024 : 320;
        facts.screenHeightPt = facts.iPad ? 768 : 480;
        Utils::setDeviceFacts(facts);
        delegate = QuorvaneAppDelegate::create(std::move(o));
        QuorvaneAppDelegate::install(delegate);
        window = std::make_shared<platform::Window>(platform::Application::shared().screenBounds());
        window->makeKeyAndVisible();
        delegate->didFinishLaunching(window);
        platform::RunLoop::main().runUntilIdle();
    }
    void launch(platform::DeviceIdiom idiom) { launch(idiom, options()); }

    // Moves virtual time in small steps, serving the main run loop after each.
    void advance(double seconds, double step = 0.05) {
        for (double t = 0; t < seconds - 1e-9; t += step) {
            clock->advance(std::min(step, seconds - t));
            platform::RunLoop::main().runUntilIdle();
        }
    }

    std::vector<std::string> takeAlerts() {
        platform::RunLoop::main().runUntilIdle();
        std::lock_guard lock(mutex);
        return std::exchange(alerts, {});
    }
    std::vector<std::string> takeNotices() {
        platform::RunLoop::main().runUntilIdle();
        std::lock_guard lock(mutex);
        return std::exchange(notices, {});
    }

    qvtest::TempDir dir;
    std::string docs, resources;
    int setUps = 0;
    ShellScreens savedScreens;
    std::shared_ptr<platform::VirtualClock> clock;
    std::shared_ptr<std::atomic<bool>> failGraph = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> graphBuilds = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<QuorvaneAppDelegate> delegate;
    std::shared_ptr<platform::Window> window;
    std::mutex mutex;
    std::vector<std::string> alerts, notices;
};

}  // namespace shelltest
