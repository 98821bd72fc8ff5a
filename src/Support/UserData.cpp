#include "Support/UserData.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DocumentsFolder.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/StoredDamage.h"
#include "platform/foundation/StoredKeys.h"

using platform::Value;

namespace {

std::mutex gHooksMutex;
UserDataLibraryHooks gHooks;

// Creation is reentrant on the creating thread: the library's loading may ask for the store,
// which is published before the library is made.
std::recursive_mutex gCreateMutex;
std::mutex gInstanceMutex;
UserDataPtr gInstance;
// While the creating thread makes the published store's library, other threads asking for the
// store wait for it: a caller never sees a store whose library is still being read (the window
// reads a large library on a thread of its own while its screens are being set up).
std::condition_variable gLibraryAttached;
bool gAttaching = false;
std::thread::id gAttachingThread;

std::mutex gUrlMutex;
std::string gWebServiceBaseUrl;

constexpr const char* kDefaultWebServiceBaseUrl = "https://service.quorvane.example/";

size_t characterCount(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string infoString(std::string_view key) { return platform::bundle::infoValue(key).stringOr(""); }

// What each setting this version reads must be, to be read at all. A value of another kind
// cannot be used: it is reported and dropped at load (the file is first kept aside).
enum class SettingKind { Number, Text };
struct KnownSetting {
    const char* key;
    SettingKind kind;
};
constexpr KnownSetting kKnownSettings[] = {
    {"autoMixDur", SettingKind::Number},        {"autoMixOn", SettingKind::Number},
    {"passCode", SettingKind::Number},          {"shakeToMix", SettingKind::Number},
    {"appId", SettingKind::Text},               {"effectsPack1Installed", SettingKind::Number},
    {"useAutomixSamples", SettingKind::Number}, {"reduceBassAutoMix", SettingKind::Number},
    {"ageVerified", SettingKind::Number},       {"emailAddress", SettingKind::Text},
    {"tempoFaderValue", SettingKind::Number},   {"analogMode", SettingKind::Number},
    {"musicPlayerOn", SettingKind::Number},     {"scratchSpringBackUnitPeriod", SettingKind::Number},
    {"timestretchDisabled", SettingKind::Number}, {"downloadedTracksRequested", SettingKind::Number},
    {"downloadedFreeTracksRequested", SettingKind::Number}, {"wifiPartyServerName", SettingKind::Text},
};

// Removes from the settings what cannot be read and answers one line per removed part.
std::vector<std::string> dropUnreadableSettings(Value& settings) {
    std::vector<std::string> problems;
    // A key damage renamed (a byte or two of its text): put back under its name, and said. Only
    // then is a missing setting damage: older versions wrote fewer.
    std::vector<std::string_view> keys;
    for (const KnownSetting& k : kKnownSettings) keys.push_back(k.key);
    keys.push_back("playlist");
    for (std::string_view key : keys)
        if (std::string line = platform::storedkeys::putBackRenamed(settings, key, keys); !line.empty())
            problems.push_back(std::move(line));
    for (const KnownSetting& known : kKnownSettings) {
        const Value* v = settings.get(known.key);
        if (!v) continue;
        bool fits = known.kind == SettingKind::Number ? v->isNumber() : v->isString();
        if (fits) continue;
        problems.push_back("\"" + std::string(known.key) + "\" is " + v->kindName() + ", not " +
                           (known.kind == SettingKind::Number ? "a number" : "a text") + "; it is dropped");
        settings.remove(known.key);
    }
    if (Value* list = settings.get("playlist")) {
        if (!list->isArray()) {
            problems.push_back(std::string("\"playlist\" is ") + list->kindName() + ", not a list; it is dropped");
            settings.remove("playlist");
        } else {
            Value::Array kept;
            const Value::Array& entries = *list->asArray();
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].isDict()) {
                    kept.push_back(entries[i]);
                } else {
                    problems.push_back("\"playlist\" entry " + std::to_string(i) + " is " + entries[i].kindName() +
                                       ", not a dictionary; it is dropped");
                }
            }
            if (kept.size() != entries.size()) *list = Value(std::move(kept));
        }
    }
    return problems;
}

