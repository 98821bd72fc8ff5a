/*
 * Reads a track's beat grid from text and answers questions about it by position, by index and by
 * bar. The numbers found in the text are taken in threes, each group becoming a beat linked to the
 * one before. setArrValues then stores the list and builds a map keyed by start position: index
 * lookups use the list, position lookups the map. laidAtTempo leaves the grid as it is and lays a
 * new one when the wanted tempo differs enough.
 */
#include "Library/Beats.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Finds the next number of the form [0-9]*\.?[0-9]+ at or after pos, leftmost and greedy as a
// regular-expression search would; answers false when there is none.
bool nextNumber(std::string_view text, size_t& pos, std::string_view& match) {
    const size_t n = text.size();
    while (pos < n) {
        size_t i = pos;
        if (isDigit(text[i])) {
            size_t j = i;
            while (j < n && isDigit(text[j])) ++j;
            // A dot belongs to the number only when a digit follows it. "12.5.7" gives 12.5 and
            // then .7, while "3." gives 3.
            if (j + 1 < n && text[j] == '.' && isDigit(text[j + 1])) {
                size_t k = j + 1;
                while (k < n && isDigit(text[k])) ++k;
                j = k;
            }
            match = text.substr(i, j - i);
            pos = j;
            return true;
        }
        if (text[i] == '.' && i + 1 < n && isDigit(text[i + 1])) {
            size_t k = i + 1;
            while (k < n && isDigit(text[k])) ++k;
            match = text.substr(i, k - i);
            pos = k;
            return true;
        }
        // Any other character, a sign or an exponent letter included, merely separates numbers.
        ++pos;
    }
    return false;
}

// The full stop is the decimal mark whatever the user's locale: these files come from the web
// service, not from the user.
double numberValue(std::string_view s) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc()) return 0;  // cannot happen for the matched form, but never garbage
    return v;
}

}  // namespace

std::shared_ptr<Beats> Beats::initWithMediaItem(const MediaItem& item) {
    auto beats = std::make_shared<Beats>();
    beats->firstCommonBeat_ = item.firstCommonBeat();
    if (item.hasBeatsFile()) beats->setArrValues(parseBeatsFile(item.getBeatsFilePath(), item));
    return beats;
}

std::shared_ptr<Beats> Beats::withBeats(std::optional<std::vector<BeatPtr>> values, std::optional<int> firstCommonBeat) {
    auto beats = std::make_shared<Beats>();
    beats->firstCommonBeat_ = firstCommonBeat;
    beats->setArrValues(std::move(values));
    return beats;
}

// Both containers are replaced here together, so the map never keeps beats of an earlier list.
// Without a list the map stays empty and position lookups find nothing.
void Beats::setArrValues(std::optional<std::vector<BeatPtr>> values) {
    arrValues_ = std::move(values);
    _beatsMap.clear();
    if (!arrValues_) return;
    // multimap insertion puts a beat after any others with an equal key, keeping file order.
    for (const auto& beat : *arrValues_) _beatsMap.emplace(beat->startPosition(), beat);
}

std::optional<std::vector<BeatPtr>> Beats::parseBeatsFile(const std::string& path, const MediaItem& forMediaItem) {
    return parseBeatsFile(path, forMediaItem.duration());
}

std::optional<std::vector<BeatPtr>> Beats::parseBeatsFile(const std::string& path, double totalDurationSec) {
    if (path.empty()) return std::nullopt;
    auto bytes = platform::files::readBounded(path, maxBeatsFileBytes);
    if (!bytes) return std::nullopt;
    return parseBeatsText(std::string(bytes->begin(), bytes->end()), totalDurationSec);
}

std::vector<BeatPtr> Beats::parseBeatsText(std::string_view text, double totalDurationSec) {
    std::vector<BeatPtr> result;
    // Written as a negated comparison so that NaN is refused as well. The result is then an empty
    // list, whereas parseBeatsFile answers none for a file it could not read.
    if (!(totalDurationSec > 0) || !std::isfinite(totalDurationSec)) return result;
    double values[3];
    int k = 0;
    BeatPtr previous;
    size_t pos = 0;
    std::string_view match;
    // The order in a group is number, start, end. One or two numbers left over at the end of the
    // text make no beat.
    while (nextNumber(text, pos, match)) {
        values[k++] = numberValue(match);
        if (k < 3) continue;
        k = 0;
        // The fraction is cut off below, so 4.7 still counts as 4. A dropped group leaves previous
        // untouched, and the beats on either side of it are linked to each other.
        if (values[0] >= 5) continue;  // a number above 4 (integer part): the group is dropped
        int number = int(values[0]);
        // Times are rounded to float precision before they are stored as double: 0.1 becomes about
        // 0.1000000015.
        double start = double(float(values[1]));
        double end = double(float(values[2]));
        BeatPtr beat = Beat::beatWithStartTime(start, end, totalDurationSec, number, previous);
        result.push_back(beat);
        previous = std::move(beat);
    }
    return result;
}

