// MediaItem: the dictionary form, one per track inside the library file "playlists.bin".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StoredKeys.h"

using platform::Date;
using platform::Value;

namespace {

// The keys a record's dictionary form holds.
enum Key {
    kTitle, kArtist, kFileName, kFileSuffix, kDateCreated, kFileHash, kContentHash, kFileSize,
    kFileInResourceBundle, kHasLoudnessImage, kHasSpectralImage, kCoverImageUrl, kSquareCoverImageUrl,
    kHasBeatsFile, kDuration, kBpm, kBpm1, kFirstCommonBeat, kPlayCount, kPromo, kBuyUrl, kInCuePoint,
    kOutCuePoint, kDateLastPlayed, kUserCuePointPosition, kShared, kUserId, kUserName, kKeyCount
};
constexpr const char* kKeyNames[kKeyCount] = {
    "title", "artist", "fileName", "fileSuffix", "dateCreated", "fileHash", "contentHash", "fileSize",
    "fileInResourceBundle", "hasLoudnessImage", "hasSpectralImage", "coverImageUrl", "squareCoverImageUrl",
    "hasBeatsFile", "duration", "bpm", "bpm1", "firstCommonBeat", "playCount", "promo", "buyUrl", "inCuePoint",
    "outCuePoint", "dateLastPlayed", "userCuePointPosition", "shared", "userId", "userName"};

static_assert(kKeyCount == int(MediaItem::RecordFields::kCount), "a record's fields are its dictionary's keys");

// The keys in the texts' order, with their fields.
const std::vector<std::pair<std::string_view, Key>>& sortedKeys() {
    static const std::vector<std::pair<std::string_view, Key>> sorted = [] {
        std::vector<std::pair<std::string_view, Key>> keys;
        for (int k = 0; k < kKeyCount; ++k) keys.emplace_back(kKeyNames[k], Key(k));
        std::sort(keys.begin(), keys.end());
        return keys;
    }();
    return sorted;
}

// A record's fields found in one walk over its dictionary beside the keys in the dictionary's
// order (a search per field made reading a large library slow); a key it lacks is null.
struct Fields {
    const Value* at[kKeyCount] = {};
    explicit Fields(const MediaItem::RecordFields& record) {
        for (int k = 0; k < kKeyCount; ++k) at[k] = record.at(size_t(k));
    }
    explicit Fields(const Value& dict) {
        const auto& sorted = sortedKeys();
        const Value::Dict* d = dict.asDict();
        if (!d) return;
        auto entry = d->begin();
        auto key = sorted.begin();
        while (entry != d->end() && key != sorted.end()) {
            int order = std::string_view(entry->first).compare(key->first);
            if (order < 0) {
                ++entry;
            } else if (order > 0) {
                ++key;
            } else {
                at[key->second] = &entry->second;
                ++entry;
                ++key;
            }
        }
    }
    const Value* operator[](Key k) const { return at[k]; }
};

using platform::storedkeys::Kind;
constexpr Kind Text = Kind::Text, Number = Kind::Number, Flag = Kind::Flag, When = Kind::Date;
// Each key's kind, in the order of Key.
constexpr Kind kKinds[kKeyCount] = {
    Text, Text, Text, Text, When, Text, Text, Number,    // title .. fileSize
    Flag, Flag, Flag, Text, Text,                        // fileInResourceBundle .. squareCoverImageUrl
    Flag, Number, Number, Number, Number, Number, Flag,  // hasBeatsFile .. promo
    Text, Number, Number, When, Number, Flag, Text, Text // buyUrl .. userName
};

// Why a field's value cannot be taken as it stands: of another kind, or a number the field cannot
// hold (it would be written back as something else: a tempo of -1e300 as minus infinity, a play
// count of -3 as 0, a cue point past the track's end not at all).
enum class Fault { None, Kind, Range };

Fault faultOf(const Fields& dict, Key key);

// A field's value, null when it has a fault (the field is then left as a new record has it).
const Value* usable(const Fields& dict, Key key) {
    const Value* v = dict[key];
    return v && faultOf(dict, key) == Fault::None ? v : nullptr;
}

Fault faultOf(const Fields& dict, Key key) {
    const Value* v = dict[key];
    if (!v) return Fault::None;
    // Every writer stores a flag as a boolean: a number there is a damaged reference (a track
    // taken for a party guest's song would leave the library with its files). A boolean is no
    // number here.
    if (!platform::storedkeys::holds(kKinds[key], *v)) return Fault::Kind;
    if (kKinds[key] != Number) return Fault::None;
    const double d = *v->asReal();
    if (!std::isfinite(d)) return Fault::Range;
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    switch (key) {
        // Kept as floats (and written as such by every version): a number no float holds would
        // come back as another.
        case kBpm:
        case kBpm1: return std::fabs(d) <= kFloatMax && double(float(d)) == d ? Fault::None : Fault::Range;
        // Seconds of audio: below zero, or longer than any recording (eleven days), it is no length.
        case kDuration: return d >= 0.0 && d <= 1e6 ? Fault::None : Fault::Range;
        case kFirstCommonBeat:
            return v->isInt() ? (*v->asInt() >= std::numeric_limits<int>::min() && *v->asInt() <= std::numeric_limits<int>::max()
                                     ? Fault::None
                                     : Fault::Range)
                              : (d == std::trunc(d) && std::fabs(d) <= 2147483647.0 ? Fault::None : Fault::Range);
        case kPlayCount:
            return v->isInt() ? (*v->asInt() >= 0 && *v->asInt() <= int64_t(UINT32_MAX) ? Fault::None : Fault::Range)
                              : (d == std::trunc(d) && d >= 0 && d <= double(UINT32_MAX) ? Fault::None : Fault::Range);
        case kInCuePoint:
        case kOutCuePoint: {
            // Seconds into the track, kept as a float: one that cannot lie in the track is not read.
            if (d < 0.0 || d > kFloatMax || double(float(d)) != d) return Fault::Range;
            const Value* duration = usable(dict, kDuration);
            double length = duration ? *duration->asReal() : 0.0;
            // A cue point set at the end, rounded to a float, may lie a little past it.
            if (length > 0.0 && d > length + length * 1e-6 + 1e-6) return Fault::Range;
            return Fault::None;
        }
        default: return Fault::None;
    }
}

const std::string* stringAt(const Fields& dict, Key key) {
    const Value* v = usable(dict, key);
    return v ? v->asString() : nullptr;
}

std::optional<double> realAt(const Fields& dict, Key key) {
    const Value* v = usable(dict, key);
    return v ? v->asReal() : std::nullopt;
}

std::optional<int64_t> intAt(const Fields& dict, Key key) {
    const Value* v = usable(dict, key);
    if (!v) return std::nullopt;
    if (v->isReal()) {
        double d = *v->asReal();
        if (!(d >= -9.2e18 && d <= 9.2e18)) return std::nullopt;
        return int64_t(d);
    }
    return v->asInt();
}

std::optional<bool> boolAt(const Fields& dict, Key key) {
    const Value* v = usable(dict, key);
    return v ? v->asBool() : std::nullopt;
}

std::optional<Date> dateAt(const Fields& dict, Key key) {
    const Value* v = usable(dict, key);
    return v ? v->asDate() : std::nullopt;
}

int clampToInt(int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(v);
}

}  // namespace

