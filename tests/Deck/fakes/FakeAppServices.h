// An AppServices stand-in for engine tests: owns a RecordingHeadphones, counts the calls it gets.
// Install with AppServices::setAppDelegate(std::make_shared<FakeAppServices>()).
#pragma once

#include <atomic>

#include "AudioUtils/AppServices.h"
#include "tests/Deck/fakes/RecordingHeadphones.h"

class FakeAppServices : public AppServices {
public:
    Headphones& headphones() override {
        ++headphonesAsked;
        return fakeHeadphones;
    }
    bool isInBackground() const override { return inBackground; }
    void showRecordingOverflowNotification() override { ++overflowNotices; }
    void initializeMusicMixerAsync(bool async) override { ++mixerStartups; }

    RecordingHeadphones fakeHeadphones;
    std::atomic<bool> inBackground{false};
    std::atomic<int> headphonesAsked{0};
    std::atomic<int> overflowNotices{0};
    std::atomic<int> mixerStartups{0};
};
