// RemoteCueStarter: keeps the mixer's remote-cue feed running exactly while the remote-headphones
// link holds a connection.
//
// The link announces every change of its connection with "headphoneStatusUpdated" on the main
// thread; on each one (and once when made) the starter reads connectedToHeadphones() and starts the
// feed on a connect, stops it (joining its thread) on a disconnect. Main thread only; the feed is
// stopped when the starter goes.
#pragma once

#include <functional>
#include <memory>

#include "AudioUtils/Headphones.h"

class MusicMixer;
class RemoteCueFeed;

class RemoteCueStarter {
public:
    static constexpr const char* kHeadphoneStatusUpdated = "headphoneStatusUpdated";

    // link: the headphones link to follow; default the application delegate's.
    explicit RemoteCueStarter(std::shared_ptr<MusicMixer> mixer, std::function<Headphones*()> link = {});
    ~RemoteCueStarter();
    RemoteCueStarter(const RemoteCueStarter&) = delete;
    RemoteCueStarter& operator=(const RemoteCueStarter&) = delete;

    // Starts or stops the feed to match the link's connection now.
    void update();
    bool feedRunning() const { return feed_ != nullptr; }

private:
    std::shared_ptr<MusicMixer> mixer_;
    std::function<Headphones*()> link_;
    std::unique_ptr<RemoteCueFeed> feed_;
};
