#include "Library/Playlist.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Library/LibraryText.h"
#include "Library/Playlists.h"
#include "Support/Utils.h"
#include "Support/XmlElement.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/StoredKeys.h"

namespace {

// The keys of a playlist's dictionary form.
constexpr std::string_view kStoredKeys[] = {"channel1TrackIdx", "channel2TrackIdx", "items", "name"};

constexpr const char* kTrackUpdated = "trackUpdated";

// The playlists that list each track (library lock), for the one "trackUpdated" observer.
std::unordered_map<const MediaItem*, std::vector<Playlist*>>& trackWatchers() {
    static std::unordered_map<const MediaItem*, std::vector<Playlist*>> watchers;
    return watchers;
}

// A playlist with at least this many entries is read with a helper thread (one more thread costs
// more than a small one's whole read).
constexpr size_t kEntriesForThreads = 4096;

std::mutex gRandomMutex;
std::mt19937_64& shuffleRandom() {
    static std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

int32_t clampIndex(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Three-way comparison of optional values: both missing equal, a missing value after a present one.
template <class T>
int compareOptional(const std::optional<T>& x, const std::optional<T>& y) {
    if (!x && !y) return 0;
    if (!y) return -1;
    if (!x) return 1;
    if (*x < *y) return -1;
    if (*y < *x) return 1;
    return 0;
}

std::optional<double> durationOf(const MediaItemPtr& m) {
    return m && m->hasDuration() ? std::optional<double>(m->duration()) : std::nullopt;
}
std::optional<double> bpmOf(const MediaItemPtr& m) {
    return m && m->hasBpm() ? std::optional<double>(m->bpm()) : std::nullopt;
}
std::optional<double> lastPlayedOf(const MediaItemPtr& m) {
    if (!m) return std::nullopt;
    auto d = m->dateLastPlayed();
    return d ? std::optional<double>(d->secondsSinceReferenceDate) : std::nullopt;
}

}  // namespace

namespace {
std::vector<MediaItemIndex::Entry> entriesOf(const MediaItemMap& tracks) {
    std::vector<MediaItemIndex::Entry> entries;
    entries.reserve(tracks.size());
    for (const auto& [hash, track] : tracks) entries.push_back({hash, &track});
    return entries;
}
}  // namespace

MediaItemIndex::MediaItemIndex(const MediaItemMap& tracks) : MediaItemIndex(entriesOf(tracks)) {}

MediaItemIndex::MediaItemIndex(std::vector<Entry> tracks, std::vector<char> hashes)
    : hashStore_(std::move(hashes)), entries_(std::move(tracks)), hashes_(entries_.size()) {
    if (entries_.size() >= UINT32_MAX) throw std::length_error("too many tracks to index");
    size_t size = 16;
    while (size < 2 * entries_.size()) size *= 2;
    slots_ = std::make_unique<std::atomic<uint32_t>[]>(size);  // zeroed: every slot free
    mask_ = size - 1;
    // Each entry takes the first free slot from its hash's on: which of two entries with
    // neighbouring hashes comes first does not matter to a search.
    platform::forEachInParallel(entries_.size(), [this](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            size_t h = hashes_[i] = std::hash<std::string_view>{}(entries_[i].hash);
            for (size_t at = h & mask_;; at = (at + 1) & mask_) {
                uint32_t free = 0;
                if (slots_[at].compare_exchange_strong(free, uint32_t(i + 1), std::memory_order_relaxed)) break;
            }
        }
    });
}

const MediaItemPtr* MediaItemIndex::find(std::string_view hash) const {
    size_t h = std::hash<std::string_view>{}(hash);
    for (size_t at = h & mask_;; at = (at + 1) & mask_) {
        uint32_t taken = slots_[at].load(std::memory_order_relaxed);
        if (!taken) return nullptr;
        if (hashes_[taken - 1] == h && entries_[taken - 1].hash == hash) return entries_[taken - 1].track;
    }
}

std::recursive_mutex& Playlist::libraryLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::shared_ptr<void> Playlist::holdLibraryLock(bool wait) {
    std::recursive_mutex& lock = libraryLock();
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return nullptr;
    return std::shared_ptr<void>(&lock, [](void* held) { static_cast<std::recursive_mutex*>(held)->unlock(); });
}

PlaylistPtr Playlist::init(const std::string& name) { return PlaylistPtr(new Playlist(name)); }

Playlist::~Playlist() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    for (auto& [ptr, entry] : _mediaItemSet) forgetTrack(entry.first);
}

