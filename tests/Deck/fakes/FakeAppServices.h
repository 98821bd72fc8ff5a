// An AppServices stand-in for engine tests: owns a RecordingHeadphones (unconnected until a test
// connects it), answers the mixer it is given, counts the calls it gets.
// Install with AppServices::setAppDelegate(std::make_shared<FakeAppServices>()).
#pragma once

#include <atomic>

#include "AudioUtils/AppServices.h"
#include "tests/Deck/fakes/RecordingHeadphones.h"

class FakeAppServices : public AppServices {
public:
    FakeAppServices() = default;
    explicit FakeAppServices(MusicMixer* m) : mixer(m) {}

    Headphones& headphones() override {
        ++headphonesAsked;
        return fakeHeadphones;
    }
    bool isInBackground() const override { return inBackground; }
    void showRecordingOverflowNotification() override { ++overflowNotices; }
    void initializeMusicMixerAsync(bool async) override { ++mixerStartups; }
    MusicMixer* getMusicMixer() override { return mixer; }

    MusicMixer* mixer = nullptr;  // set before the engine's threads ask for it
    RecordingHeadphones fakeHeadphones;
    std::atomic<bool> inBackground{false};
    std::atomic<int> headphonesAsked{0};
    std::atomic<int> overflowNotices{0};
    std::atomic<int> mixerStartups{0};
};
