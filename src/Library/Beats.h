// Beats: the beat grid of a track, read from the track's ".html" beats file.
//
// Threads: a grid is built once, on whichever thread first asks the track for it
// (MediaItem::getBeats), and never changes afterwards, so lookups may run on any thread.
//
// The beats file is UTF-8 text in which every unsigned decimal number ("[0-9]*\.?[0-9]+", full
// stop as the decimal mark whatever the locale) is a value; values go in groups of three: beat
// number, start time and end time in seconds. Everything else (markup, signs) is ignored. A group
// numbered above 4 is dropped.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Library/Beat.h"
#include "platform/foundation/Object.h"

class MediaItem;

class Beats : public platform::Object {
public:
    // A beats file larger than this is refused (treated as unreadable).
    static constexpr size_t maxBeatsFileBytes = 4u * 1024u * 1024u;

    Beats() = default;
    // Takes the item's first common beat and, when it has a beats file, parses it.
    static std::shared_ptr<Beats> initWithMediaItem(const MediaItem& item);
    std::string className() const override { return "Beats"; }

    // The beats of the file at path, timed against the item's duration; none when the file
    // cannot be read or is larger than maxBeatsFileBytes. A duration of 0 (or less, or not a
    // number) gives an empty grid rather than beats at infinite positions.
    static std::optional<std::vector<BeatPtr>> parseBeatsFile(const std::string& path, const MediaItem& forMediaItem);
    static std::optional<std::vector<BeatPtr>> parseBeatsFile(const std::string& path, double totalDurationSec);
    // The same over text already read.
    static std::vector<BeatPtr> parseBeatsText(std::string_view text, double totalDurationSec);
    // A grid over the given beats (in file order) and first common beat; for callers that have
    // the beats already.
    static std::shared_ptr<Beats> withBeats(std::optional<std::vector<BeatPtr>> values,
                                            std::optional<int> firstCommonBeat);

    // The grid laid again at `bpm` beats per minute from this grid's first beat, up to the end of a
    // track of totalDurationSec, its beats numbered on in bars of four from firstNumber (the
    // first beat's number when none is given); the first common beat is the new beat nearest to
    // the old one. This very grid when it already beats at that tempo (within the rounding of a
    // detected tempo to a whole or half BPM), when bpm is not a tempo, or when it has fewer than
    // two beats.
    static constexpr double kTempoAgreementBpm = 0.75;
    std::shared_ptr<Beats> laidAtTempo(double bpm, double totalDurationSec, std::optional<int> firstNumber = std::nullopt);
    // The grid's own tempo: its beats' mean period; 0 with fewer than two beats.
    double tempoBpm() const;

    // The beat holding track position p: the one starting at p, else the one before p; the first
    // beat for positions before the grid, the last beat after it; none for an empty grid.
    BeatPtr getBeatAtPosition(double p) const;
    BeatPtr getBarAtPosition(double p) const;
    BeatPtr getBeatAtIndex(int i) const;
    // From index i backwards (getBeatBar) or forwards (getNextBar), the first beat numbered 1.
    BeatPtr getBeatBar(int i) const;
    BeatPtr getNextBar(int i) const;
    BeatPtr getFirstCommonBar() const;
    bool useFirstCommonBeatForAutoMixing() const;
    void shiftBeats(int d);

    // The beats in file order; none when the file could not be read.
    const std::optional<std::vector<BeatPtr>>& arrValues() const { return arrValues_; }
    void setArrValues(std::optional<std::vector<BeatPtr>> values);
    std::optional<int> _firstCommonBeat() const { return firstCommonBeat_; }
    void set_firstCommonBeat(std::optional<int> index) { firstCommonBeat_ = index; }

private:
    size_t count() const { return arrValues_ ? arrValues_->size() : 0; }

    std::optional<std::vector<BeatPtr>> arrValues_;
    std::optional<int> firstCommonBeat_;           // index into arrValues_
    std::multimap<double, BeatPtr> _beatsMap;      // start position -> beat, ascending
};

using BeatsPtr = std::shared_ptr<Beats>;
