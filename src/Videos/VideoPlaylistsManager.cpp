/*
 * Keeps the videos by id and the playlists that list those ids, and mirrors both in one file. The
 * shared instance loads that file at first use or creates the default playlists; later changes are
 * made in memory under lock_ and written by save. Song scans and the channel download feed it
 * through notifications: a handler adds what was found, and the end of a scan or of a good
 * download saves. Methods that hold lock_ call others that take it again, so it must stay
 * recursive.
 */
#include "Videos/VideoPlaylistsManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Support/Branding.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "Videos/ScanSupport.h"
#include "Videos/VideoServices.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StoredDamage.h"
#include "platform/foundation/StoredKeys.h"

using platform::Date;
using platform::Value;

namespace {

// What a stored dictionary holds under each key (`always`: every version writes it).
struct StoredField {
    const char* key;
    platform::storedkeys::Kind kind;
    // Decides whether an absent key that cannot be put back is reported: a video without "rating"
    // gives a line, one without "title" gives none.
    bool always;
};
constexpr auto T = platform::storedkeys::Kind::Text, D = platform::storedkeys::Kind::Date,
               N = platform::storedkeys::Kind::Count, R = platform::storedkeys::Kind::Float,
               B = platform::storedkeys::Kind::Flag, L = platform::storedkeys::Kind::TextList,
               A = platform::storedkeys::Kind::List;
// A key that is not in this table is read without a check, so the table has to grow with the keys
// a video is stored under.
constexpr StoredField kVideoFields[] = {
    {"videoId", T, true},           {"title", T, false},           {"description", T, false},
    {"category", T, false},         {"datePublished", D, false},   {"duration", N, true},
    {"viewsCount", N, true},        {"favesCount", N, true},       {"numRates", N, true},
    {"rating", R, true},            {"smallthumburl", T, false},   {"smallthumbWidth", N, false},
    {"smallthumbHeight", N, false}, {"largethumburl", T, false},   {"largethumbWidth", N, false},
    {"largethumbHeight", N, false}, {"songTitle", T, false},       {"altVideos", L, false}};
// The same nine keys as kStoredKeys in VideoPlaylist.cpp. A new key belongs in both: there it
// keeps the value out of otherFields, here it gets the value checked.
constexpr StoredField kPlaylistFields[] = {
    {"id", T, false},      {"name", T, true},   {"desc", T, false},           {"date", D, false},
    {"ucreated", B, true}, {"videos", L, true}, {"serverPlaylist", B, false}, {"url", T, false},
    {"turl", T, false}};
// As save writes them, "c" is the date of the last good channel load, "a" the videos and "b" the
// playlists. The lists are optional because save leaves out an empty one.
constexpr StoredField kTopFields[] = {{"c", D, true}, {"a", A, false}, {"b", A, false}};

// What a dictionary of "videos.dat" holds that cannot be read as it stands, one line each: a key
// every version writes that is missing, a value of another kind or out of range. A key that damage
// renamed (the file keeps each key's text once, for every dictionary) is put back under its name,
// and that is said too.
template <size_t N>
std::vector<std::string> storedProblems(Value& d, const StoredField (&fields)[N]) {
    // The dictionary is changed in place when a renamed key is put back, so the fromDict that runs
    // afterwards finds the value under its proper name.
    Value::Dict* entries = const_cast<Value::Dict*>(d.asDict());
    if (!entries) return {std::string("it is ") + d.kindName() + ", not a dictionary"};
    std::vector<std::string_view> known;
    for (const StoredField& f : fields) known.push_back(f.key);
    std::vector<std::string> out;
    for (const StoredField& f : fields) {
        auto it = entries->find(f.key);
        if (it == entries->end()) {
            std::string line = platform::storedkeys::putBackRenamed(d, f.key, known);
            if (line.empty()) {
                if (f.always) out.push_back("\"" + std::string(f.key) + "\", which every version writes, is missing");
                continue;
            }
            out.push_back(std::move(line));
            // The first lookup ended without an entry, so the restored key is looked up again
            // before its value is checked like the others.
            it = entries->find(f.key);
        }
        const Value& v = it->second;
        const bool fits = platform::storedkeys::holds(f.kind, v);
        if (!fits) out.push_back("\"" + std::string(f.key) + "\" (" + v.kindName() + ") cannot be read as it stands");
    }
    return out;
}

// Guards the pointer gShared and not the store behind it, which has its own lock_.
std::mutex gSharedMutex;
VideoPlaylistsManagerPtr gShared;

const Date kUnixEpoch = Date::fromUnixTime(0);

// The result has a fresh id and belongs to no list yet; the caller puts it in allPlaylists_ or
// keeps it apart, as is done for the search results.
VideoPlaylistPtr makePlaylist(const std::string& name, const std::string& desc, bool userCreated) {
    auto p = VideoPlaylist::init();
    p->uniqueId = Utils::newuuid();
    p->name = name;
    p->desc = desc;
    p->userCreated = userCreated;
    return p;
}

std::string ownLibraryDescription() {
    return "Music videos for songs in your " + Branding::applicationName() + " playlists";
}

// The flag is tested as well as the name, so a playlist the user made under that name is still
// shown with its own name and description.
bool isOwnLibraryPlaylist(const VideoPlaylist& p) {
    return !p.userCreated && p.name == VideoPlaylistsManager::kKelvoraName;
}

// Walks the whole list, and expects the caller to hold lock_, since the ids can change on another
// thread.
bool lists(const VideoPlaylistPtr& p, const std::string& id) {
    return std::find(p->videos.begin(), p->videos.end(), id) != p->videos.end();
}

}  // namespace