std::string Playlist::numberOfItemsDispText() const {
    size_t n = count();
    if (n == 0) return "No songs";
    if (n == 1) return "1 song";
    return std::to_string(n) + " songs";
}

// --- Stored forms ---------------------------------------------------------------------------------

void Playlist::initWithDict(const platform::Value& dict, const MediaItemMap& mediaItems,
                            std::vector<std::string>* problems, const MediaItemIndex* index) {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    for (auto& [ptr, entry] : _mediaItemSet) forgetTrack(entry.first);
    _mediaItemSet.clear();
    items_.clear();
    filteredItems_.reset();
    channel1ItemIdx_ = -1;
    channel2ItemIdx_ = -1;
    // Counted after the reading below as well (the entries are added through addItem).
    struct CountWhenDone {
        Playlist* self;
        ~CountWhenDone() { self->changed(); }
    } countWhenDone{this};
    auto report = [problems](std::string line) {
        if (problems) problems->push_back(std::move(line));
    };
    // A key damage renamed (the file keeps each key's text once, for every playlist) is read in
    // its place, and said. Keys of another version are kept as read, and written back.
    std::vector<std::string> unreported;
    platform::storedkeys::EntryReader keys(dict, kStoredKeys, problems ? *problems : unreported);
    auto entry = [&keys](const char* key, bool always) { return keys.entry(key, always); };
    if (const platform::Value* n = entry("name", true); n && n->asString()) name_ = *n->asString();
    for (auto [key, field] : {std::pair{"channel1TrackIdx", &channel1ItemIdx_}, std::pair{"channel2TrackIdx", &channel2ItemIdx_}}) {
        const platform::Value* v = entry(key, true);
        if (!v) continue;
        // Written as whole numbers of 32 bits: anything else does not come back as it was read.
        if (v->isInt() && *v->asInt() >= INT32_MIN && *v->asInt() <= INT32_MAX)
            *field = clampIndex(*v->asInt());
        else if (v->isInt())
            report("\"" + std::string(key) + "\" is " + std::to_string(*v->asInt()) + ", out of range; it is dropped");
        else
            report("\"" + std::string(key) + "\" is " + v->kindName() + (v->isNumber() ? ", not a whole number" : ", not a number"));
    }
    const platform::Value* entries = entry("items", false);  // left out for no entries
    otherFields_ = platform::storedkeys::others(dict, kStoredKeys, keys.renamed());
    size_t added = 0;
    if (const platform::Value* list = entries) {
        if (!list->isArray()) {
            report(std::string("\"items\" is ") + list->kindName() + ", not a list; its entries are lost");
        } else {
            const size_t n = list->size();
            items_.reserve(n);
            _mediaItemSet.reserve(n);
            trackWatchers().reserve(trackWatchers().size() + n);
            // Each entry's track found and its entry object made apart from the others: a large
            // playlist's on several threads at once. Taken in order below.
            auto find = [&](size_t i) -> const MediaItemPtr* {
                const std::string* hash = (*list)[i].asString();
                if (!hash) return nullptr;
                if (index) return index->find(*hash);
                auto it = mediaItems.find(*hash);
                return it != mediaItems.end() ? &it->second : nullptr;
            };
            std::vector<const MediaItemPtr*> tracks(n);
            std::vector<PlaylistItemPtr> entries(n);
            std::atomic<bool> outOfMemory{false};
            platform::forEachInParallel(n, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    const MediaItemPtr* found = find(i);
                    if (!found || !*found) continue;
                    tracks[i] = found;
                    try {
                        entries[i] = PlaylistItem::initWithMediaItem(*found);
                    } catch (const std::bad_alloc&) {
                        outOfMemory = true;
                        return;
                    }
                }
            });
            if (outOfMemory) throw std::bad_alloc();
            // Which playlists list each track is noted on a thread of its own beside the entries
            // below (a node of its own per track in each table: most of a large playlist's read).
            // Under the library's lock, which this thread holds until that thread has ended.
            // Every track forgot this playlist at the start, and nothing else notes one while the
            // lock is held: a track already noted for it has it last.
            registerTrackObserver();
            auto noteWatchers = [this, &tracks] {
                for (const MediaItemPtr* track : tracks) {
                    if (!track) continue;
                    auto& lists = trackWatchers()[track->get()];
                    if (lists.empty() || lists.back() != this) lists.push_back(this);
                }
            };
            std::exception_ptr watchersFailed;
            std::thread watching;
            if (n >= kEntriesForThreads) {
                try {
                    watching = std::thread([&] {
                        try {
                            noteWatchers();
                        } catch (...) {
                            watchersFailed = std::current_exception();
                        }
                    });
                } catch (const std::system_error&) {
                    // No thread to be had: noted here first.
                }
            }
            try {
                if (!watching.joinable()) noteWatchers();
                takeEntries(*list, tracks, entries, report, added);
            } catch (...) {
                // No track is left noting a playlist that does not hold it (it may go now).
                if (watching.joinable()) watching.join();
                for (const MediaItemPtr* track : tracks)
                    if (track) forgetTrack(*track);
                throw;
            }
            if (watching.joinable()) watching.join();
            if (watchersFailed) std::rethrow_exception(watchersFailed);
        }
    }
    // One "plItemAdded" per entry read, as adding them one by one posts, in one task of the main
    // thread's loop rather than one task each (a large library queued a task per track).
    if (added > 0) {
        platform::ObjectPtr self = shared_from_this();
        platform::RunLoop::main().perform([self = std::move(self), added] {
            for (size_t k = 0; k < added; ++k)
                platform::NotificationCenter::defaultCenter().post(platform::Notification{kPlItemAdded, self, std::nullopt});
        });
    }
}