void MediaItem::RecordFields::take(std::string_view key, Value&& value) {
    const auto& sorted = sortedKeys();
    auto at = std::lower_bound(sorted.begin(), sorted.end(), key,
                               [](const std::pair<std::string_view, Key>& a, std::string_view b) { return a.first < b; });
    if (at != sorted.end() && at->first == key) {
        values_[size_t(at->second)] = std::move(value);
        return;
    }
    for (auto& [name, kept] : others_)
        if (name == key) {
            kept = std::move(value);
            return;
        }
    others_.emplace_back(std::string(key), std::move(value));
}

std::vector<std::pair<std::string, std::string>> MediaItem::RecordFields::takeRenamed() {
    std::vector<std::pair<std::string, std::string>> taken;
    if (others_.empty()) return taken;
    auto kindFits = [](Key key, const Value& v) { return platform::storedkeys::holds(kKinds[key], v); };
    // For each other key, the one missing field it looks renamed from (-1: none; -2: two alike).
    std::vector<int> fieldOf(others_.size(), -1);
    for (size_t o = 0; o < others_.size(); ++o)
        for (int k = 0; k < kKeyCount; ++k) {
            if (!values_[size_t(k)].isNull() || !kindFits(Key(k), others_[o].second) ||
                !platform::storedkeys::looksRenamedFrom(others_[o].first, kKeyNames[k]))
                continue;
            fieldOf[o] = fieldOf[o] == -1 ? k : -2;
        }
    // A field two other keys look renamed from takes neither.
    std::vector<int> claims(kKeyCount, 0);
    for (int k : fieldOf)
        if (k >= 0) ++claims[size_t(k)];
    OtherFields kept;
    for (size_t o = 0; o < others_.size(); ++o) {
        int k = fieldOf[o];
        if (k >= 0 && claims[size_t(k)] == 1) {
            values_[size_t(k)] = std::move(others_[o].second);
            taken.emplace_back(kKeyNames[k], std::move(others_[o].first));
        } else {
            kept.push_back(std::move(others_[o]));
        }
    }
    others_ = std::move(kept);
    return taken;
}