// load runs with gSharedMutex held, so a second thread waits for a filled store instead of seeing
// an empty one. This mutex is not recursive: nothing that load reaches may call this method, or
// the thread would wait for itself.
VideoPlaylistsManagerPtr VideoPlaylistsManager::videoPlaylistsManager() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        gShared = std::make_shared<VideoPlaylistsManager>();
        gShared->load();
    }
    return gShared;
}

// Whoever still holds the old pointer keeps that store alive; the next call of
// videoPlaylistsManager makes another one and reads the file again.
void VideoPlaylistsManager::resetShared() {
    std::lock_guard lock(gSharedMutex);
    gShared.reset();
}

VideoPlaylistsManager::VideoPlaylistsManager() : dateLoadedServerPlaylists_(kUnixEpoch) {}

// The scans register closures that hold a plain this, so their registrations must end before the
// object does.
VideoPlaylistsManager::~VideoPlaylistsManager() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

// The map is a copy that can be walked without the lock, but its pointers lead to the same video
// objects the store uses.
std::map<std::string, YoutubeVideoPtr> VideoPlaylistsManager::allVideos() {
    std::lock_guard lock(lock_);
    return allVideos_;
}

std::vector<VideoPlaylistPtr> VideoPlaylistsManager::allPlaylists() {
    std::lock_guard lock(lock_);
    return allPlaylists_;
}

YoutubeVideoPtr VideoPlaylistsManager::getVideo(const std::string& videoId) {
    std::lock_guard lock(lock_);
    // Looked up with find because the index operator would insert an empty entry for an unknown
    // id, and save would then follow a null pointer.
    auto it = allVideos_.find(videoId);
    return it == allVideos_.end() ? nullptr : it->second;
}

bool VideoPlaylistsManager::playlistNameAlreadyinUse(const std::string& name) {
    std::lock_guard lock(lock_);
    return std::any_of(allPlaylists_.begin(), allPlaylists_.end(), [&](const auto& p) { return p->name == name; });
}

// The name check and the insertion share one hold of the lock, so two threads cannot both add the
// same name. With saveNow false the caller saves later, as the channel load does once for all its
// channels.
bool VideoPlaylistsManager::addPlaylist(const VideoPlaylistPtr& playlist, bool saveNow) {
    {
        std::lock_guard lock(lock_);
        if (playlistNameAlreadyinUse(playlist->name)) return false;
        allPlaylists_.push_back(playlist);
    }
    if (saveNow) save();
    return true;
}

void VideoPlaylistsManager::createPlaylist(const std::string& name) {
    {
        std::lock_guard lock(lock_);
        allPlaylists_.push_back(makePlaylist(name, "A custom video playlist", true));
    }
    save();
}

void VideoPlaylistsManager::deletePlaylist(const VideoPlaylistPtr& playlist) {
    {
        std::lock_guard lock(lock_);
        // Compares pointers, not names or ids, so the caller must pass the very object the store
        // handed out.
        std::erase(allPlaylists_, playlist);
    }
    save();
}