void Playlist::takeEntries(const platform::Value& list, const std::vector<const MediaItemPtr*>& tracks,
                           std::vector<PlaylistItemPtr>& entries, const std::function<void(std::string)>& report,
                           size_t& added) {
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i]) {
            // A bad entry is skipped, not the playlist.
            if (!list[i].asString())
                report("entry " + std::to_string(i) + " is " + list[i].kindName() + ", not a track's hash");
            else
                report("entry " + std::to_string(i) + " names no track of the library");
            continue;
        }
        // As addMediaItem does, without its count and its post per entry: the playlist is counted
        // once and the entries' posts go together (initWithDict).
        const MediaItemPtr& track = *tracks[i];
        auto& slot = _mediaItemSet[track.get()];
        if (slot.second++ == 0) slot.first = track;
        track->markInLibrary();
        items_.push_back(std::move(entries[i]));
        ++added;
    }
}

platform::Value Playlist::toDict(const std::set<std::string>* leaveOut) const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    StoredForm form = storedForm(leaveOut);
    platform::Value d = platform::Value::dict();
    d.set("name", std::move(form.name));
    if (!form.tracks.empty()) {
        platform::Value hashes = platform::Value::array();
        hashes.asArray()->reserve(form.tracks.size());  // "All Songs" of a large library: no copies while it grows
        for (const MediaItemPtr& m : form.tracks) hashes.push(m ? m->fileHash() : std::string());
        d.set("items", std::move(hashes));
    }
    d.set("channel1TrackIdx", form.channel1TrackIdx);
    d.set("channel2TrackIdx", form.channel2TrackIdx);
    for (auto& [key, value] : form.others) d.set(key, std::move(value));
    return d;
}

