// Shared pieces of the library tests: tracks, a notification recorder, a fake of the services the
// library asks of the mixer, the alerts and the analytics client.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Library/ConfirmChannelPlayingAlert.h"
#include "Library/LibraryServices.h"
#include "Library/MediaItem.h"
#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

namespace libtest {

struct TrackSpec {
    std::string title;
    std::string artist = "Someone";
    std::optional<double> duration;
    std::optional<float> bpm;
    uint32_t plays = 0;
    std::optional<double> lastPlayed;  // seconds since the reference date
    int likes = 0;
};

inline MediaItemPtr track(const TrackSpec& s) {
    auto m = MediaItem::init();
    m->setTitle(s.title);
    m->setArtist(s.artist);
    m->setFileName(m->fileHash());
    m->setFileType(std::string("mp3"));
    m->setDuration(s.duration);
    m->setBpm(s.bpm);
    m->setPlayCount(s.plays);
    if (s.lastPlayed) m->setDateLastPlayed(platform::Date{*s.lastPlayed});
    for (int i = 0; i < s.likes; ++i) m->onLikeEvent("device-" + std::to_string(i));
    return m;
}

inline MediaItemPtr track(const std::string& title, const std::string& artist = "Someone") {
    TrackSpec s;
    s.title = title;
    s.artist = artist;
    return track(s);
}

inline std::vector<std::string> titles(const std::vector<PlaylistItemPtr>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->mediaItem() ? i->mediaItem()->title() : "?");
    return out;
}

// Delivers everything queued for the main thread.
inline void drainMain() {
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().runUntilIdle();
}

// Records the notifications of the given names, in delivery order.
class Recorder {
public:
    explicit Recorder(std::vector<std::string> names) {
        for (const auto& n : names)
            platform::NotificationCenter::defaultCenter().addObserver(this, n, nullptr,
                                                                     [this](const platform::Notification& note) {
                                                                         EXPECT_TRUE(platform::RunLoop::isMainThread());
                                                                         got.push_back(note);
                                                                     });
    }
    ~Recorder() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& n : got) out.push_back(n.name);
        return out;
    }
    size_t count(const std::string& name) const {
        size_t c = 0;
        for (const auto& n : got) c += n.name == name;
        return c;
    }
    std::vector<platform::Notification> got;
};

// Services for tests that do not look at them: no deck audible, alerts and events dropped.
class QuietServices : public LibraryServices {
public:
    bool isChannelAudible(int) override { return false; }
    void presentAlert(const ConfirmChannelPlayingAlertPtr&) override {}
    void logEvent(const std::string&, const platform::Value&) override {}
};

class FakeLibraryServices : public LibraryServices {
public:
    bool audible[2] = {false, false};
    std::vector<ConfirmChannelPlayingAlertPtr> alerts;  // shown, not answered by the fake
    std::vector<std::pair<std::string, platform::Value>> events;
    mutable std::mutex mutex;

    bool isChannelAudible(int channel) override { return channel >= 0 && channel < 2 && audible[channel]; }
    void presentAlert(const ConfirmChannelPlayingAlertPtr& alert) override {
        std::lock_guard lock(mutex);
        alerts.push_back(alert);
    }
    // The library logs from the mixer thread too (auto-mix refills).
    void logEvent(const std::string& name, const platform::Value& parameters) override {
        std::lock_guard lock(mutex);
        events.emplace_back(name, parameters);
    }
    size_t eventCount(const std::string& name) const {
        std::lock_guard lock(mutex);
        size_t c = 0;
        for (const auto& e : events) c += e.first == name;
        return c;
    }
};

}  // namespace libtest
