// Stand-ins for the deck views' tests: a deck whose answers the test sets, and a mixer that keeps
// every notification handed to it instead of posting it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioUtils/Loop.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "AudioUtils/MixerChannelInfo.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"

namespace deckviews {

// Lets a deck view run with no engine behind it. The view reads its deck through FakeDeck, whose
// answers come straight from public fields, and reaches the mixer through the pointer that deck
// holds. A test sets the fields, drives the view, then drains the recorded notifications and reads
// their payloads with real() and flag().
class RecordingMixer : public MixerChannelContainer {
public:
    Channel* getChannel(int) override { return nullptr; }
    Channel* getOtherChannel(const Channel*) override { return nullptr; }
    void onChannelEvent(Channel*, int) override {}
    void sendNotificationOnMixerThread(platform::Notification n) override {
        std::lock_guard<std::mutex> l(m_);
        sent.push_back(std::move(n));
    }
    // Runs fn at once on the caller's thread and without holding m_, so fn may itself send a
    // notification without deadlock.
    void performOnMixerThread(std::function<void()> fn) override { fn(); }
    void playPause(int, bool) override {}
    void resetHeadphoneBuffers() override {}
    uint64_t StartupHostTime() const override { return 0; }
    double StartupDate() const override { return 0; }

    std::vector<platform::Notification> take() {
        std::lock_guard<std::mutex> l(m_);
        std::vector<platform::Notification> out;
        // The swap empties the list under the lock, so each call returns only what was sent since
        // the last one.
        out.swap(sent);
        return out;
    }
    // Filters the result of take(), so notifications with other names are discarded too and a
    // later call can't find them.
    std::vector<platform::Notification> named(const std::string& name) {
        std::vector<platform::Notification> out;
        for (auto& n : take())
            if (n.name == name) out.push_back(n);
        return out;
    }

private:
    std::mutex m_;
    std::vector<platform::Notification> sent;
};

class FakeDeck : public platform::Object, public MixerChannelInfo {
public:
    int number() const override { return deckNumber; }
    bool isPlaying() const override { return playing; }
    float tempo() const override { return tempoPercent; }
    double ot_totalDuration() const override { return item ? item->duration() : 0.0; }
    // Tempo is a percentage: 300 s at 200 gives 300 / 2.0 = 150 s.
    double mt_totalDuration() const override { return ot_totalDuration() / (double(tempoPercent) / 100.0); }
    double getPlaybackPositionPercent() override { return position; }
    // A negative displayPosition means "follow position"; 0 counts as set and wins.
    double playbackDisplayPosition() override { return displayPosition >= 0 ? displayPosition : position; }
    std::shared_ptr<MediaItem> mediaItem() const override { return item; }
    std::shared_ptr<Loop> existingLoop() const override { return loop; }
    MixerChannelContainer* mixerInfo() const override { return mixer; }

    int deckNumber = 0;
    bool playing = false;
    float tempoPercent = 100.0f;
    double position = 0.0;
    double displayPosition = -1.0;
    MediaItemPtr item;
    LoopPtr loop;
    // Not owned: the mixer must outlive its use through this deck.
    MixerChannelContainer* mixer = nullptr;
};

inline MediaItemPtr track(const std::string& name, double seconds) {
    platform::files::createDirectory(MediaItem::documentsPath(), true, 0700);
    auto item = MediaItem::init();
    item->setFileName(name);
    item->setDuration(seconds);
    return item;
}

// A missing key or a value with no real form gives -12345.0, so it can't pass for a genuine 0.
inline double real(const platform::Notification& n, const char* key) {
    const platform::Value* v = n.info(key);
    return v ? v->asReal().value_or(-12345.0) : -12345.0;
}
// A missing key reads as false, just like a stored false.
inline bool flag(const platform::Notification& n, const char* key) {
    const platform::Value* v = n.info(key);
    return v && v->boolOr(false);
}

}  // namespace deckviews