Playlist::StoredForm Playlist::storedForm(const std::set<std::string>* leaveOut) const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    StoredForm form;
    form.name = name_;
    form.others = otherFields_;
    // Deck positions count the entries that are written.
    std::vector<int64_t> writtenIndex;
    if (leaveOut) writtenIndex.assign(items_.size(), -1);
    form.tracks.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        MediaItemPtr m = items_[i]->mediaItem();
        if (leaveOut) {
            if (leaveOut->count(m ? m->fileHash() : std::string())) continue;
            writtenIndex[i] = int64_t(form.tracks.size());
        }
        form.tracks.push_back(std::move(m));
    }
    auto position = [&](int32_t index) -> int64_t {
        if (!leaveOut || index < 0 || size_t(index) >= items_.size()) return index;
        return writtenIndex[size_t(index)];
    };
    form.channel1TrackIdx = position(channel1ItemIdx_);
    form.channel2TrackIdx = position(channel2ItemIdx_);
    return form;
}

void Playlist::writeRecord(const StoredForm& form, platform::plist::RecordSink& sink) {
    // In the order of the keys, as the dictionary holds them; the keys of another version among
    // them as read.
    auto other = form.others.begin();
    auto othersBefore = [&](std::string_view key) {
        for (; other != form.others.end() && std::string_view(other->first) < key; ++other)
            sink.value(other->first, other->second);
    };
    othersBefore("channel1TrackIdx");
    sink.value("channel1TrackIdx", platform::Value(form.channel1TrackIdx));
    othersBefore("channel2TrackIdx");
    sink.value("channel2TrackIdx", platform::Value(form.channel2TrackIdx));
    othersBefore("items");
    if (!form.tracks.empty()) {
        sink.textList("items", form.tracks.size());
        for (size_t i = 0; i < form.tracks.size(); ++i) {
            // The tracks lie all over the heap: the next ones are fetched ahead.
            if (i + 8 < form.tracks.size()) __builtin_prefetch(form.tracks[i + 8].get());
            if (const MediaItemPtr& m = form.tracks[i])
                m->listFileHash(sink);
            else
                sink.listText(std::string_view());
        }
    }
    othersBefore("name");
    sink.text("name", form.name);
    for (; other != form.others.end(); ++other) sink.value(other->first, other->second);
}

XmlDocumentPtr Playlist::toXmlDocument() const {
    std::vector<PlaylistItemPtr> entries = items();
    auto doc = XmlDocument::initWithRootElementName("Playlist");
    for (const auto& item : entries)
        if (auto m = item->mediaItem()) doc->rootElement()->appendChildElt(m->toXmlElement());
    return doc;
}

// --- Fields -----------------------------------------------------------------------------------------

std::string Playlist::name() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    return name_;
}

void Playlist::setName(std::string name) {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    name_ = std::move(name);
    changed();
}

std::vector<PlaylistItemPtr> Playlist::items() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    return items_;
}

std::optional<std::vector<PlaylistItemPtr>> Playlist::filteredItems() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    return filteredItems_;
}

size_t Playlist::count() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    return items_.size();
}

int32_t Playlist::channel1ItemIdx() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    return channel1ItemIdx_;
}
void Playlist::setChannel1ItemIdx(int32_t index) {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    channel1ItemIdx_ = index;
    changed();
}
int32_t Playlist::channel2ItemIdx() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    return channel2ItemIdx_;
}
void Playlist::setChannel2ItemIdx(int32_t index) {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    channel2ItemIdx_ = index;
    changed();
}

// --- Entries ----------------------------------------------------------------------------------------

void Playlist::markInLibrary() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    inLibrary_ = true;
}