// The settings whose control offers a range of values: a stored value outside it (or not a
// finite number) is none the control could have set; it is reported and its default used.
struct RangedSetting {
    const char* key;
    double least, most;
    bool leastExcluded;  // "above least"
    double fallback;
    bool singlePrecision;
    const char* control;
};
constexpr RangedSetting kRangedSettings[] = {
    {"autoMixDur", 1, 30, false, 7, true, "the auto mix duration's choices"},
    {"tempoFaderValue", 0, 8, true, 8, true, "the tempo fader's range"},
    {"scratchSpringBackUnitPeriod", 0.1, 10, false, 0.1, false, "the scratch spring-back duration's choices"},
};

std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Sets each ranged setting whose value lies outside its range to its default and answers one
// line per setting so set.
std::vector<std::string> defaultOutOfRangeSettings(Value& settings) {
    std::vector<std::string> problems;
    for (const RangedSetting& r : kRangedSettings) {
        const Value* v = settings.get(r.key);
        if (!v || !v->isNumber()) continue;
        const double x = v->asReal().value_or(0.0);
        const bool inside = std::isfinite(x) && (r.leastExcluded ? x > r.least : x >= r.least) && x <= r.most;
        if (inside) continue;
        problems.push_back("\"" + std::string(r.key) + "\" is " + numberText(x) + ", outside " + r.control + " (" +
                           (r.leastExcluded ? "above " : "") + numberText(r.least) + " to " + numberText(r.most) +
                           "); the default " + numberText(r.fallback) + " is used");
        // Written as the application writes it.
        settings.set(r.key, r.singlePrecision ? Value::singlePrecision(float(r.fallback)) : Value(r.fallback));
    }
    return problems;
}

// Whether the file at path (a regular file, not a link, readable by its owner alone) holds
// exactly these bytes.
bool fileHolds(const std::string& path, const platform::Data& bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 ||
        uint64_t(st.st_size) != bytes.size())
        return false;
    std::optional<platform::Data> there = platform::files::readBounded(path, bytes.size());
    return there && *there == bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The shared store

UserDataPtr UserData::userData() {
    {
        std::unique_lock lock(gInstanceMutex);
        gLibraryAttached.wait(lock, [] { return !gAttaching || gAttachingThread == std::this_thread::get_id(); });
        if (gInstance) return gInstance;
    }
    std::lock_guard create(gCreateMutex);
    {
        std::lock_guard lock(gInstanceMutex);
        if (gInstance) return gInstance;
    }
    UserDataPtr store = init();
    auto hooks = libraryHooks();
    {
        std::lock_guard lock(gInstanceMutex);
        gInstance = store;
        gAttaching = bool(hooks.makeAndLoadLibrary);
        gAttachingThread = std::this_thread::get_id();
    }
    // Whatever way the library's making ends (a throw included), the waiting threads go on.
    struct Attached {
        ~Attached() {
            {
                std::lock_guard lock(gInstanceMutex);
                gAttaching = false;
            }
            gLibraryAttached.notify_all();
        }
    } attached;
    if (hooks.makeAndLoadLibrary) store->setPlaylists(hooks.makeAndLoadLibrary());
    return store;
}

UserDataPtr UserData::init() {
    auto store = std::make_shared<UserData>();
    store->load();
    return store;
}

void UserData::setLibraryHooks(UserDataLibraryHooks hooks) {
    std::lock_guard lock(gHooksMutex);
    gHooks = std::move(hooks);
}

UserDataLibraryHooks UserData::libraryHooks() {
    std::lock_guard lock(gHooksMutex);
    return gHooks;
}

