// Headphones: what the engine needs of the remote-headphones link.
//
// The application makes one (reached through AppServices::headphones()); the remote-headphones
// subsystem supplies the real one. Threads: connectedToHeadphones and readAheadInterval may be
// asked from any thread (the remote-cue thread asks on every pass); sendAudio is called by the
// remote-cue thread and copies the block before it returns; sendResetAudioQueue from the
// mixer's threads. None of them is called from the render thread.
#pragma once

#include <cstdint>

class Headphones {
public:
    // Linear PCM, interleaved 16-bit; the only format sendAudio accepts.
    struct StreamFormat {
        double sampleRate = 44100.0;
        uint32_t channelsPerFrame = 2;
        uint32_t bitsPerChannel = 16;
        bool linearPCM = true;
    };

    virtual ~Headphones() = default;

    // True while an output connection to a receiving device exists.
    virtual bool connectedToHeadphones() const = 0;
    // Seconds by which the remote-cue feed reads ahead of playback.
    virtual double readAheadInterval() const { return 0.25; }
    // Queues a block of frames to be heard at startDate (seconds since the reference date). The
    // caller's buffer may be reused as soon as this returns.
    virtual void sendAudio(const short* samples, uint32_t frames, double startDate, const StreamFormat& format) = 0;
    // Asks the receiving device to empty its audio queue.
    virtual void sendResetAudioQueue() = 0;
    // Closes the output connection when there is one.
    virtual void disconnectFromRemoteHeadphones() = 0;
    // True while this device serves as the headphones of another (headphones mode holds a
    // connection). Main thread.
    virtual bool headphonesModeOn() const { return false; }
    // Ends the link at the application's end: closes the connection, leaves headphones mode and
    // releases the shared player. Main thread.
    virtual void terminate() { disconnectFromRemoteHeadphones(); }
};