void Playlist::changed() {
    if (inLibrary_) noteLibraryChange();
}

void Playlist::post(const char* name) {
    Utils::sendNotification(name, shared_from_this());
}

// Every playlist hears of its tracks' updates through one observer that they all share (see
// trackWatchers): an observer per track per playlist made loading a large library quadratic and
// every notification of the application slower with each entry.
void Playlist::observeTrack(const MediaItemPtr& track) {
    registerTrackObserver();
    trackWatchers()[track.get()].push_back(this);
}

void Playlist::registerTrackObserver() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        static const char token = 0;
        platform::NotificationCenter::defaultCenter().addObserver(
            &token, kTrackUpdated, nullptr, [](const platform::Notification& n) {
                // onMediaItemUpdated: one of the tracks changed, so the rows of each playlist
                // that lists it did.
                std::vector<PlaylistPtr> lists;
                {
                    std::lock_guard<std::recursive_mutex> lock(libraryLock());
                    auto it = trackWatchers().find(dynamic_cast<const MediaItem*>(n.object.get()));
                    if (it == trackWatchers().end()) return;
                    for (Playlist* p : it->second)
                        if (auto self = std::static_pointer_cast<Playlist>(p->weak_from_this().lock()))
                            lists.push_back(std::move(self));
                }
                for (const auto& p : lists) Utils::sendNotification(kPlaylistChanged, p);
            });
    });
}

void Playlist::forgetTrack(const MediaItemPtr& track) {
    auto it = trackWatchers().find(track.get());
    if (it == trackWatchers().end()) return;
    auto& lists = it->second;
    lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
    if (lists.empty()) trackWatchers().erase(it);
}

void Playlist::addMediaItem(MediaItemPtr mediaItem) { addItem(PlaylistItem::initWithMediaItem(std::move(mediaItem))); }

void Playlist::addItem(PlaylistItemPtr item) {
    if (!item) return;
    {
        std::lock_guard<std::recursive_mutex> lock(libraryLock());
        items_.push_back(item);
        if (MediaItemPtr track = item->mediaItem()) {
            auto& slot = _mediaItemSet[track.get()];
            if (slot.second++ == 0) {
                slot.first = track;
                observeTrack(track);
            }
            track->markInLibrary();
        }
        changed();
    }
    post(kPlItemAdded);
}

void Playlist::removeItem(const PlaylistItemPtr& item) {
    {
        std::lock_guard<std::recursive_mutex> lock(libraryLock());
        int p = getItemIndex(item);
        if (p < 0 || size_t(p) >= items_.size()) return;
        // Deck positions keep designating the same entries.
        for (int32_t* deck : {&channel1ItemIdx_, &channel2ItemIdx_}) {
            if (*deck == p)
                *deck = -1;
            else if (*deck > p)
                --*deck;
        }
        items_.erase(items_.begin() + p);
        if (MediaItemPtr track = item->mediaItem()) {
            auto it = _mediaItemSet.find(track.get());
            if (it != _mediaItemSet.end() && --it->second.second <= 0) {
                forgetTrack(it->second.first);
                _mediaItemSet.erase(it);
            }
        }
        changed();
    }
    post(kPlItemRemoved);
}

void Playlist::removeItems(const MediaItemPtr& mediaItem) {
    if (!mediaItem) return;
    std::string hash = mediaItem->fileHash();
    std::vector<PlaylistItemPtr> doomed;
    {
        std::lock_guard<std::recursive_mutex> lock(libraryLock());
        for (const auto& item : items_) {
            auto m = item->mediaItem();
            if (m && m->fileHash() == hash) doomed.push_back(item);
        }
        for (const auto& item : doomed) removeItem(item);
    }
}

void Playlist::followEntries(const PlaylistItemPtr& a, const PlaylistItemPtr& b) {
    if (a) channel1ItemIdx_ = getItemIndex(a);
    if (b) channel2ItemIdx_ = getItemIndex(b);
}

