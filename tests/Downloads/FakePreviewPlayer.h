// A preview player for the tests: opens every file whose name the test did not mark as broken,
// and plays until the test ends it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Networking/AudioStream.h"

namespace dltest {

struct PlayerLog {
    std::vector<std::string> opened;  // paths, in order
    int plays = 0;
    int stops = 0;
    PreviewPlayer* current = nullptr;
};

class FakePreviewPlayer : public PreviewPlayer {
public:
    explicit FakePreviewPlayer(std::shared_ptr<PlayerLog> log) : log_(std::move(log)) { log_->current = this; }
    ~FakePreviewPlayer() override {
        if (log_->current == this) log_->current = nullptr;
    }
    bool open(const std::string& path) override {
        log_->opened.push_back(path);
        return true;
    }
    void play() override {
        ++log_->plays;
        playing_ = true;
    }
    void stop() override {
        ++log_->stops;
        playing_ = false;
    }
    bool isPlaying() const override { return playing_; }
    double currentTime() const override { return 0; }
    double duration() const override { return 30; }

private:
    std::shared_ptr<PlayerLog> log_;
    bool playing_ = false;
};

// Installs the fake for every stream while it lives.
class FakePlayers {
public:
    FakePlayers() {
        auto log = log_;
        AudioStream::setPlayerFactory([log] { return std::make_unique<FakePreviewPlayer>(log); });
    }
    ~FakePlayers() { AudioStream::setPlayerFactory(nullptr); }
    PlayerLog& log() { return *log_; }

private:
    std::shared_ptr<PlayerLog> log_ = std::make_shared<PlayerLog>();
};

}  // namespace dltest