bool VideoPlaylistsManager::renamePlaylist(const VideoPlaylistPtr& playlist, const std::string& newName) {
    {
        std::lock_guard lock(lock_);
        if (newName.empty()) return false;
        // Has to come before the check for a name in use, which would find this playlist itself
        // and refuse. Nothing has changed, so nothing is saved.
        if (newName == playlist->name) return true;
        // The system playlists are found again by their names: a second playlist of such a name
        // would take its place at the next start.
        if (playlistNameAlreadyinUse(newName)) return false;
        playlist->name = newName;
    }
    save();
    return true;
}

std::vector<VideoPlaylistPtr> VideoPlaylistsManager::getAddablePlaylists() {
    std::lock_guard lock(lock_);
    std::vector<VideoPlaylistPtr> out;
    for (const auto& p : allPlaylists_)
        if (!p->isServerPlaylist()) out.push_back(p);
    return out;
}

// When the store already has the id, its older object is kept and loses its runtimeOnly mark, so a
// video first met as a search result gets written from now on. Returns false if the playlist lists
// the id already. The caller has to save.
bool VideoPlaylistsManager::addVideo(const YoutubeVideoPtr& video, const VideoPlaylistPtr& playlist) {
    std::lock_guard lock(lock_);
    if (lists(playlist, video->videoId)) return false;
    auto [it, isNew] = allVideos_.emplace(video->videoId, video);
    if (!isNew) it->second->runtimeOnly = false;
    playlist->videos.push_back(video->videoId);
    return true;
}

bool VideoPlaylistsManager::addSearchResult(const YoutubeVideoPtr& video) {
    std::lock_guard lock(lock_);
    auto results = getSearchResultsPlaylist();
    if (lists(results, video->videoId)) return false;
    // Only a video new to the store is marked runtimeOnly. Marking one that a playlist already
    // uses would leave it out of the next save.
    if (!allVideos_.count(video->videoId)) {
        video->runtimeOnly = true;
        allVideos_[video->videoId] = video;
    }
    results->videos.push_back(video->videoId);
    return true;
}

VideoPlaylistPtr VideoPlaylistsManager::getSearchResultsPlaylist() {
    std::lock_guard lock(lock_);
    // Made at first use and kept out of allPlaylists_, so save does not write it and its name does
    // not count as taken.
    if (!searchResultsPlaylist_) searchResultsPlaylist_ = makePlaylist("Search results", "Music video search results", false);
    return searchResultsPlaylist_;
}

// One playlist object is reused for every video, so a caller that still holds an earlier result
// sees its name and ids change. Gives null when the video has no song title or no alternatives.
VideoPlaylistPtr VideoPlaylistsManager::getAlterativeVideosPlaylist(const YoutubeVideo& video) {
    if (!video.songTitle || video.alternativeVideos.empty()) return nullptr;
    std::lock_guard lock(lock_);
    if (!alternativeVideosPlaylist_) alternativeVideosPlaylist_ = makePlaylist("", "", false);
    alternativeVideosPlaylist_->name = *video.songTitle + " Music Videos";
    alternativeVideosPlaylist_->desc = "Other music videos for " + *video.songTitle;
    alternativeVideosPlaylist_->videos = video.alternativeVideos;
    return alternativeVideosPlaylist_;
}

void VideoPlaylistsManager::removeVideo(const std::string& videoId, const VideoPlaylistPtr& playlist, bool saveNow) {
    {
        std::lock_guard lock(lock_);
        // The video leaves the store only when no other playlist here lists it. With v1 in A and
        // B, removing it from A keeps the video, and removing it from B afterwards erases it.
        bool elsewhere = std::any_of(allPlaylists_.begin(), allPlaylists_.end(),
                                     [&](const auto& p) { return p != playlist && lists(p, videoId); });
        if (!elsewhere) allVideos_.erase(videoId);
        std::erase(playlist->videos, videoId);
    }
    // Sent after the lock is released, so an observer does not run while other threads are kept
    // out of the store.
    Utils::sendNotificationValue(kVideoRemovedNotification, shared_from_this(), Value(platform::ObjectPtr(playlist)));
    if (saveNow) save();
}