BeatPtr Beats::getBeatAtPosition(double p) const {
    if (_beatsMap.empty()) return nullptr;
    // With beats starting at 0.1, 0.2 and 0.3, position 0.25 finds 0.3 here and steps back to 0.2.
    // Before the first start the answer is the first beat, and past the last start it is the last
    // beat.
    auto it = _beatsMap.lower_bound(p);
    if (it == _beatsMap.end()) return std::prev(it)->second;
    // Among beats with equal starts, an exact hit gives the first in file order, while stepping
    // back from a later position gives the last.
    if (it->first == p) return it->second;
    if (it == _beatsMap.begin()) return it->second;
    return std::prev(it)->second;
}

BeatPtr Beats::getBarAtPosition(double p) const {
    BeatPtr beat = getBeatAtPosition(p);
    return beat ? beat->getBeatBar() : nullptr;
}

BeatPtr Beats::getBeatAtIndex(int i) const {
    if (i < 0 || size_t(i) >= count()) return nullptr;
    return (*arrValues_)[size_t(i)];
}

BeatPtr Beats::getBeatBar(int i) const {
    // Rejects a negative index or one past the end, so the walk below stays inside the list.
    if (!getBeatAtIndex(i)) return nullptr;
    for (int j = i; j >= 0; --j)
        if ((*arrValues_)[size_t(j)]->beatNumber() == 1) return (*arrValues_)[size_t(j)];
    return nullptr;
}

BeatPtr Beats::getNextBar(int i) const {
    if (!getBeatAtIndex(i)) return nullptr;
    for (size_t j = size_t(i); j < count(); ++j)
        if ((*arrValues_)[j]->beatNumber() == 1) return (*arrValues_)[j];
    return nullptr;
}

BeatPtr Beats::getFirstCommonBar() const {
    if (!firstCommonBeat_) return nullptr;
    // The bar that contains the beat is preferred. With numbers 3, 4, 1, 2 and index 1 there is no
    // 1 at or before it, so the bar at index 2 is taken.
    BeatPtr bar = getBeatBar(*firstCommonBeat_);
    return bar ? bar : getNextBar(*firstCommonBeat_);
}

bool Beats::useFirstCommonBeatForAutoMixing() const {
    if (!firstCommonBeat_ || count() == 0) return false;
    // True when the beat lies in the first half of the grid by count: index 40 of 100 qualifies,
    // index 50 does not.
    return float(*firstCommonBeat_) / float(count()) < 0.5f;
}

void Beats::shiftBeats(int d) {
    if (!arrValues_) return;
    // Only the numbers change. The map is keyed by position and needs no rebuilding, but the bar
    // lookups give other beats afterwards.
    for (auto& beat : *arrValues_) beat->shiftBeatNumber(d);
}

double Beats::tempoBpm() const {
    if (count() < 2) return 0.0;
    const auto& v = *arrValues_;
    // From first start to last there is one interval fewer than beats: 5 beats over 2 seconds give
    // 60 * 4 / 2 = 120.
    const double span = v.back()->startTime() - v.front()->startTime();
    return span > 0 ? 60.0 * double(v.size() - 1) / span : 0.0;
}

std::shared_ptr<Beats> Beats::laidAtTempo(double bpm, double totalDurationSec, std::optional<int> firstNumber) {
    auto self = std::static_pointer_cast<Beats>(shared_from_this());
    const double own = tempoBpm();
    // The caller gets this same object back, not a copy, when either tempo or the duration is
    // unusable or the tempos already agree.
    if (!(bpm > 0) || !std::isfinite(bpm) || own <= 0 || !(totalDurationSec > 0) ||
        std::fabs(own - bpm) <= kTempoAgreementBpm)
        return self;
    const auto& v = *arrValues_;
    const double period = 60.0 / bpm;
    const double first = v.front()->startTime();
    int number = firstNumber.value_or(v.front()->beatNumber());
    std::vector<BeatPtr> laid;
    BeatPtr previous;
    // At 120 bpm from 0.2 s the starts are 0.2, 0.7, 1.2 and so on. After the third beat the body
    // sets t to 1.2 and the loop's own step makes it 1.7. In a track of 2 s that beat ends at 2.0,
    // not 2.2.
    for (double t = first; t < totalDurationSec; t += period) {
        BeatPtr beat = Beat::beatWithStartTime(t, std::min(t + period, totalDurationSec), totalDurationSec, number, previous);
        laid.push_back(beat);
        previous = std::move(beat);
        // Numbered beats go on in bars of four; a grid without numbers stays without.
        if (number >= 1 && number <= 4) number = number % 4 + 1;
        // The next start counted from the first beat, so that rounding does not add up.
        t = first + double(laid.size() - 1) * period;
    }
    std::optional<int> common;
    // An index outside the old grid is not carried over.
    if (firstCommonBeat_ && *firstCommonBeat_ >= 0 && size_t(*firstCommonBeat_) < v.size() && !laid.empty()) {
        const double at = v[size_t(*firstCommonBeat_)]->startTime();
        // The old index means nothing in the new grid, so the beat is found again by time. At 10.3
        // s, with the first beat at 0.3 and a period of 0.5, it becomes 20, or the last beat if
        // the new grid is shorter.
        common = std::clamp(int(std::lround((at - first) / period)), 0, int(laid.size()) - 1);
    }
    return withBeats(std::move(laid), common);
}