void UserData::discardShared() {
    std::lock_guard create(gCreateMutex);
    std::lock_guard lock(gInstanceMutex);
    gInstance.reset();
}

std::string UserData::filePath() { return platform::paths::append(platform::paths::documentsFolder(), "data.bin"); }

// ---------------------------------------------------------------------------------------------
// Persistence

bool UserData::save() { return saveSettingsAndLibrary(false); }

bool UserData::saveAtExit() { return saveSettingsAndLibrary(true); }

bool UserData::saveSettingsAndLibrary(bool atExit) {
    bool written = false;
    {
        std::lock_guard saving(saveMutex_);
        Value snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = data;
        }
        std::string path = filePath();
        if (keepFileAsIs_) {
            // An unreadable file that could not be kept aside: left for the user.
        } else if (platform::documentsFolderGone()) {
            // Removed by the user while the application ran: not made anew for the settings.
            if (!folderGoneReported_.exchange(true))
                QV_ERROR("the documents folder %s was removed while the application ran; the settings are not saved",
                         platform::paths::documentsFolderPath().c_str());
        } else if (std::string error, target = platform::files::writeTarget(path, &error); target.empty()) {
            QV_ERROR("cannot save the settings to %s: it is a symbolic link that cannot be followed (%s)", path.c_str(),
                     error.c_str());
        } else if (platform::files::exists(target) && !platform::files::isRegularFile(target)) {
            // A link to a device or a folder is never written through.
            QV_ERROR("cannot save the settings to %s: %s is not a regular file", path.c_str(), target.c_str());
        } else if (platform::files::isWriteProtected(target)) {
            // The user made the file read-only: it stays as it is, and the run goes on.
            if (!readOnlyReported_.exchange(true))
                QV_WARN("the settings cannot be saved: %s is read-only", path.c_str());
        } else {
            // Settings the user keeps elsewhere behind a link at the name are written there, and
            // the link stays. A save that would write what the file holds already leaves it be: a
            // screen shown saves a switch that did not change, and each write waits for the disk
            // (the first screen of a non-empty library waited for one before its first frame).
            std::optional<platform::Data> bytes = platform::plist::writeBinary(snapshot, &error);
            written = bytes && (fileHolds(target, *bytes) || platform::files::writeAtomically(target, *bytes, 0600, &error));
            if (!written) QV_ERROR("cannot save the settings to %s: %s", target.c_str(), error.c_str());
        }
    }
    auto library = playlists();
    auto hooks = libraryHooks();
    if (!library) return written;
    if (!atExit && hooks.requestLibrarySave)
        hooks.requestLibrarySave(*library);
    else if (hooks.saveLibrary)
        hooks.saveLibrary(*library);
    return written;
}