void VideoPlaylistsManager::removeAllVideosFromPlaylist(const VideoPlaylistPtr& playlist) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(lock_);
        // A copy is walked below, because removeVideo erases from the playlist's own list and
        // would upset a loop over it.
        ids = playlist->videos;
    }
    if (ids.empty()) return;
    // Saving is put off to the end, so the file is written once however many videos go.
    for (const auto& id : ids) removeVideo(id, playlist, false);
    Utils::sendNotificationValue(kVideoRemovedNotification, shared_from_this(), Value(platform::ObjectPtr(playlist)));
    save();
}

// The returned videos are the store's own objects, which can differ from those passed in when an
// id was known before. A repeated id counts once: x, y, x gives x, y. The order is that of the
// input, and the caller has to save.
std::vector<YoutubeVideoPtr> VideoPlaylistsManager::replaceVideosOfPlaylist(const VideoPlaylistPtr& playlist,
                                                                             const std::vector<YoutubeVideoPtr>& videos) {
    std::vector<YoutubeVideoPtr> stored;
    std::vector<std::string> ids;
    std::lock_guard lock(lock_);
    for (const auto& v : videos) {
        if (std::find(ids.begin(), ids.end(), v->videoId) != ids.end()) continue;
        auto [it, isNew] = allVideos_.emplace(v->videoId, v);
        if (!isNew) it->second->runtimeOnly = false;
        ids.push_back(v->videoId);
        stored.push_back(it->second);
    }
    playlist->videos = std::move(ids);
    return stored;
}

// --- File ---------------------------------------------------------------------------------------

std::string VideoPlaylistsManager::filePath() {
    std::string folder = platform::paths::append(platform::paths::documentsFolder(), kFolderName);
    // Made when it is missing, so that the first save has a folder to write into.
    if (!platform::files::isDirectory(folder)) platform::files::createDirectory(folder, false, 0755);
    return platform::paths::append(folder, kFileName);
}

bool VideoPlaylistsManager::save() {
    std::lock_guard lock(lock_);
    // Set by load when the file holds something that could not be kept aside; writing now would
    // destroy it, so the save is refused until a later load clears the mark.
    if (keepFileAsIs_) return false;
    Value root = Value::dict();
    // Keys of another version, as read.
    for (const auto& [key, value] : otherStoredFields_) root.set(key, value);
    // Set after the kept keys, so the store's own value wins should a key occur in both.
    root.set("c", dateLoadedServerPlaylists_);
    Value videos = Value::array();
    for (const auto& [id, v] : allVideos_)
        if (!v->runtimeOnly) videos.push(v->toDict());
    // An empty list is left out altogether, and load then simply starts with none.
    if (videos.size() > 0) root.set("a", std::move(videos));
    if (!allPlaylists_.empty()) {
        Value playlists = Value::array();
        for (const auto& p : allPlaylists_) playlists.push(p->toDict());
        root.set("b", std::move(playlists));
    }
    std::string why;
    auto bytes = platform::plist::writeBinary(root, &why);
    if (!bytes) {
        QV_ERROR("videos.dat: cannot serialise the store: %s", why.c_str());
        return false;
    }
    if (!platform::files::writeAtomically(filePath(), *bytes, 0644, &why)) {
        QV_ERROR("videos.dat: cannot be saved: %s", why.c_str());
        return false;
    }
    return true;
}

// Expects lock_ to be held. The three pointers are derived from the names, so this must run again
// whenever allPlaylists_ is rebuilt. A pointer whose playlist is not found stays null, and
// onSongWithVideos then ignores what the scan finds.
void VideoPlaylistsManager::resolveSystemPlaylists() {
    iPodLibPlaylist_.reset();
    iTunesTopSongsPlaylist_.reset();
    kelvoraPlaylist_.reset();
    for (const auto& p : allPlaylists_) {
        // A channel that happens to bear a system playlist's name must not become the target of a
        // scan.
        if (p->isServerPlaylist()) continue;
        // Renamed only while no playlist of the current name has been met, and before the tests
        // below, so the renamed one is picked up in the same pass.
        if (!p->userCreated && p->name == kFormerKelvoraName && !kelvoraPlaylist_) p->name = kKelvoraName;
        if (p->name == kIPodLibName) iPodLibPlaylist_ = p;
        else if (p->name == kTopSongsName) iTunesTopSongsPlaylist_ = p;
        else if (p->name == kKelvoraName) kelvoraPlaylist_ = p;
    }
}