void Playlist::moveItem(unsigned from, unsigned targetIndex) {
    {
        std::lock_guard<std::recursive_mutex> lock(libraryLock());
        if (from >= items_.size() || targetIndex >= items_.size() || from == targetIndex) return;
        PlaylistItemPtr a = getChannel1PlaylistItem(), b = getChannel2PlaylistItem();
        PlaylistItemPtr moving = items_[from];
        items_.erase(items_.begin() + from);
        items_.insert(items_.begin() + targetIndex, moving);
        followEntries(a, b);
        changed();
    }
    if (auto library = Playlists::appPlaylists()) library->save();
}

int Playlist::getItemIndex(const PlaylistItemPtr& item) const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    if (!item) return -1;
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == item) return int(i);
    return -1;
}

PlaylistItemPtr Playlist::getItemAtIndex(int index) const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    if (index < 0 || size_t(index) >= items_.size()) return nullptr;
    return items_[size_t(index)];
}

PlaylistItemPtr Playlist::getChannel1PlaylistItem() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    return getItemAtIndex(channel1ItemIdx_);
}

PlaylistItemPtr Playlist::getChannel2PlaylistItem() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    return getItemAtIndex(channel2ItemIdx_);
}

PlaylistItemPtr Playlist::getPlaylistItemForChannel(int channel) const {
    if (channel == 0) return getChannel1PlaylistItem();
    if (channel == 1) return getChannel2PlaylistItem();
    return nullptr;
}

PlaylistItemPtr Playlist::getFirstInstanceOfMediaItem(const MediaItemPtr& mediaItem) const {
    if (!mediaItem) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    for (const auto& item : items_) {
        auto m = item->mediaItem();
        if (m && m->isEqual(mediaItem.get())) return item;
    }
    return nullptr;
}

// --- Stepping -------------------------------------------------------------------------------------

int Playlist::changeIndex(int position, int delta) const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    int64_t n = int64_t(items_.size());
    if (n == 0) return -1;
    int64_t p = int64_t(position) + delta;
    if (p >= n) return 0;
    if (p < 0) return int(n - 1);
    return int(p);
}

PlaylistItemPtr Playlist::getNextItem(int channel, int delta) const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    if (items_.empty()) return nullptr;
    int own = channel == 0 ? channel1ItemIdx_ : channel == 1 ? channel2ItemIdx_ : -1;
    int p = changeIndex(own, delta);
    return getItemAtIndex(p);
}

PlaylistItemPtr Playlist::getNextItemIdToAutoMixIn(int channel, int delta, bool passingOver) {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    if (items_.empty()) return nullptr;
    int own = -1, other = -1;
    if (channel == 0) {
        own = channel1ItemIdx_;
        other = channel2ItemIdx_;
    } else if (channel == 1) {
        own = channel2ItemIdx_;
        other = channel1ItemIdx_;
    }
    // The freed deck takes the entry after the one the other deck is playing, so that a track is
    // never mixed into itself; only a playlist of one entry has nothing else to offer. A deck
    // with no other deck beside it steps on from its own entry.
    int p = changeIndex(other >= 0 && !passingOver ? other : own, delta);
    // Passing over a track that cannot be played walks on from it (past the other deck's entry),
    // so that a run of such tracks is crossed rather than offered again.
    if (passingOver && p == other && items_.size() > 1) p = changeIndex(other, delta);
    if (p < 0) return nullptr;
    if (size_t(p) >= items_.size()) p = 0;
    if (!passingOver) {
        // The freed deck's own track has just been heard (played out, or faded out by the mix):
        // when the other deck's entry stands before it in the playlist, the entry after the
        // other's is that very track again. It is passed, as long as the playlist holds anything
        // else; so is, on the way, the track the other deck plays. (The entry right after the
        // other's may hold the other's track, a track listed twice in a row: it is kept, and
        // auto-mix refills the deck past it before mixing into it.)
        const MediaItemPtr ownTrack = trackAt(own), otherTrack = trackAt(other);
        int q = p;
        for (size_t step = 0; step < items_.size(); ++step, q = changeIndex(q, delta)) {
            const MediaItemPtr track = items_[size_t(q)]->mediaItem();
            if (track && track != ownTrack && (track != otherTrack || q == p)) {
                p = q;
                break;
            }
        }
    }
    if (channel == 0) channel1ItemIdx_ = p;
    if (channel == 1) channel2ItemIdx_ = p;
    changed();
    return items_[size_t(p)];
}

