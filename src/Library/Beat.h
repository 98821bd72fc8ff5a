// Beat: one beat of a track's beat grid, linked to its neighbours in file order.
//
// A grid (Beats) owns all of its beats; the links between neighbours are weak so that the grid
// can be freed as a whole. A grid never changes after it is built, so its beats may be read from
// any thread once the grid has been handed out.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"

class Beat;
using BeatPtr = std::shared_ptr<Beat>;

class Beat : public platform::Object {
public:
    // Stores times, positions (time / total duration) and the number; no neighbours.
    Beat(double startTimeSec, double endTimeSec, double totalDurationSec, int beatNumber);
    std::string className() const override { return "Beat"; }

    // A new beat; with a previous beat, the two are linked to each other.
    static BeatPtr beatWithStartTime(double startTimeSec, double endTimeSec, double totalDurationSec,
                                     int bNumber, const BeatPtr& previousBeat);

    double startTime() const { return startTime_; }        // seconds at the track's own speed
    double endTime() const { return endTime_; }            // seconds
    double startPosition() const { return startPos_; }     // track position 0..1
    double endPosition() const { return endPos_; }         // track position 0..1
    int beatNumber() const { return beatNumber_; }         // 1 = first beat of a bar; 0..4
    BeatPtr nextBeat() const { return _next.lock(); }
    BeatPtr previousBeat() const { return _prev.lock(); }
    double duration() const { return endTime_ - startTime_; }  // seconds

    // This beat or the first following one numbered 1; none when there is none.
    BeatPtr getNextBar();
    // This beat or the nearest preceding one numbered 1; none when there is none.
    BeatPtr getBeatBar();
    // The beat n places later (n > 0) or earlier (n < 0), stopping at the ends of the grid.
    BeatPtr getBeatAtOffset(int n);
    // d = 1 steps the number 0 -> 1 -> 2 -> 3 -> 4 -> 0, d = -1 backwards; anything else, or a
    // number outside 0..4, changes nothing.
    void shiftBeatNumber(int d);

    // "Beat %u at [%@, %@), position [%g, %g)" with the times as clock texts of 3 decimals.
    std::string description() const;

private:
    BeatPtr self() { return std::static_pointer_cast<Beat>(shared_from_this()); }

    double startPos_;    // track position
    double endPos_;      // track position
    double startTime_;   // seconds
    double endTime_;     // seconds
    int beatNumber_;
    std::weak_ptr<Beat> _prev;
    std::weak_ptr<Beat> _next;
};