// There are three ways through: no file leads to the default store, an unreadable file is first
// moved aside and then replaced by the default store, and a readable one is taken over record by
// record while its problems are collected.
void VideoPlaylistsManager::load() {
    std::string path = filePath();
    {
        std::lock_guard lock(lock_);
        loadDamage_.clear();
        // Cleared before any path below can reach save, since a mark left from an earlier load
        // would make that save refuse.
        keepFileAsIs_ = false;
        otherStoredFields_.clear();
    }
    if (!platform::files::exists(path)) {
        create();
        return;
    }
    std::string why;
    platform::plist::ReadNotes notes;
    auto root = platform::plist::readFile(path, &why, &notes);
    if (!root || !root->isDict()) {
        if (root) why = "not a dictionary";
        std::string aside = platform::files::moveAside(path);
        QV_WARN("videos.dat cannot be read (%s); %s, a new store is made", why.c_str(),
                aside.empty() ? "it cannot be kept aside" : ("kept as " + platform::paths::lastComponent(aside)).c_str());
        {
            std::lock_guard lock(lock_);
            loadDamage_ = platform::storeddamage::unreadable("videos.dat", why, aside, "a new video store was made");
            // Not written over when it could not be kept aside.
            keepFileAsIs_ = aside.empty() && platform::files::exists(path);
        }
        // Comes after keepFileAsIs_ is settled, because create ends in a save that would otherwise
        // write over a file that could not be moved.
        create();
        return;
    }
    std::lock_guard lock(lock_);
    // Whatever cannot be read as it stands is said, and the file as read kept aside once before
    // the next save writes what could be read.
    std::vector<std::string> problems = notes.lines();
    for (std::string& line : storedProblems(*root, kTopFields)) problems.push_back(std::move(line));
    static constexpr std::string_view kTopKeys[] = {"a", "b", "c"};
    otherStoredFields_ = platform::storedkeys::others(*root, kTopKeys);
    allVideos_.clear();
    // A date that is not finite is passed over: with NaN the age computed in
    // shouldLoadServerPlaylists would be NaN too, which is never greater than the limit, so the
    // channels would not be loaded again.
    if (const Value* c = root->get("c"))
        if (auto d = c->asDate(); d && std::isfinite(d->secondsSinceReferenceDate)) dateLoadedServerPlaylists_ = *d;
    // Reached without const because storedProblems may put keys back inside each record, and must
    // do so before fromDict reads it.
    if (Value* a = const_cast<Value*>(root->get("a")); a && a->asArray()) {
        size_t i = 0;
        for (Value& d : *a->asArray()) {
            std::string where = "video " + std::to_string(i++);
            for (std::string& line : storedProblems(d, kVideoFields)) problems.push_back(where + ": " + line);
            if (auto v = YoutubeVideo::fromDict(d)) {
                // The last of the same id wins, as ever; no writer gives an id twice.
                if (!allVideos_.insert_or_assign(v->videoId, v).second)
                    problems.push_back(where + " has the id of an earlier video (" + v->videoId + "), which it replaces");
            } else {
                problems.push_back(where + " has no video id; it is dropped");
            }
        }
    }
    allPlaylists_.clear();
    // Read after the videos, because the ids of each playlist are checked against allVideos_; the
    // other way round every id would be dropped.
    if (Value* b = const_cast<Value*>(root->get("b")); b && b->asArray()) {
        size_t i = 0;
        for (Value& d : *b->asArray()) {
            std::string where = "playlist " + std::to_string(i++);
            for (std::string& line : storedProblems(d, kPlaylistFields)) problems.push_back(where + ": " + line);
            const Value* server = d.get("serverPlaylist");
            VideoPlaylistPtr p;
            if (server && server->boolOr(false)) p = ServerPlaylist::fromDict(d);
            else p = VideoPlaylist::fromDict(d);
            // Here the first of a name stays and a later one is dropped, the reverse of the rule
            // for videos. Names have to be unique because the system playlists are found by them.
            if (!p || playlistNameAlreadyinUse(p->name)) {
                problems.push_back(where + (p ? " has the name of an earlier one" : " has no name") + "; it is dropped");
                continue;
            }
            // Every listed id must resolve to a stored video.
            std::erase_if(p->videos, [&](const std::string& id) { return !allVideos_.count(id); });
            allPlaylists_.push_back(p);
        }
    }
    resolveSystemPlaylists();
    if (problems.empty()) return;
    for (const std::string& line : problems) QV_WARN("videos.dat: %s", line.c_str());
    // Must run before the save below, while the path still holds the file as it was read.
    std::string kept = platform::storeddamage::keepCopyAside(path, "videos.dat");
    // Without a copy the file on disk is the only full record, so this and later saves are held
    // back.
    if (kept.empty()) keepFileAsIs_ = true;
    loadDamage_ = platform::storeddamage::readInPart("videos.dat", problems, kept, "store");
    // What could be read, written now: the copy aside is made once, not at every start.
    if (!kept.empty()) save();
}