PlaylistItemPtr Playlist::getNextItemToAutoMixInOtherThan(int channel, const MediaItemPtr& avoid) {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    if (items_.empty() || (channel != 0 && channel != 1)) return nullptr;
    const int own = channel == 0 ? channel1ItemIdx_ : channel2ItemIdx_;
    const int other = channel == 0 ? channel2ItemIdx_ : channel1ItemIdx_;
    // The deck's own track has just played to its end: it is passed too, unless the playlist
    // holds nothing else (the set then plays it again rather than stop).
    const MediaItemPtr ownTrack = trackAt(own);
    for (int pass = 0; pass < 2; ++pass) {
        int p = other >= 0 ? other : own;
        for (size_t step = 0; step < items_.size(); ++step) {
            p = changeIndex(p, 1);
            if (p < 0) return nullptr;
            MediaItemPtr track = items_[size_t(p)]->mediaItem();
            if (!track || track == avoid || (pass == 0 && track == ownTrack)) continue;
            if (channel == 0) channel1ItemIdx_ = p;
            else channel2ItemIdx_ = p;
            changed();
            return items_[size_t(p)];
        }
    }
    return nullptr;
}

MediaItemPtr Playlist::trackAt(int index) const {
    if (index < 0 || size_t(index) >= items_.size()) return nullptr;
    return items_[size_t(index)]->mediaItem();
}

// --- Order and search ----------------------------------------------------------------------------

void Playlist::setShuffleSeed(uint64_t seed) {
    std::lock_guard<std::mutex> lock(gRandomMutex);
    shuffleRandom().seed(seed);
}

