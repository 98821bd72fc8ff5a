// MediaItem: the dictionary form, one per track inside the library file "playlists.bin".
#include <cmath>
#include <limits>

#include "Library/MediaItem.h"

using platform::Date;
using platform::Value;

namespace {

const std::string* stringAt(const Value& dict, std::string_view key) {
    const Value* v = dict.get(key);
    return v ? v->asString() : nullptr;
}

std::optional<double> realAt(const Value& dict, std::string_view key) {
    const Value* v = dict.get(key);
    return v ? v->asReal() : std::nullopt;
}

std::optional<int64_t> intAt(const Value& dict, std::string_view key) {
    const Value* v = dict.get(key);
    if (!v) return std::nullopt;
    if (v->isReal()) {
        double d = *v->asReal();
        if (!(d >= -9.2e18 && d <= 9.2e18)) return std::nullopt;
        return int64_t(d);
    }
    return v->asInt();
}

std::optional<bool> boolAt(const Value& dict, std::string_view key) {
    const Value* v = dict.get(key);
    return v ? v->asBool() : std::nullopt;
}

std::optional<Date> dateAt(const Value& dict, std::string_view key) {
    const Value* v = dict.get(key);
    return v ? v->asDate() : std::nullopt;
}

int clampToInt(int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(v);
}

}  // namespace

std::vector<std::string> MediaItem::dictProblems(const Value& dict) {
    enum Kind { Text, Number, Flag, When };
    struct Field {
        const char* key;
        Kind kind;
    };
    static const Field fields[] = {
        {"title", Text},       {"artist", Text},          {"fileName", Text},
        {"fileSuffix", Text},  {"dateCreated", When},      {"fileHash", Text},
        {"contentHash", Text}, {"fileSize", Number},       {"fileInResourceBundle", Flag},
        {"hasLoudnessImage", Flag}, {"hasSpectralImage", Flag}, {"coverImageUrl", Text},
        {"squareCoverImageUrl", Text}, {"hasBeatsFile", Flag}, {"duration", Number},
        {"bpm", Number},       {"bpm1", Number},           {"firstCommonBeat", Number},
        {"playCount", Number}, {"promo", Flag},            {"buyUrl", Text},
        {"inCuePoint", Number}, {"outCuePoint", Number},   {"dateLastPlayed", When},
        {"userCuePointPosition", Number}, {"shared", Flag}, {"userId", Text},
        {"userName", Text},
    };
    static const char* kindNames[] = {"a text", "a number", "a boolean", "a date"};
    std::vector<std::string> problems;
    for (const Field& f : fields) {
        const Value* v = dict.get(f.key);
        if (!v) continue;
        bool fits = f.kind == Text ? v->isString() : f.kind == When ? v->isDate() : v->isNumber();
        if (!fits) problems.push_back("\"" + std::string(f.key) + "\" is " + v->kindName() + ", not " + kindNames[f.kind]);
    }
    return problems;
}

Value MediaItem::toDict() {
    Value d = Value::dict();
    std::lock_guard lock(fields_);
    // A field that is unset is left out rather than failing: one incomplete record must not
    // stop the whole library from being saved.
    auto putText = [&](const char* key, const std::optional<std::string>& field) {
        if (field) d.set(key, *field);
    };
    putText("title", title_);
    putText("artist", artist_);
    putText("fileName", fileName_);
    putText("fileSuffix", fileType_);
    d.set("dateCreated", dateCreated_);
    putText("fileHash", fileHash_);
    putText("contentHash", contentHash_);
    putText("coverImageUrl", coverImageUrl_);
    putText("squareCoverImageUrl", squareCoverImageUrl_);
    d.set("fileInResourceBundle", fileInResourceBundle());
    d.set("hasLoudnessImage", hasLoudnessImage());
    d.set("hasBeatsFile", hasBeatsFile());
    d.set("hasSpectralImage", hasSpectralImage());
    if (duration_) d.set("duration", *duration_);
    if (bpm_) d.set("bpm", *bpm_);
    d.set("playCount", int64_t(playCount()));
    if (firstCommonBeat_) d.set("firstCommonBeat", *firstCommonBeat_);
    d.set("promo", promoTrack());
    putText("buyUrl", iTunesBuyUrl_);
    if (inCuePoint_) d.set("inCuePoint", *inCuePoint_);
    if (outCuePoint_) d.set("outCuePoint", *outCuePoint_);
    if (!dateLastPlayed_) dateLastPlayed_ = Date::distantPast();
    d.set("dateLastPlayed", *dateLastPlayed_);
    d.set("userCuePointPosition", userCuePointPosition());
    putText("userId", userId_);
    putText("userName", userName_);
    d.set("shared", shared());
    return d;
}