std::string VideoPlaylistsManager::loadDamage() {
    std::lock_guard lock(lock_);
    return loadDamage_;
}

std::string VideoPlaylistsManager::takeLoadDamage() {
    std::lock_guard lock(lock_);
    // Hands over the text and empties it in one step under the lock, so the damage is told once;
    // loadDamage only looks.
    return std::exchange(loadDamage_, std::string());
}

// Only the shown text changes. The stored name stays as it is, because resolveSystemPlaylists
// needs it to find the playlist at the next load.
std::string VideoPlaylistsManager::shownName(const VideoPlaylist& p) {
    return isOwnLibraryPlaylist(p) ? Branding::applicationName() + " songs" : p.name;
}

std::string VideoPlaylistsManager::shownDescription(const VideoPlaylist& p) {
    return isOwnLibraryPlaylist(p) ? ownLibraryDescription() : p.desc;
}

// The first three playlists must carry the constant names that resolveSystemPlaylists looks for.
// The last is marked as the user's own and is not tied to a scan.
void VideoPlaylistsManager::create() {
    {
        std::lock_guard lock(lock_);
        allPlaylists_.clear();
        allPlaylists_.push_back(makePlaylist(kIPodLibName, "Music videos for songs in your device's iPod library", false));
        allPlaylists_.push_back(makePlaylist(kKelvoraName, ownLibraryDescription(), false));
        allPlaylists_.push_back(
            makePlaylist(kTopSongsName, "Music videos for the best selling iTunes music store songs", false));
        allPlaylists_.push_back(makePlaylist(kMyVideosName, "Add music videos from search results to this playlist", true));
        resolveSystemPlaylists();
        // With this date the channel list counts as never loaded, its age being the whole time
        // since 1970.
        dateLoadedServerPlaylists_ = kUnixEpoch;
    }
    save();
}

// --- Scans --------------------------------------------------------------------------------------

void VideoPlaylistsManager::onSongWithVideos(const platform::Notification& n, const VideoPlaylistPtr& playlist,
                                             const char* notification) {
    // The parser passes the song as an object in the notification. Anything that is not a song, a
    // song without videos and a missing target playlist are all ignored.
    const Value* value = n.info("value");
    auto song = value ? std::dynamic_pointer_cast<Song>(value->asObject()) : nullptr;
    if (!song || !song->videos || song->videos->empty() || !playlist) return;
    bool added;
    {
        std::lock_guard lock(lock_);
        // The first video stands for the song in the playlist and the rest become its
        // alternatives. A song with v1, v2, v3 puts v1 in the playlist, stores v2 and v3, and
        // lists their ids in v1's alternativeVideos.
        YoutubeVideoPtr first = song->videos->front();
        added = addVideo(first, playlist);
        // This can be another object than first, since addVideo keeps a video stored earlier under
        // the id; the alternatives must go to the one the store uses.
        YoutubeVideoPtr stored = allVideos_[first->videoId];
        if (song->videos->size() > 1) {
            // Taken off so that the loop meets only the alternatives. This changes the song
            // itself, which afterwards holds just those.
            song->videos->erase(song->videos->begin());
            for (const auto& other : *song->videos) {
                allVideos_.emplace(other->videoId, other);
                stored->alternativeVideos.push_back(other->videoId);
            }
        }
    }
    // Sent outside the lock, and only when the playlist has grown, so a song found again in a
    // later scan stays quiet.
    if (added) Utils::sendNotification(notification, shared_from_this());
}

