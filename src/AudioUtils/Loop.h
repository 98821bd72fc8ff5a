// Loop: the region a deck repeats.
//
// Changed on the main thread (the loop screens and the deck's loop operations). The render
// and read threads never read a Loop directly: after every change the Loop tells its deck
// (MixerChannelInfo::loopParametersChanged), which publishes a LoopSnapshot for them. `on` is
// atomic so the deck's onLoop answer needs no lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/foundation/Object.h"

class MixerChannelInfo;

// The loop values the deck's real-time paths use, copied out of a Loop.
struct LoopSnapshot {
    bool on = false;
    double startPos = -1.0, endPos = -1.0;   // track positions
    double startTime = 0.0, endTime = 0.0;   // seconds at the deck's tempo

    bool positionInLoop(double p) const { return startPos <= p && p < endPos; }
};

class Loop : public platform::Object {
public:
    // initForChannel: owner stored (not retained); no region, off.
    explicit Loop(MixerChannelInfo* channel);
    std::string className() const override { return "Loop"; }

    void updateToStartPosition(double startPos, double endPos, float beats);
    // Moves the end by seconds; false (nothing changed) when the end would not lie after the
    // start and inside the track.
    bool changeEndTime(double seconds);
    // Moves both ends by seconds, each only when it stays inside the track and the loop keeps a
    // positive length; true when at least one end moved.
    bool nudgeLoop(double seconds);
    void onTempoChanged(double newTempo);
    void setInPos();
    double tempInTime() const;
    bool valid() const;
    double duration() const { return endTime_ - startTime_; }
    bool positionInLoop(double p) const { return startPos_ <= p && p < endPos_; }

    bool on() const { return on_.load(std::memory_order_acquire); }
    void setOn(bool on);

    double startTime() const { return startTime_; }
    double endTime() const { return endTime_; }
    double tempo() const { return tempo_; }
    double startPos() const { return startPos_; }
    double endPos() const { return endPos_; }
    float beatsLength() const { return beatsLength_; }
    double tempInPos() const { return tempInPos_; }
    MixerChannelInfo* channel() const { return _channel; }

    LoopSnapshot snapshot() const;
    std::string toString() const;
    std::string description() const { return toString(); }

private:
    void changed();

    double startTime_ = 0.0, endTime_ = 0.0;  // seconds at the tempo below
    double tempo_ = 0.0;                      // percent
    std::atomic<bool> on_{false};
    double startPos_ = -1.0, endPos_ = -1.0;  // track positions
    float beatsLength_ = 0.0f;
    double tempInPos_ = 1.0;                  // pending in-point; 1.0 = none
    MixerChannelInfo* _channel;
};

using LoopPtr = std::shared_ptr<Loop>;