void UserData::load() {
    std::string path = filePath();
    // A link at the name that leads to no file (a loop, a link to itself, a target that is away)
    // is the user's, not a first run: it is said and left as it is, and nothing is saved.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !platform::files::exists(path)) {
        std::string error, target = platform::files::writeTarget(path, &error);
        if (!target.empty()) error = "it points to " + target + ", which is missing";
        QV_ERROR("the settings file %s is a symbolic link that cannot be followed (%s); it is left as it is and the "
                 "settings are not saved",
                 path.c_str(), error.c_str());
        keepFileAsIs_ = true;
        create();
        std::lock_guard lock(mutex_);
        firstRun_ = false;
        return;
    }
    if (!platform::files::exists(path)) {
        create();
        save();
        return;
    }
    std::string error = "cannot read the file";
    std::optional<Value> parsed;
    // Only a regular file: a FIFO or a device under the name would never end the read.
    platform::plist::ReadNotes notes;
    if (auto bytes = platform::files::readBounded(path, size_t(1) << 32))
        parsed = platform::plist::read(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error,
                                       &notes);
    if (parsed && !parsed->isDict()) {
        parsed.reset();
        error = "the top level is not a dictionary";
    }
    if (!parsed && platform::files::isReadDenied(path)) {
        // The user took the read permission away: not damage, so neither moved nor written over.
        QV_ERROR("the settings file %s cannot be read (permission denied); it is left as it is and the settings are "
                 "not saved",
                 path.c_str());
        keepFileAsIs_ = true;
        create();
        return;
    }
    if (!parsed) {
        // Keep what cannot be read, for the user or support to look at, before writing defaults;
        // an earlier kept copy is never overwritten.
        std::string corrupt = platform::files::moveAside(path);
        if (corrupt.empty()) {
            QV_ERROR("the settings file %s is unreadable (%s) and cannot be kept aside; starting with defaults",
                     path.c_str(), error.c_str());
            // The defaults must not be written over the only copy.
            keepFileAsIs_ = true;
            create();
            return;
        }
        QV_ERROR("the settings file %s is unreadable (%s); keeping it as %s and starting with defaults",
                 path.c_str(), error.c_str(), corrupt.c_str());
        {
            std::lock_guard lock(mutex_);
            loadDamage_ = platform::storeddamage::unreadable("The settings file " + platform::paths::lastComponent(path),
                                                             error, corrupt, "the settings are back to their defaults");
        }
        reset();
        return;
    }

    std::vector<std::string> problems;
    // What the reader took that no writer makes: the bytes were damaged.
    problems = notes.lines();
    for (std::string& p : dropUnreadableSettings(*parsed)) problems.push_back(std::move(p));
    for (std::string& p : defaultOutOfRangeSettings(*parsed)) problems.push_back(std::move(p));
    std::string damage;
    if (!problems.empty()) {
        for (const std::string& p : problems) QV_WARN("settings %s: %s", path.c_str(), p.c_str());
        std::string kept = platform::files::keepCopyAside(path);
        if (kept.empty())
            QV_ERROR("the settings file %s cannot be kept aside before it is saved again", path.c_str());
        else
            QV_WARN("the settings file as it was is kept as %s", kept.c_str());
        damage = "The settings file " + platform::paths::lastComponent(path) + " could not be read as it stands: " +
                 platform::storeddamage::firstOfProblems(problems) +
                 (kept.empty() ? std::string(".") : ". The file as it was is kept as " + platform::paths::lastComponent(kept) + ".");
    }

    std::vector<std::shared_ptr<MediaItem>> legacy;
    auto hooks = libraryHooks();
    if (const Value* list = parsed->get("playlist"); list && hooks.mediaItemFromDict) {
        if (const auto* entries = list->asArray()) {
            for (const Value& entry : *entries) {
                if (!entry.isDict()) continue;
                if (auto item = hooks.mediaItemFromDict(entry)) legacy.push_back(std::move(item));
            }
        }
    }
    std::lock_guard lock(mutex_);
    data = std::move(*parsed);
    playlist_ = std::move(legacy);
    loadDamage_ = std::move(damage);
}

std::string UserData::loadDamage() const {
    std::lock_guard lock(mutex_);
    return loadDamage_;
}

void UserData::create() {
    Value d = Value::dict();
    d.set("autoMixDur", Value::singlePrecision(7.0f));
    d.set("autoMixOn", true);
    d.set("passCode", 0);
    d.set("shakeToMix", true);
    d.set("appId", Utils::newuuid());
    d.set("effectsPack1Installed", false);
    d.set("useAutomixSamples", true);
    d.set("reduceBassAutoMix", false);
    d.set("ageVerified", false);
    d.set("emailAddress", "");
    d.set("tempoFaderValue", Value::singlePrecision(8.0f));
    d.set("analogMode", defaultToAnalogTurntableMode());
    d.set("musicPlayerOn", false);
    std::lock_guard lock(mutex_);
    firstRun_ = true;
    data = std::move(d);
}

void UserData::reset() {
    create();
    save();
}