const std::string* MediaItem::RecordFields::title() const {
    const Value* v = at(size_t(kTitle));
    return v ? v->asString() : nullptr;
}

namespace {

// The name a stored fileName gives the track: the plain file name it stands for (its files lie
// directly in the tracks folder, named from its last component); none when it stands for none.
// An empty name is kept as it is.
std::optional<std::string> storedFileName(const std::string& name) {
    if (name.empty()) return name;
    std::string plain = platform::paths::plainFileName(name);
    if (plain.empty()) return std::nullopt;
    return plain;
}

// A number as a message gives it.
std::string describe(const Value& v) {
    if (v.isInt()) return std::to_string(*v.asInt());
    const double d = v.asReal().value_or(0.0);
    char text[64];
    std::snprintf(text, sizeof text, "%g", d);
    if (std::strtod(text, nullptr) != d) std::snprintf(text, sizeof text, "%.17g", d);  // all of it
    return text;
}

std::vector<std::string> problemsOf(const Fields& fields) {
    std::vector<std::string> problems;
    for (int k = 0; k < kKeyCount; ++k) {
        const Value* v = fields[Key(k)];
        if (!v) continue;
        Fault fault = faultOf(fields, Key(k));
        if (fault == Fault::Kind)
            problems.push_back("\"" + std::string(kKeyNames[k]) + "\" is " + v->kindName() + ", not " + platform::storedkeys::kindText(kKinds[k]));
        else if (fault == Fault::Range)
            problems.push_back("\"" + std::string(kKeyNames[k]) + "\" is " + describe(*v) + ", out of range");
    }
    // No part of the application makes a name with a folder or a control character in it: such a
    // name is damage (a flipped bit) or a hand's edit, and the record is read with the name its
    // files are looked for under (storedFileName), which the next save writes.
    if (const std::string* name = stringAt(fields, kFileName); name && !name->empty()) {
        std::optional<std::string> stored = storedFileName(*name);
        if (stored != *name)
            problems.push_back("\"fileName\" \"" + *name + "\" is not a plain file name; " +
                               (stored ? "its files are looked for as \"" + *stored + "\"" : std::string("it names no file")));
    }
    return problems;
}

MediaItemPtr itemOf(const Fields& fields, MediaItem::LabelPreload labels, MediaItem::OtherFields others);

// The keys every record holds: its title and the name of its files, which every version gives
// each record it makes, and which a library lacks for all of its records only when the one place
// the file keeps the key (shared by all records) was damaged. Records made by hand or by other
// tools may leave out the rest.
constexpr Key kHeldByEveryRecord[] = {kTitle, kFileName};

uint32_t heldOf(const Fields& fields) {
    uint32_t held = 0;
    for (int k = 0; k < kKeyCount; ++k)
        if (fields[Key(k)]) held |= uint32_t(1) << k;
    return held;
}

// A dictionary's keys that name no field, in the dictionary's order (the keys' order).
MediaItem::OtherFields othersOf(const Value& dict) {
    MediaItem::OtherFields others;
    const Value::Dict* d = dict.asDict();
    if (!d || d->size() <= 0) return others;
    const auto& sorted = sortedKeys();
    for (const auto& [key, value] : *d)
        if (!std::binary_search(sorted.begin(), sorted.end(), std::pair<std::string_view, Key>(key, Key(0)),
                                [](const auto& a, const auto& b) { return a.first < b.first; }))
            others.emplace_back(key, value);
    return others;
}

}  // namespace

static_assert(kKeyCount <= 32, "a record's held keys fit a 32-bit mask");

