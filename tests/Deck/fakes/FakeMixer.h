// A MixerChannelContainer stand-in: records the channels' events and notifications, queues the
// work meant for the mixer's thread until the test runs it (runQueued), and plays and stops
// decks directly.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AudioUtils/Channel.h"
#include "AudioUtils/MixerChannelContainer.h"

class FakeMixer : public MixerChannelContainer {
public:
    Channel* getChannel(int number) override { return number >= 0 && number < 3 ? channels[number] : nullptr; }
    Channel* getOtherChannel(const Channel* c) override {
        if (c && c == channels[0]) return channels[1];
        if (c && c == channels[1]) return channels[0];
        return nullptr;
    }
    void onChannelEvent(Channel* channel, int code) override {
        {
            std::lock_guard<std::mutex> l(m_);
            events.push_back(code);
        }
        if (eventHook) eventHook(channel, code);
    }
    void sendNotificationOnMixerThread(platform::Notification n) override {
        std::lock_guard<std::mutex> l(m_);
        mixerNotifications.push_back(n.name);
    }
    void performOnMixerThread(std::function<void()> fn) override {
        std::lock_guard<std::mutex> l(m_);
        queued.push_back(std::move(fn));
    }
    void playPause(int number, bool play) override {
        if (Channel* c = getChannel(number)) c->play(play);
    }
    void resetHeadphoneBuffers() override { ++headphoneResets; }
    uint64_t StartupHostTime() const override { return startupHost; }
    double StartupDate() const override { return startupDate; }
    bool autoMixOn() const override { return autoMix; }

    // Runs the queued mixer-thread work on the caller's thread; answers how many ran.
    int runQueued() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> l(m_);
            now.swap(queued);
        }
        for (auto& f : now) f();
        return int(now.size());
    }
    std::vector<int> takeEvents() {
        std::lock_guard<std::mutex> l(m_);
        std::vector<int> e;
        e.swap(events);
        return e;
    }
    int count(const std::string& name) {
        std::lock_guard<std::mutex> l(m_);
        int n = 0;
        for (auto& x : mixerNotifications) n += x == name;
        return n;
    }

    Channel* channels[3] = {nullptr, nullptr, nullptr};
    std::vector<int> events;
    // Called after an event is noted, on the thread that told it (set before the deck runs).
    std::function<void(Channel*, int)> eventHook;
    std::vector<std::string> mixerNotifications;
    std::vector<std::function<void()>> queued;
    std::atomic<int> headphoneResets{0};
    uint64_t startupHost = 1'000'000'000;
    double startupDate = 800000000.0;
    bool autoMix = false;

private:
    std::mutex m_;
};