// Ends both registrations for the parser that posted the notification, leaving those of other
// parsers alone. Videos found during the scan are in memory only until the save here.
void VideoPlaylistsManager::onScanDone(const platform::Notification& n, const char* foundName, const char* doneName) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, foundName, n.object.get());
    center.removeObserver(this, doneName, n.object.get());
    save();
}

void VideoPlaylistsManager::beginParsingTopSongs() {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (topSongsParser_) {
        topSongsParser_->abortParsing();
        topSongsParser_.reset();
    }
    topSongsParser_ = TopSongsParser::initWithMaxResults(999999);
    // Bound to this one parser, so results of another are not taken for it.
    center.addObserver(this, TopSongsParser::kSongWithVideosNotification, topSongsParser_.get(),
                       [this](const platform::Notification& n) {
                           // The playlist pointer is read when a song arrives, not when the scan
                           // starts, so a playlist resolved anew in between is the one that gets
                           // the video.
                           onSongWithVideos(n, iTunesTopSongsPlaylist_, kTopSongVideoAddedNotification);
                       });
    center.addObserver(this, TopSongsParser::kDoneNotification, topSongsParser_.get(), [this](const platform::Notification& n) {
        onScanDone(n, TopSongsParser::kSongWithVideosNotification, TopSongsParser::kDoneNotification);
    });
    // Started last, so that both observers are in place before the first song can be announced.
    topSongsParser_->beginParsing();
}

namespace {
// Both library scans pass the same slot, so starting one aborts the other. The flag own picks the
// library to parse and the matching pair of notification names; the names must agree with it, or
// the handlers would wait for notifications meant for the other scan.
void beginLibraryScan(VideoPlaylistsManager* m, MusicLibParserPtr& slot, bool own,
                      std::function<void(const platform::Notification&)> onFound,
                      std::function<void(const platform::Notification&)> onDone) {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (slot) {
        slot->abortParsing();
        slot.reset();
    }
    slot = MusicLibParser::initWithMaxResults(999999);
    slot->setParseKelvoraLib(own);
    center.addObserver(m, own ? MusicLibParser::kKelvoraSongNotification : MusicLibParser::kIPodSongNotification,
                       slot.get(), std::move(onFound));
    center.addObserver(m, own ? MusicLibParser::kKelvoraDoneNotification : MusicLibParser::kIPodDoneNotification,
                       slot.get(), std::move(onDone));
    slot->beginParsing();
}
}  // namespace

void VideoPlaylistsManager::beginParsingiPodLib() {
    beginLibraryScan(
        this, musicLibParser_, false,
        [this](const platform::Notification& n) { onSongWithVideos(n, iPodLibPlaylist_, kIPodVideoAddedNotification); },
        [this](const platform::Notification& n) {
            onScanDone(n, MusicLibParser::kIPodSongNotification, MusicLibParser::kIPodDoneNotification);
        });
}

// Differs from beginParsingiPodLib in the flag, the playlist that is filled and the notifications.
// The names given to onScanDone must be those beginLibraryScan registers for this flag, or the
// observers would stay.
void VideoPlaylistsManager::beginSearchingKelvoraSongs() {
    beginLibraryScan(
        this, musicLibParser_, true,
        [this](const platform::Notification& n) { onSongWithVideos(n, kelvoraPlaylist_, kKelvoraVideoAddedNotification); },
        [this](const platform::Notification& n) {
            onScanDone(n, MusicLibParser::kKelvoraSongNotification, MusicLibParser::kKelvoraDoneNotification);
        });
}

// --- Channels -----------------------------------------------------------------------------------

std::string VideoPlaylistsManager::serverPlaylistsUrl() {
    // A bundle without "RootFolder" adds nothing, so the path then follows directly on the base
    // address.
    return UserData::webServiceBaseUrl() + platform::bundle::infoValue("RootFolder").stringOr("") + "/channels.xml";
}

// Says no while offline and while a load holds its mark. Otherwise the age of the last good load
// decides, and it must exceed the limit: an age equal to it is not yet enough.
bool VideoPlaylistsManager::shouldLoadServerPlaylists() {
    if (!NetworkStatus::sharedNetworkStatus().canConnectToInternet() || serverPlaylistsLoading_) return false;
    return Date::now().secondsSinceReferenceDate - dateLoadedServerPlaylists_.secondsSinceReferenceDate >
           kServerPlaylistsReloadSec;
}