// ---------------------------------------------------------------------------------------------
// Reading one setting: a single lookup under the lock; a wrong type counts as absent.

const Value* UserData::lookup(std::string_view key) const { return data.get(key); }

std::optional<bool> UserData::storedBool(std::string_view key) {
    std::lock_guard lock(mutex_);
    const Value* v = lookup(key);
    return v ? v->asBool() : std::nullopt;
}

std::optional<double> UserData::storedReal(std::string_view key) {
    std::lock_guard lock(mutex_);
    const Value* v = lookup(key);
    if (!v) return std::nullopt;
    auto r = v->asReal();
    if (r && std::isnan(*r)) return std::nullopt;
    return r;
}

std::optional<int64_t> UserData::storedInt(std::string_view key) {
    std::lock_guard lock(mutex_);
    const Value* v = lookup(key);
    return v ? v->asInt() : std::nullopt;
}

std::optional<std::string> UserData::storedString(std::string_view key) {
    std::lock_guard lock(mutex_);
    const Value* v = lookup(key);
    if (!v || !v->asString()) return std::nullopt;
    return *v->asString();
}

double UserData::getAutoMixDuration() { return double(float(storedReal("autoMixDur").value_or(0.0))); }
bool UserData::getAutoMixOn() { return storedBool("autoMixOn").value_or(false); }
int32_t UserData::getPasscode() { return int32_t(storedInt("passCode").value_or(0)); }
bool UserData::getShakeToMix() { return storedBool("shakeToMix").value_or(false); }
bool UserData::isEffectsPackInstalled() { return storedBool("effectsPack1Installed").value_or(false); }
bool UserData::getUseAutomixSamples() { return storedBool("useAutomixSamples").value_or(true); }
bool UserData::getAutoMixReduceBass() { return storedBool("reduceBassAutoMix").value_or(false); }
bool UserData::getAgeVerified() { return storedBool("ageVerified").value_or(false); }
bool UserData::getMusicPlayerOn() { return storedBool("musicPlayerOn").value_or(false); }
double UserData::scratchSpringBackUnitInterval() { return storedReal("scratchSpringBackUnitPeriod").value_or(0.1); }
bool UserData::timestretchDisabled() { return storedBool("timestretchDisabled").value_or(true); }
bool UserData::getAnalogMixerMode() {
    if (auto v = storedBool("analogMode")) return *v;
    return defaultToAnalogTurntableMode();
}

std::string UserData::getAppId() {
    if (auto id = storedString("appId"); id && !id->empty()) return *id;
    std::string id = Utils::newuuid();
    storeAndSave("appId", id);
    return id;
}

std::optional<std::string> UserData::getEmailAddress() {
    auto v = storedString("emailAddress");
    if (!v || characterCount(*v) <= 2) return std::nullopt;
    return v;
}

float UserData::getTempoFaderMaxPositionPercent() {
    float v = float(storedReal("tempoFaderValue").value_or(8.0));
    return v > 8.0f ? 8.0f : v;
}

uint32_t UserData::downloadedTacksRequested() {
    return uint32_t(storedInt("downloadedTracksRequested").value_or(0));
}

uint32_t UserData::downloadedFreeTacksRequested() {
    return uint32_t(storedInt("downloadedFreeTracksRequested").value_or(0));
}

std::string UserData::wifiPartyServerName() {
    if (auto v = storedString("wifiPartyServerName"); v && !v->empty()) return *v;
    return Utils::deviceFacts().deviceName + " Party";
}

// ---------------------------------------------------------------------------------------------
// Setters

void UserData::store(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    data.set(key, std::move(value));
}

void UserData::storeAndSave(const std::string& key, Value value) {
    store(key, std::move(value));
    save();
}

void UserData::tellDelegates(void (UserDataEventsDelegate::*op)(const Value&), Value value) {
    std::vector<std::shared_ptr<UserDataEventsDelegate>> targets;
    {
        std::lock_guard lock(mutex_);
        targets = delegates;
    }
    for (auto& d : targets) platform::performOnMainThread([d, op, value] { (d.get()->*op)(value); }, false);
}