MediaItemPtr MediaItem::fromDict(const Value& dict) {
    auto item = MediaItem::init();
    if (!dict.isDict()) return item;
    if (auto s = stringAt(dict, "title")) item->setTitle(*s);
    if (auto s = stringAt(dict, "artist")) item->setArtist(*s);
    if (auto s = stringAt(dict, "fileName")) item->setFileName(*s);
    if (auto s = stringAt(dict, "fileSuffix")) item->setFileType(*s);
    if (auto t = dateAt(dict, "dateCreated")) item->setDateCreated(*t);
    // A record read without an identity keeps the fresh UUID it was made with.
    if (auto s = stringAt(dict, "fileHash"); s && !s->empty()) item->setFileHash(*s);
    if (auto s = stringAt(dict, "contentHash"); s && !s->empty()) item->setContentHash(*s);
    if (auto n = intAt(dict, "fileSize")) item->setFileSize(*n);
    item->setFileInResourceBundle(boolAt(dict, "fileInResourceBundle").value_or(false));
    item->setHasLoudnessImage(boolAt(dict, "hasLoudnessImage").value_or(false));
    item->setHasSpectralImage(boolAt(dict, "hasSpectralImage").value_or(false));
    if (auto s = stringAt(dict, "coverImageUrl")) item->setCoverImageUrl(*s);
    if (auto s = stringAt(dict, "squareCoverImageUrl")) item->setSquareCoverImageUrl(*s);
    item->setHasBeatsFile(boolAt(dict, "hasBeatsFile").value_or(false));
    if (auto v = realAt(dict, "duration")) item->setDuration(*v);
    if (auto v = realAt(dict, "bpm")) item->setBpm(float(*v));
    if (auto v = realAt(dict, "bpm1"); v && float(*v) > 0) item->setBpm(float(*v));
    if (auto n = intAt(dict, "firstCommonBeat")) item->setFirstCommonBeat(clampToInt(*n));
    if (auto n = intAt(dict, "playCount"))
        item->setPlayCount(*n < 0 ? 0u : *n > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(*n));
    if (auto b = boolAt(dict, "promo")) item->setPromoTrack(*b);
    if (auto s = stringAt(dict, "buyUrl")) item->setITunesBuyUrl(*s);
    // Cue points are seconds into the track: one that cannot lie in it is read as unset.
    auto cuePoint = [&](const char* key) -> std::optional<float> {
        auto v = realAt(dict, key);
        if (!v || !std::isfinite(*v) || *v < 0.0) return std::nullopt;
        if (double d = item->duration(); d > 0.0 && *v > d) return std::nullopt;
        return float(*v);
    };
    item->setInCuePoint(cuePoint("inCuePoint"));
    item->setOutCuePoint(cuePoint("outCuePoint"));
    item->setDateLastPlayed(dateAt(dict, "dateLastPlayed").value_or(Date::distantPast()));
    if (auto v = realAt(dict, "userCuePointPosition")) item->setUserCuePointPosition(*v);
    item->preLoadCachedImages();
    if (auto b = boolAt(dict, "shared")) item->setShared(*b);
    if (auto s = stringAt(dict, "userId")) item->setUserId(*s);
    if (auto s = stringAt(dict, "userName")) item->setUserName(*s);
    return item;
}