std::vector<std::string> MediaItem::dictProblems(const Value& dict) { return problemsOf(Fields(dict)); }

uint32_t MediaItem::heldKeys(const Value& dict) { return heldOf(Fields(dict)); }

uint32_t MediaItem::heldKeys(const RecordFields& fields) { return heldOf(Fields(fields)); }

std::vector<std::string> MediaItem::keysEveryRecordHoldsMissingFrom(uint32_t held) {
    std::vector<std::string> missing;
    for (Key k : kHeldByEveryRecord)
        if (!(held & uint32_t(1) << k)) missing.emplace_back(kKeyNames[k]);
    std::sort(missing.begin(), missing.end());
    return missing;
}

MediaItem::OtherFields MediaItem::otherStoredFields() const {
    std::lock_guard lock(fields_);
    return otherFields_ ? *otherFields_ : OtherFields();
}

void MediaItem::setOtherStoredFields(OtherFields fields) {
    std::lock_guard lock(fields_);
    if (fields.empty())
        otherFields_.reset();
    else
        otherFields_ = std::make_unique<OtherFields>(std::move(fields));
}

std::vector<std::string> MediaItem::recordProblems(const RecordFields& fields) { return problemsOf(Fields(fields)); }

template <class Sink>
void MediaItem::storedFields(Sink& sink) {
    // In the order of the keys: the dictionary form puts each at its end, and the streamed save
    // refuses keys out of order. The keys this version does not know go back among them as read.
    static const OtherFields kNoOthers;
    const OtherFields& others = otherFields_ ? *otherFields_ : kNoOthers;
    auto other = others.begin();
    auto othersBefore = [&](std::string_view key) {
        for (; other != others.end() && std::string_view(other->first) < key; ++other) sink.value(other->first, other->second);
    };
    auto put = [&](const char* key, Value v) {
        othersBefore(key);
        sink.value(key, std::move(v));
    };
    // A field that is unset is left out rather than failing: one incomplete record must not
    // stop the whole library from being saved.
    auto putText = [&](const char* key, const auto& field) {
        othersBefore(key);
        if (field) sink.text(key, *field);
    };
    if (!dateLastPlayed_) dateLastPlayed_ = Date::distantPast();
    putText("artist", artist_);
    if (bpm_) put("bpm", *bpm_);
    putText("buyUrl", urlField(kITunesBuyUrlField));
    putText("contentHash", contentHash_);
    putText("coverImageUrl", urlField(kCoverImageUrlField));
    put("dateCreated", dateCreated_);
    put("dateLastPlayed", *dateLastPlayed_);
    if (duration_) put("duration", *duration_);
    putText("fileHash", fileHash_);
    put("fileInResourceBundle", fileInResourceBundle());
    putText("fileName", fileName_);
    putText("fileSuffix", fileType_);
    if (firstCommonBeat_) put("firstCommonBeat", *firstCommonBeat_);
    put("hasBeatsFile", hasBeatsFile());
    put("hasLoudnessImage", hasLoudnessImage());
    put("hasSpectralImage", hasSpectralImage());
    if (inCuePoint_) put("inCuePoint", *inCuePoint_);
    if (outCuePoint_) put("outCuePoint", *outCuePoint_);
    put("playCount", int64_t(playCount()));
    put("promo", promoTrack());
    put("shared", shared());
    putText("squareCoverImageUrl", urlField(kSquareCoverImageUrlField));
    putText("title", title_);
    put("userCuePointPosition", userCuePointPosition());
    putText("userId", userId_);
    putText("userName", userName_);
    for (; other != others.end(); ++other) sink.value(other->first, other->second);
}

Value MediaItem::toDict() {
    struct Dictionary {
        Value::Dict d;
        // Each key at the end: a large library's save made a few million of them, and a search
        // for each place was a good part of its time.
        void text(std::string_view key, std::string_view t) { d.emplace_hint(d.end(), key, Value(t)); }
        void value(std::string_view key, Value v) { d.emplace_hint(d.end(), key, std::move(v)); }
    } dictionary;
    std::lock_guard lock(fields_);
    storedFields(dictionary);
    return Value(std::move(dictionary.d));
}

void MediaItem::writeRecord(platform::plist::RecordSink& sink) {
    struct Entries {
        platform::plist::RecordSink& sink;
        void text(std::string_view key, std::string_view t) { sink.text(key, t); }
        void value(std::string_view key, const Value& v) { sink.value(key, v); }
    } entries{sink};
    std::lock_guard lock(fields_);
    storedFields(entries);
}