void UserData::setAutoMixDuration(double seconds) {
    Value v = Value::singlePrecision(float(seconds));
    store("autoMixDur", v);
    tellDelegates(&UserDataEventsDelegate::autoMixDurationChanged, v);
    save();
}

void UserData::setAutoMixOn(bool on) {
    store("autoMixOn", on);
    tellDelegates(&UserDataEventsDelegate::autoMixOnValueChanged, Value(on));
    save();
}

void UserData::setShakeToMix(bool on) {
    store("shakeToMix", on);
    tellDelegates(&UserDataEventsDelegate::shakeToMixValueChanged, Value(on));
    save();
}

void UserData::setPasscode(int32_t code) { storeAndSave("passCode", code); }
void UserData::setEffectsPackInstalled(bool installed) { storeAndSave("effectsPack1Installed", installed); }
void UserData::setUseAutomixSamples(bool on) { storeAndSave("useAutomixSamples", on); }
void UserData::setAutoMixReduceBass(bool on) { storeAndSave("reduceBassAutoMix", on); }
void UserData::setAgeVerified(bool verified) { storeAndSave("ageVerified", verified); }
void UserData::setTempoFaderMaxPositionPercent(float percent) { storeAndSave("tempoFaderValue", Value::singlePrecision(percent)); }
void UserData::setAnalogMixerMode(bool analog) { storeAndSave("analogMode", analog); }
void UserData::toggleAnalogMixerMode() { setAnalogMixerMode(!getAnalogMixerMode()); }
void UserData::setMusicPlayerOn(bool on) { storeAndSave("musicPlayerOn", on); }
void UserData::setDownloadedTacksRequested(uint32_t count) { storeAndSave("downloadedTracksRequested", count); }
void UserData::setDownloadedFreeTacksRequested(uint32_t count) {
    storeAndSave("downloadedFreeTracksRequested", count);
}

void UserData::setEmailAddress(const std::optional<std::string>& address) {
    {
        std::lock_guard lock(mutex_);
        if (address)
            data.set("emailAddress", *address);
        else
            data.remove("emailAddress");
    }
    save();
}

bool UserData::setWifiPartyServerName(const std::string& name) {
    if (name.empty()) return false;
    storeAndSave("wifiPartyServerName", name);
    return true;
}

void UserData::setScratchSpringBackUnitInterval(double seconds) {
    storeAndSave("scratchSpringBackUnitPeriod", seconds);
    if (auto hook = libraryHooks().setScratchSpringBackUnitPeriod) hook(seconds);
}

void UserData::setTimestretchDisabled(bool disabled) {
    storeAndSave("timestretchDisabled", disabled);
    if (auto hook = libraryHooks().setTimeStretchDisabled) hook(disabled);
}

// ---------------------------------------------------------------------------------------------
// Delegates, flags, library

void UserData::addEventsDelegate(std::shared_ptr<UserDataEventsDelegate> delegate) {
    if (!delegate) return;
    std::lock_guard lock(mutex_);
    for (auto& d : delegates)
        if (d == delegate) return;
    delegates.push_back(std::move(delegate));
}

bool UserData::firstRun() const {
    std::lock_guard lock(mutex_);
    return firstRun_;
}

void UserData::setFirstRun(bool firstRun) {
    std::lock_guard lock(mutex_);
    firstRun_ = firstRun;
}

std::vector<std::shared_ptr<MediaItem>> UserData::playlist() const {
    std::lock_guard lock(mutex_);
    return playlist_;
}

std::shared_ptr<Playlists> UserData::playlists() const {
    std::lock_guard lock(mutex_);
    return playlists_;
}

void UserData::setPlaylists(std::shared_ptr<Playlists> playlists) {
    std::lock_guard lock(mutex_);
    playlists_ = std::move(playlists);
}