void VideoPlaylistsManager::beginLoadServerPlaylists() {
    // Tested here as well as in shouldLoadServerPlaylists, so a direct call cannot start a second
    // download beside a running one.
    if (serverPlaylistsLoading_) return;
    serverPlaylistsLoading_ = true;
    // Fetched with the feeds' rules: an error status or an over-long reply is a failed load (an
    // empty document, which reports its error like a broken one). The download may take the
    // server's whole deadline and the reply may be long: both are done on a thread of their own,
    // and the screen hears of the end on the main thread ("done" is delivered there).
    std::weak_ptr<VideoPlaylistsManager> weakSelf = std::static_pointer_cast<VideoPlaylistsManager>(shared_from_this());
    // The address is worked out before the thread starts, so the thread needs nothing from the
    // manager. The key is a bare address that serves only to name the observer and is not
    // followed, as the manager may be gone by then.
    ScanSupport::runDetached([weakSelf, key = static_cast<const void*>(this), url = serverPlaylistsUrl()] {
        std::string why;
        auto bytes = VideoServices::downloadReply(url, &why);
        // Kept beside the parser's own error, so that a failed download is reported with its cause
        // and not as a malformed reply.
        const std::string failure = bytes ? "" : "its reply could not be downloaded (" + why + ")";
        XmlFilePtr file = XmlFile::initWithData(bytes ? std::move(*bytes) : platform::Data{});
        // The manager can be released during a long download; then nobody is left to take the
        // channels and parsing is skipped.
        if (weakSelf.expired()) return;
        // The closure holds file, which keeps the document alive until "done" arrives; removing
        // the observer there lets go of it again.
        platform::NotificationCenter::defaultCenter().addObserver(
            key, "done", file.get(), [weakSelf, key, file, failure](const platform::Notification&) {
                platform::NotificationCenter::defaultCenter().removeObserver(key, "done", file.get());
                if (auto self = weakSelf.lock()) self->onServerPlaylistsLoadComplete(file, failure);
            });
        // Follows the registration, so that "done" cannot be posted before anyone listens.
        file->beginParsing();
    });
}

// A failed load adds no channel and leaves the load date and the file alone; it only announces the
// error. A good one adds what is new, moves the date on and saves once.
void VideoPlaylistsManager::onServerPlaylistsLoadComplete(const XmlFilePtr& file, const std::string& failure) {
    auto doc = file->responseDoc();
    if (file->error() || !doc || !doc->rootElement()) {
        std::string why = failure.empty() ? "malformed reply: " + file->errorMessage() : failure;
        QV_WARN("channel list: %s", why.c_str());
        platform::Value info = platform::Value::dict();
        info.set("errorMessage", platform::Value("The video channel list failed: " + why));
        Utils::sendNotification(kServerPlaylistsDoneNotification, nullptr, info);
        return;
    }
    for (const auto& channel : doc->rootElement()->children()) {
        if (channel->name() != "channel" && channel->name() != "channelEx") continue;
        auto children = channel->mapChildren();
        auto text = [&](const char* child) {
            auto it = children.find(child);
            if (it == children.end() || !it->second->innerText()) return std::string();
            const std::string& t = *it->second->innerText();
            // Finds the first and last characters that are not blank: for two spaces, Rock and a
            // line break, b is 2 and e is 5, so four characters are taken. Text of blanks only
            // gives an empty string.
            size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
            return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
        };
        auto p = ServerPlaylist::init(text("url"));
        p->uniqueId = Utils::newuuid();
        p->name = text("name");
        p->desc = text("desc");
        p->thumbnailUrl = text("thumburl");
        // A playlist without a name would be dropped by fromDict at the next load, so it is not
        // added at all.
        if (p->name.empty()) continue;
        // A name already in use is refused, so a repeated load adds and announces only new
        // channels and leaves the known ones as they are.
        if (addPlaylist(p, false)) Utils::sendNotification(kServerPlaylistAddedNotification);
    }
    // Set before the save, so that the date goes into the file with the channels and the next
    // start does not ask for them too soon.
    dateLoadedServerPlaylists_ = Date::now();
    save();
    // Held from its start to its good end: after a failed load the list is not asked for again
    // until the next start.
    serverPlaylistsLoading_ = false;
    Utils::sendNotification(kServerPlaylistsDoneNotification);
}