void MediaItem::listFileHash(platform::plist::RecordSink& sink) const {
    std::lock_guard lock(fields_);
    sink.listText(fileHash_ ? std::string_view(*fileHash_) : std::string_view());
}

MediaItemPtr MediaItem::fromDict(const Value& dict) { return fromDict(dict, LabelPreload::InMemory); }

MediaItemPtr MediaItem::fromDict(const Value& dict, LabelPreload labels) {
    if (!dict.isDict()) return MediaItem::init();
    return itemOf(Fields(dict), labels, othersOf(dict));
}

MediaItemPtr MediaItem::fromRecord(const RecordFields& fields, LabelPreload labels) {
    OtherFields others = fields.others();
    std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return itemOf(Fields(fields), labels, std::move(others));
}

namespace {

MediaItemPtr itemOf(const Fields& fields, MediaItem::LabelPreload labels, MediaItem::OtherFields others) {
    // A record read without an identity keeps the fresh UUID it is made with.
    const std::string* hash = stringAt(fields, kFileHash);
    auto item = hash && !hash->empty() ? std::make_shared<MediaItem>(*hash) : MediaItem::init();
    if (auto s = stringAt(fields, kTitle)) item->setTitle(*s);
    if (auto s = stringAt(fields, kArtist)) item->setArtist(*s);
    if (auto s = stringAt(fields, kFileName))
        if (auto name = storedFileName(*s)) item->setFileName(std::move(*name));
    if (auto s = stringAt(fields, kFileSuffix)) item->setFileType(*s);
    if (auto t = dateAt(fields, kDateCreated)) item->setDateCreated(*t);
    if (auto s = stringAt(fields, kContentHash); s && !s->empty()) item->setContentHash(*s);
    if (auto n = intAt(fields, kFileSize)) item->setFileSize(*n);
    item->setFileInResourceBundle(boolAt(fields, kFileInResourceBundle).value_or(false));
    item->setHasLoudnessImage(boolAt(fields, kHasLoudnessImage).value_or(false));
    item->setHasSpectralImage(boolAt(fields, kHasSpectralImage).value_or(false));
    if (auto s = stringAt(fields, kCoverImageUrl)) item->setCoverImageUrl(*s);
    if (auto s = stringAt(fields, kSquareCoverImageUrl)) item->setSquareCoverImageUrl(*s);
    item->setHasBeatsFile(boolAt(fields, kHasBeatsFile).value_or(false));
    if (auto v = realAt(fields, kDuration)) item->setDuration(*v);
    if (auto v = realAt(fields, kBpm)) item->setBpm(float(*v));
    if (auto v = realAt(fields, kBpm1); v && float(*v) > 0) item->setBpm(float(*v));
    if (auto n = intAt(fields, kFirstCommonBeat)) item->setFirstCommonBeat(clampToInt(*n));
    if (auto n = intAt(fields, kPlayCount))
        item->setPlayCount(*n < 0 ? 0u : *n > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(*n));
    if (auto b = boolAt(fields, kPromo)) item->setPromoTrack(*b);
    if (auto s = stringAt(fields, kBuyUrl)) item->setITunesBuyUrl(*s);
    // Cue points are seconds into the track: one that cannot lie in it is read as unset (and
    // reported, with a copy of the file kept: faultOf).
    auto cuePoint = [&](Key key) -> std::optional<float> {
        auto v = realAt(fields, key);
        if (!v) return std::nullopt;
        return float(*v);
    };
    item->setInCuePoint(cuePoint(kInCuePoint));
    item->setOutCuePoint(cuePoint(kOutCuePoint));
    item->setDateLastPlayed(dateAt(fields, kDateLastPlayed).value_or(Date::distantPast()));
    if (auto v = realAt(fields, kUserCuePointPosition)) item->setUserCuePointPosition(*v);
    if (labels == MediaItem::LabelPreload::InMemory) item->preLoadCachedImages();
    if (auto b = boolAt(fields, kShared)) item->setShared(*b);
    if (auto s = stringAt(fields, kUserId)) item->setUserId(*s);
    if (auto s = stringAt(fields, kUserName)) item->setUserName(*s);
    item->setOtherStoredFields(std::move(others));
    return item;
}

}  // namespace
