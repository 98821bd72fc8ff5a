// RemoteCueFeed: sends the faded-out deck's audio to the remote headphones, block by block, at
// the pace of the mix.
//
// Threads: the render thread hands frame counts to the mixer's single-producer ring and signals
// its descriptor; this feed's own thread (the remote-cue thread) waits on that descriptor, takes
// the counts and fetches the cued deck's frames (in blocks of at most 4096) into one of 16 fixed
// buffers, then passes them to the link. start() and stop() are called from the main thread.
// processFrames() is public for tests, which call it on their own thread instead of start().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "AudioUtils/Headphones.h"

class MusicMixer;

class RemoteCueFeed {
public:
    static constexpr uint32_t kBlockFrames = 4096;
    static constexpr size_t kBufferCount = 16;

    // link: the headphones link to use; default the application delegate's.
    explicit RemoteCueFeed(std::shared_ptr<MusicMixer> mixer, std::function<Headphones*()> link = {});
    ~RemoteCueFeed();
    RemoteCueFeed(const RemoteCueFeed&) = delete;
    RemoteCueFeed& operator=(const RemoteCueFeed&) = delete;

    void start();
    void stop();

    // The remote-cue thread: one handed-over count.
    void processFrames(uint32_t frames);

private:
    void threadProc();

    std::weak_ptr<MusicMixer> mixer_;
    std::function<Headphones*()> link_;
    std::vector<short> buffers_;  // kBufferCount blocks of kBlockFrames stereo frames
    size_t nextBuffer_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
