// MediaItem: fields, identity, votes, text forms, the beat grid and the audio provider hook.
#include "Library/MediaItem.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unistd.h>

#include "Support/AsyncWebImage.h"
#include "Support/ImageAdditions.h"
#include "Support/StringAdditions.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf8.h"

namespace {

// Held only while the factory is installed or copied out, not while a track file is opened.
std::mutex gFactoryMutex;
MediaItem::AudioProviderFactory gAudioProviderFactory;

// Guards the override and also the first computation of the machine's own identifier in
// deviceUniqueIdentifier().
std::mutex gDeviceIdMutex;
std::string gDeviceIdOverride;

// A value is whole when it equals its conversion to an integer truncated toward zero.
bool isWhole(float v) { return std::fabs(v) < 2147483647.0f && v == float(int(v)); }

// fmt must take exactly one double. The largest float has 39 digits before the point, so "%0.3f"
// needs at most 44 characters with a sign and fits in the buffer.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// fmt must take its number as %lld, because a long long is passed; callers widen their values to
// it first.
std::string formatInt(const char* fmt, long long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

namespace {
// The last vote revision given to any record (see voteRevision()).
std::atomic<uint64_t> lastVoteRevision{0};
}  // namespace

// To read the votes and their revision as one consistent state, a caller must hold monitor()
// across both calls.
uint64_t MediaItem::voteRevision() const {
    std::lock_guard lock(monitor_);
    return inUse_ ? inUse_->voteRevision : 0;
}

MediaItem::MediaItem() : MediaItem(Utils::newuuid()) {}

MediaItem::MediaItem(std::string fileHash) : fileHash_(fileHash) {
    // One clock reading serves both dates, so a new record's creation and upload times are equal.
    auto now = platform::Date::now();
    dateCreated_ = now;
    dateUploaded_ = now;
}

MediaItem::~MediaItem() {
    std::lock_guard lock(monitor_);
    if (!inUse_) return;
    inUse_->spectralImage.reset();
    inUse_->loudnessImage.reset();
}

// --- Fields ------------------------------------------------------------------------------------

std::string MediaItem::text(const CompactText& field) const {
    std::lock_guard lock(fields_);
    return std::string(*field);
}

// An unset value stays unset and is not turned into an empty text.
std::optional<std::string> MediaItem::checkedText(std::optional<std::string> v) {
    if (v) *v = platform::checkedUtf8(*v);
    return v;
}

void MediaItem::setText(CompactText& field, std::optional<std::string> v) {
    std::lock_guard lock(fields_);
    field = v;
    // Runs while fields_ is still held. That mutex is not recursive, so whatever changed() calls
    // must not use this record's field getters or setters.
    changed();
}

// Answers a reference into urls_, or to a shared empty value when no address was ever set. The
// caller must hold fields_ for as long as it uses the reference.
const std::optional<std::string>& MediaItem::urlField(UrlField f) const {
    static const std::optional<std::string> none;
    return urls_ ? (*urls_)[f] : none;
}

std::string MediaItem::urlText(UrlField f) const {
    std::lock_guard lock(fields_);
    return urlField(f).value_or(std::string());
}

void MediaItem::setUrlText(UrlField f, std::optional<std::string> v) {
    std::lock_guard lock(fields_);
    // Clearing an address on a record that has none allocates no array and counts as no change.
    if (!urls_ && !v) return;
    if (!urls_) urls_ = std::make_unique<std::array<std::optional<std::string>, kUrlFieldCount>>();
    (*urls_)[f] = std::move(v);
    changed();
}

// The result is copied before the guard is released, so the caller's value is unaffected by later
// setters. Two getters called in a row are two separate locks, and a setter may run between them.
#define QV_FIELD_GET(type, name, expr)      \
    type MediaItem::name() const {          \
        std::lock_guard lock(fields_);      \
        return expr;                        \
    }
// The new value is in place before changed() counts it, and both happen under one hold of fields_.
#define QV_FIELD_SET(type, setter, member)  \
    void MediaItem::setter(type v) {        \
        std::lock_guard lock(fields_);      \
        member = std::move(v);              \
        changed();                          \
    }

QV_FIELD_GET(double, duration, duration_.value_or(0.0))
QV_FIELD_GET(bool, hasDuration, duration_.has_value())
QV_FIELD_SET(std::optional<double>, setDuration, duration_)
QV_FIELD_GET(std::optional<int64_t>, fileSize, fileSize_)
QV_FIELD_SET(std::optional<int64_t>, setFileSize, fileSize_)
QV_FIELD_GET(platform::Date, dateCreated, dateCreated_)
QV_FIELD_SET(platform::Date, setDateCreated, dateCreated_)
QV_FIELD_GET(float, bpm, bpm_.value_or(0.0f))
QV_FIELD_GET(bool, hasBpm, bpm_.has_value())
QV_FIELD_SET(std::optional<float>, setBpm, bpm_)
QV_FIELD_GET(std::optional<int>, firstCommonBeat, firstCommonBeat_)
QV_FIELD_SET(std::optional<int>, setFirstCommonBeat, firstCommonBeat_)
QV_FIELD_GET(std::optional<float>, inCuePoint, inCuePoint_)
QV_FIELD_SET(std::optional<float>, setInCuePoint, inCuePoint_)
QV_FIELD_GET(std::optional<float>, outCuePoint, outCuePoint_)
QV_FIELD_SET(std::optional<float>, setOutCuePoint, outCuePoint_)
QV_FIELD_GET(std::optional<platform::Date>, dateUploaded, dateUploaded_)
QV_FIELD_SET(std::optional<platform::Date>, setDateUploaded, dateUploaded_)
QV_FIELD_GET(std::optional<platform::Date>, dateLastPlayed, dateLastPlayed_)
QV_FIELD_SET(std::optional<platform::Date>, setDateLastPlayed, dateLastPlayed_)

#undef QV_FIELD_GET
#undef QV_FIELD_SET

std::shared_ptr<Playlist> MediaItem::sourcePlaylist() const {
    std::lock_guard lock(fields_);
    // The playlist is held weakly, so this answers null once nothing else owns it, as well as when
    // none was set.
    return sourcePlaylist_.lock();
}

void MediaItem::setSourcePlaylist(const std::shared_ptr<Playlist>& playlist) {
    // Does not call changed(), unlike the other field setters here: noting where a track was
    // loaded from does not count as a change of the library.
    std::lock_guard lock(fields_);
    sourcePlaylist_ = playlist;
}

// Reading an image, or clearing one on a record that was never used, makes no InUse; only storing
// an actual image does. This keeps untouched records small.
#define QV_IMAGE_FIELD(getter, setter, member)      \
    MediaImagePtr MediaItem::getter() const {       \
        std::lock_guard lock(monitor_);             \
        return inUse_ ? inUse_->member : nullptr;   \
    }                                               \
    void MediaItem::setter(MediaImagePtr image) {   \
        std::lock_guard lock(monitor_);             \
        if (!image && !inUse_) return;              \
        inUse().member = std::move(image);          \
    }

QV_IMAGE_FIELD(spectralImage, setSpectralImage, spectralImage)
QV_IMAGE_FIELD(loudnessImage, setLoudnessImage, loudnessImage)
QV_IMAGE_FIELD(coverImage, setCoverImage, coverImage)
QV_IMAGE_FIELD(squareCoverImage, setSquareCoverImage, squareCoverImage)

#undef QV_IMAGE_FIELD

MediaImagePtr MediaItem::getLoudnessImage() {
    if (auto loaded = loudnessImage()) return loaded;
    std::string path = getLoudnessImageFilePathForScale(1.0);
    if (path.empty()) return nullptr;
    // Decoding is slow work: done outside the record's lock; the first image kept wins.
    MediaImagePtr image = TPAdditions::initWithContentsOfResolutionIndependentFile(path);
    // A failed load is not remembered, so the next call tries the file again.
    if (!image) return nullptr;
    std::lock_guard lock(monitor_);
    InUse& used = inUse();
    // Two threads may both have decoded the file. The later one drops its copy, and both answer
    // the same image.
    if (!used.loudnessImage) used.loudnessImage = std::move(image);
    return used.loudnessImage;
}

std::shared_ptr<AsyncWebImage> MediaItem::webImage() {
    std::string path = coverImageUrl();
    if (path.empty()) return nullptr;
    std::lock_guard lock(monitor_);
    InUse& used = inUse();
    // fileHash() takes fields_ while monitor_ is held, as getBeats() does through bpm(). Keep that
    // order: taking monitor_ while holding fields_ could deadlock with these methods. The image is
    // made once, so a later change of the address or hash does not alter the one kept here.
    if (!used.webImage) used.webImage = AsyncWebImage::initWithUrl(UserData::webServiceBaseUrl() + path, fileHash(), nullptr);
    return used.webImage;
}

// Lets go of the strip and the loudness overview only; the covers, beats and votes stay. The next
// getLoudnessImage() reads its file again.
void MediaItem::releaseLoadedImages() {
    std::lock_guard lock(monitor_);
    if (!inUse_) return;
    inUse_->spectralImage.reset();
    inUse_->loudnessImage.reset();
}

// --- Identity ------------------------------------------------------------------------------------

bool MediaItem::isEqual(const platform::Object* other) const {
    if (other == this) return true;
    // A null pointer also comes out of the cast as null, so it answers false.
    auto item = dynamic_cast<const MediaItem*>(other);
    if (!item) return false;
    // A record without an identity equals nothing but itself; it is never given one here, so a
    // comparison cannot change what the library stores.
    std::string mine = fileHash();
    // The two hashes are read one after the other, each under its own record's lock. Both locks
    // are never held together here, so a == b and b == a on two threads cannot block each other.
    return !mine.empty() && mine == item->fileHash();
}

// --- Audio and beats -----------------------------------------------------------------------------

void MediaItem::setAudioProviderFactory(AudioProviderFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    gAudioProviderFactory = std::move(factory);
}

int32_t MediaItem::createAudioProvider(std::shared_ptr<ChannelAudioProvider>& provider) const {
    AudioProviderFactory factory;
    {
        // The factory is copied so that it can be called without the lock: a slow open holds up no
        // other thread, and the factory may itself install another one.
        std::lock_guard lock(gFactoryMutex);
        factory = gAudioProviderFactory;
    }
    // provider is left as the caller passed it in this case.
    if (!factory) return kNoAudioProviderFactory;
    return factory(filePath(), provider);
}

BeatsPtr MediaItem::getBeats() {
    std::lock_guard lock(monitor_);
    // Checked before inUse() so that a record without beats does not get an InUse. A grid already
    // read is still served after the beats file flag is cleared.
    if (!hasBeatsFile() && !(inUse_ && inUse_->detectedBeats)) return nullptr;
    InUse& used = inUse();
    if (!used.detectedBeats) used.detectedBeats = Beats::initWithMediaItem(*this);
    // A failed read keeps nothing, so the next call tries again while the beats file flag is set.
    if (!used.detectedBeats) return nullptr;
    // The grid the decks mix by beats at the track's BPM: a BPM the DJ corrected lays the
    // detected grid again at it from its first beat (its bars numbered on from the grid last
    // handed out, which the DJ may have shifted).
    const float tempo = hasBpm() ? bpm() : 0.0f;
    // The exact float comparison works because beatsBpm is a copy of the tempo used last. If the
    // BPM goes from 120 to 128, the grid is laid again from detectedBeats, not from the 120 grid,
    // so repeated corrections do not add up.
    if (!used.beats || used.beatsBpm != tempo) {
        std::optional<int> number;
        // Taken from the old grid before it is replaced; the first time there is none and number
        // stays unset.
        if (used.beats && used.beats->getBeatAtIndex(0)) number = used.beats->getBeatAtIndex(0)->beatNumber();
        used.beats = used.detectedBeats->laidAtTempo(double(tempo), duration(), number);
        used.beatsBpm = tempo;
    }
    return used.beats;
}

// --- Votes ---------------------------------------------------------------------------------------

bool MediaItem::onLikeEvent(const std::string& deviceId) {
    bool isNew;
    {
        std::lock_guard lock(monitor_);
        InUse& used = inUse();
        used.dislikes.erase(deviceId);
        // An id is kept in one set at most. A vote that was just erased from dislikes is therefore
        // new to likes, so isNew covers every change of the two sets; a repeated like changes
        // nothing and gets no new revision.
        isNew = used.likes.insert(deviceId).second;
        // The counter is shared by all records and incremented atomically, so votes on different
        // records at the same time still get different numbers.
        if (isNew) used.voteRevision = ++lastVoteRevision;
    }
    // Posted after monitor_ is released, so the lock is not held while the notification is handed
    // over. The record passed is null when no shared_ptr owns it.
    if (isNew) Utils::sendNotification("trackUpdated", weak_from_this().lock());
    return isNew;
}

bool MediaItem::onDislikeEvent(const std::string& deviceId) {
    bool isNew;
    {
        std::lock_guard lock(monitor_);
        InUse& used = inUse();
        used.likes.erase(deviceId);
        // Mirrors onLikeEvent(): the opposite vote is erased first, so switching from like to
        // dislike moves the id and counts as new.
        isNew = used.dislikes.insert(deviceId).second;
        if (isNew) used.voteRevision = ++lastVoteRevision;
    }
    if (isNew) Utils::sendNotification("trackUpdated", weak_from_this().lock());
    return isNew;
}

uint32_t MediaItem::likes() const {
    std::lock_guard lock(monitor_);
    return inUse_ ? uint32_t(inUse_->likes.size()) : 0;
}

uint32_t MediaItem::dislikes() const {
    std::lock_guard lock(monitor_);
    return inUse_ ? uint32_t(inUse_->dislikes.size()) : 0;
}

bool MediaItem::likedByUDID(const std::string& deviceId) const {
    std::lock_guard lock(monitor_);
    return inUse_ && inUse_->likes.count(deviceId) != 0;
}

bool MediaItem::dislikedByUDID(const std::string& deviceId) const {
    std::lock_guard lock(monitor_);
    return inUse_ && inUse_->dislikes.count(deviceId) != 0;
}

std::set<std::string> MediaItem::likeIds() const {
    std::lock_guard lock(monitor_);
    return inUse_ ? inUse_->likes : std::set<std::string>();
}

std::set<std::string> MediaItem::dislikeIds() const {
    std::lock_guard lock(monitor_);
    return inUse_ ? inUse_->dislikes : std::set<std::string>();
}

// One vote of either kind is enough, even on a track that is not shared.
bool MediaItem::partyItem() const { return shared() || likes() > 0 || dislikes() > 0; }

namespace {
std::string trimmedMachineId(std::string text) {
    // Takes an unsigned char because std::isspace is undefined for negative values, which bytes
    // above 127 may be in a plain char.
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    // base() points just past the last non-blank character, so "ab\n" keeps "ab" and an all-blank
    // text becomes empty.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    return text;
}
}  // namespace

std::string MediaItem::deviceIdentifierForMachineId(const std::string& machineId) {
    // The second argument is part of the result: changing it would give every machine a new
    // identifier, and votes stored under the old one would no longer match.
    std::string digest = platform::hmacSha256Hex(machineId, "quorvane-device");
    // 128 bits in upper-case hex, the form peers have always been sent.
    digest.resize(std::min<size_t>(digest.size(), 32));
    for (char& c : digest) c = char(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

std::string MediaItem::deviceUniqueIdentifier() {
    std::lock_guard lock(gDeviceIdMutex);
    // Tested before the static below, so no machine id is read while an override is set.
    if (!gDeviceIdOverride.empty()) return gDeviceIdOverride;
    // The lambda runs once per process, at the first call without an override; later changes to
    // the files are not noticed.
    static const std::string machineId = [] {
        // The machine id must not leave the machine: peers and the web service get a keyed
        // cryptographic digest of it, stable across runs but neither reversible nor linkable to
        // other programs' identifiers.
        std::string seed;
        // The second file is tried only when the first cannot be read or is blank.
        for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            if (auto t = platform::files::readText(p)) {
                seed = trimmedMachineId(*t);
                if (!seed.empty()) break;
            }
        }
        if (seed.empty()) {
            char host[256] = {0};
            // The last byte stays 0 because gethostname need not terminate a name it had to cut.
            gethostname(host, sizeof host - 1);
            seed = host;
        }
        return deviceIdentifierForMachineId(seed);
    }();
    return machineId;
}

void MediaItem::setDeviceUniqueIdentifier(std::string identifier) {
    std::lock_guard lock(gDeviceIdMutex);
    gDeviceIdOverride = std::move(identifier);
}

// --- Text forms ----------------------------------------------------------------------------------

std::string MediaItem::bpmString() const {
    float v = bpm();
    if (v == 0.0f || std::isnan(v)) return "Unknown BPM";
    // 128 gives "128 BPM" and 127.5 gives "127.50 BPM".
    return (isWhole(v) ? formatInt("%lld", (long long)int(v)) : format("%0.2f", double(v))) + " BPM";
}

std::string MediaItem::shortBpmString(float bpm) {
    if (bpm == 0.0f) return "";
    // Three decimals here, against two in bpmString(): 127.5 gives "127.500".
    return isWhole(bpm) ? formatInt("%lld", (long long)int(bpm)) : format("%0.3f", double(bpm));
}

std::string MediaItem::playCountString() const {
    uint32_t n = playCount();
    // Only 1 takes the singular, so an unplayed track reads "0 plays".
    return n == 1 ? std::string("1 play") : formatInt("%lld plays", (long long)n);
}

std::string MediaItem::durationString() const {
    double d = duration();
    if (d == 0.0) return "";
    return NSStringAdditions::stringForTime(d, 0);
}

std::string MediaItem::partyLikesDispString() const {
    uint32_t l = likes(), d = dislikes();
    std::string likePart = l == 0 ? "" : l == 1 ? "1 request" : formatInt("%lld requests", (long long)l);
    std::string dislikePart = d == 0 ? "" : d == 1 ? "1 dislike" : formatInt("%lld dislikes", (long long)d);
    // The comma appears only between two non-empty parts: 2 likes and 1 dislike give "2 requests,
    // 1 dislike", and no votes give "".
    std::string sep = !likePart.empty() && !dislikePart.empty() ? ", " : "";
    return likePart + sep + dislikePart;
}

std::string MediaItem::description() const {
    // Reads the members directly because artist() and title() would lock fields_ again on this
    // thread and deadlock. One lock also keeps the pair from mixing old and new values.
    std::lock_guard lock(fields_);
    if (!artist_ || !title_) return "";
    return std::string(*artist_) + ": \"" + std::string(*title_) + "\"";
}