bool UserData::gotAnyMusic() {
    auto library = playlists();
    auto hook = libraryHooks().gotAnyMusic;
    return library && hook && hook(*library);
}

void UserData::deleteAllMediaItems() {
    auto library = playlists();
    if (auto hook = libraryHooks().deleteAllMediaItems; library && hook) hook(*library);
}

std::string UserData::effectsPack1FilePath() {
    auto hook = libraryHooks().tracksFolder;
    std::string tracks = hook ? hook() : platform::paths::append(platform::paths::documentsFolder(), "tracks");
    return platform::paths::append(tracks, "effectsPack1");
}

Value UserData::dataSnapshot() const {
    std::lock_guard lock(mutex_);
    return data;
}

// ---------------------------------------------------------------------------------------------
// Edition facts and service settings

int UserData::getProductBrandID() {
    Value v = platform::bundle::infoValue("ProductBrandID");
    if (auto n = v.asInt(); n && !v.isBool()) return int(*n);
    if (const std::string* s = v.asString()) {
        // Read in the "C" way, whatever the user's locale: leading blanks, then digits.
        std::string_view text(*s);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        int value = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc()) return value;
    }
    return 0;
}

std::string UserData::productName() { return infoString("CFBundleName"); }

std::string UserData::shortProductName() {
    std::string s = infoString("ShortProductName");
    return s.empty() ? productName() : s;
}

std::string UserData::artistName() { return infoString("ArtistName"); }

std::string UserData::shortArtistName() {
    std::string s = infoString("ShortArtistName");
    return s.empty() ? artistName() : s;
}

std::string UserData::downloadedTracksDescriptor() { return infoString("DownloadedTracksDescriptor"); }

bool UserData::defaultToAnalogTurntableMode() { return getProductBrandID() != 16; }

std::string UserData::webServiceBaseUrl() {
    std::string url;
    {
        std::lock_guard lock(gUrlMutex);
        url = gWebServiceBaseUrl;
    }
    if (url.empty())
        if (const char* env = std::getenv("QUORVANE_SERVICE_URL"); env && *env) url = env;
    if (url.empty()) url = infoString("WebServiceBaseURL");
    if (url.empty()) url = kDefaultWebServiceBaseUrl;
    if (url.back() != '/') url += '/';
    return url;
}

void UserData::setWebServiceBaseUrl(std::string url) {
    std::lock_guard lock(gUrlMutex);
    gWebServiceBaseUrl = std::move(url);
}

namespace {
std::string gCoverArtServiceBaseUrl;  // gUrlMutex
std::string gCoverArtServiceKey;      // gUrlMutex

// The setter's value, else the environment's, else the Info.plist's.
std::string serviceSetting(const std::string& set, const char* env, std::string_view infoKey) {
    std::string value;
    {
        std::lock_guard lock(gUrlMutex);
        value = set;
    }
    if (value.empty())
        if (const char* e = std::getenv(env); e && *e) value = e;
    if (value.empty()) value = infoString(infoKey);
    return value;
}
}  // namespace

std::string UserData::coverArtServiceBaseUrl() {
    std::string url = serviceSetting(gCoverArtServiceBaseUrl, "QUORVANE_COVERART_URL", "CoverArtServiceURL");
    if (url.empty() || url.back() != '/') url += '/';
    return url;
}

void UserData::setCoverArtServiceBaseUrl(std::string url) {
    std::lock_guard lock(gUrlMutex);
    gCoverArtServiceBaseUrl = std::move(url);
}

std::string UserData::coverArtServiceKey() {
    return serviceSetting(gCoverArtServiceKey, "QUORVANE_COVERART_KEY", "CoverArtServiceKey");
}

void UserData::setCoverArtServiceKey(std::string key) {
    std::lock_guard lock(gUrlMutex);
    gCoverArtServiceKey = std::move(key);
}