void Playlist::sort(int mode) {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    if (items_.size() < 2) return;
    PlaylistItemPtr a = getChannel1PlaylistItem(), b = getChannel2PlaylistItem();
    std::vector<PlaylistItemPtr> sorted = items_;
    // Each comparator is a strict weak ordering; equal entries keep their order (stable sort).
    auto byText = [](std::string (MediaItem::*field)() const) {
        return [field](const PlaylistItemPtr& x, const PlaylistItemPtr& y) {
            if (x == y) return false;
            auto mx = x->mediaItem(), my = y->mediaItem();
            if (mx == my) return false;
            std::string tx = mx ? ((*mx).*field)() : std::string();
            std::string ty = my ? ((*my).*field)() : std::string();
            return LibraryText::caseInsensitiveCompare(tx, ty) < 0;
        };
    };
    auto byOptional = [](std::optional<double> (*key)(const MediaItemPtr&), bool reverse) {
        return [key, reverse](const PlaylistItemPtr& x, const PlaylistItemPtr& y) {
            auto kx = key(x->mediaItem()), ky = key(y->mediaItem());
            return reverse ? compareOptional(ky, kx) < 0 : compareOptional(kx, ky) < 0;
        };
    };
    auto byCount = [](uint32_t (MediaItem::*field)() const, bool mostFirst) {
        return [field, mostFirst](const PlaylistItemPtr& x, const PlaylistItemPtr& y) {
            auto mx = x->mediaItem(), my = y->mediaItem();
            uint32_t cx = mx ? ((*mx).*field)() : 0, cy = my ? ((*my).*field)() : 0;
            return mostFirst ? cx > cy : cx < cy;
        };
    };
    try {
        switch (mode) {
            case kSortTitle: std::stable_sort(sorted.begin(), sorted.end(), byText(&MediaItem::title)); break;
            case kSortArtist: std::stable_sort(sorted.begin(), sorted.end(), byText(&MediaItem::artist)); break;
            case kSortDurationShortestFirst: std::stable_sort(sorted.begin(), sorted.end(), byOptional(durationOf, false)); break;
            case kSortDurationLongestFirst: std::stable_sort(sorted.begin(), sorted.end(), byOptional(durationOf, true)); break;
            case kSortTempoSlowestFirst: std::stable_sort(sorted.begin(), sorted.end(), byOptional(bpmOf, false)); break;
            case kSortTempoFastestFirst: std::stable_sort(sorted.begin(), sorted.end(), byOptional(bpmOf, true)); break;
            case kSortPlayCountMostFirst: std::stable_sort(sorted.begin(), sorted.end(), byCount(&MediaItem::playCount, true)); break;
            case kSortPlayCountLeastFirst: std::stable_sort(sorted.begin(), sorted.end(), byCount(&MediaItem::playCount, false)); break;
            case kSortLastPlayedLatestFirst: std::stable_sort(sorted.begin(), sorted.end(), byOptional(lastPlayedOf, true)); break;
            case kSortLastPlayedEarliestFirst: std::stable_sort(sorted.begin(), sorted.end(), byOptional(lastPlayedOf, false)); break;
            case kSortShuffle: {
                std::lock_guard<std::mutex> rl(gRandomMutex);
                for (size_t i = sorted.size() - 1; i >= 1; --i) std::swap(sorted[i], sorted[shuffleRandom()() % (i + 1)]);
                break;
            }
            case kSortLikesMostFirst: std::stable_sort(sorted.begin(), sorted.end(), byCount(&MediaItem::likes, true)); break;
            default: break;
        }
    } catch (const std::exception&) {
        return;  // the order and the deck positions stay as they were
    }
    items_ = std::move(sorted);
    followEntries(a, b);
    changed();
}

void Playlist::filterItemsWith(const std::optional<std::string>& text) {
    if (!text || text->empty()) return;
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    if (!filteredItems_) {
        filteredItems_.emplace();
        filteredItems_->reserve(items_.size());
    }
    filteredItems_->clear();
    for (const auto& item : items_) {
        auto m = item->mediaItem();
        if (!m) continue;
        if (LibraryText::containsIgnoringCase(m->title(), *text) || LibraryText::containsIgnoringCase(m->artist(), *text))
            filteredItems_->push_back(item);
    }
}

void Playlist::loadItemToChannel(unsigned position, int channel) {
    PlaylistItemPtr item = getItemAtIndex(position > unsigned(INT32_MAX) ? -1 : int(position));
    if (!item) return;
    if (auto library = Playlists::appPlaylists()) library->loadMediaItemToChannel(channel, item, true);
}

std::string Playlist::debug() const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    std::string out = "Playlist: " + name_;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto m = items_[i]->mediaItem();
        out += "[" + std::to_string(i) + "] - " + (m ? m->title() : "") + " / " + (m ? m->artist() : "") + "\r\n";
    }
    return out;
}

PlaylistItemPtr Playlist::getItemById(const std::string& fileHash) const {
    std::lock_guard<std::recursive_mutex> lock(libraryLock());
    for (const auto& item : items_) {
        auto m = item->mediaItem();
        if (m && m->fileHash() == fileHash) return item;
    }
    return nullptr;
}

platform::ImagePtr Playlist::getSquareCoverImage() const {
    PlaylistItemPtr first = getItemAtIndex(0);
    MediaItemPtr track = first ? first->mediaItem() : nullptr;
    if (track) return track->getSquareCoverImage();
    return platform::Image::imageNamed("generic_square_cover.png");
}
