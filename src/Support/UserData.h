// UserData: the process-wide settings store on "data.bin" in the documents folder.
//
// All settings live in one dictionary that is written whole, as a binary property list, at every
// save. Each getter answers a fixed value when its setting is absent, and a stored value of the
// wrong type counts as absent. Keys this version does not know are kept and written back.
//
// Threads: getters may be called from any thread (the engine's timer threads read the auto-mix
// settings); the dictionary is guarded by a mutex. Setters are called from the main thread
// (settings screens and controls). Delegate calls are always queued to the main thread. Saves
// are serialised among themselves and write outside the dictionary lock; the library is saved
// with no settings lock held.
//
// The library. UserData owns the library (Playlists), which lives in a layer above this one.
// That layer installs its operations with setLibraryHooks() before the first userData() call:
//
//   makeAndLoadLibrary        Playlists::init + Playlists::load; run inside the first userData(),
//                             after the store is published (so the library's loading can read the
//                             settings, while playlists() is still null)
//   saveLibrary               Playlists::save; run after every settings save, or only after
//                             saveAtExit() when requestLibrarySave is installed
//   requestLibrarySave        Playlists::requestSave; when installed, a settings save made while
//                             the application runs asks for the library's save instead of writing
//                             it (the library's own save thread writes it; the caller does not wait)
//   gotAnyMusic               whether Playlists::mediaItems is not empty
//   deleteAllMediaItems       Playlists::deleteAllMediaItems
//   mediaItemFromDict         MediaItem::fromDict for the entries of the legacy "playlist" key
//   tracksFolder              MediaItem::documentsPath (default: the documents folder's "tracks")
//   setTimeStretchDisabled    Channel::setTimeStretchDisabled (the deck class), after its setter saves
//   setScratchSpringBackUnitPeriod   Channel::setScratchSpringBackUnitPeriod, likewise
//
// Each hook is optional: a step whose hook is missing is skipped. A layer that adds hooks later
// reads libraryHooks(), fills its fields and installs the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class Playlists;
class MediaItem;

// Told about three settings when they change, on the main thread, with the new value as a
// number (all optional).
class UserDataEventsDelegate {
public:
    virtual ~UserDataEventsDelegate() = default;
    virtual void autoMixDurationChanged(const platform::Value& seconds) {}  // single-precision real
    virtual void autoMixOnValueChanged(const platform::Value& on) {}        // boolean
    virtual void shakeToMixValueChanged(const platform::Value& on) {}       // boolean
};

struct UserDataLibraryHooks {
    std::function<std::shared_ptr<Playlists>()> makeAndLoadLibrary;
    std::function<void(Playlists&)> saveLibrary;
    std::function<void(Playlists&)> requestLibrarySave;
    std::function<bool(Playlists&)> gotAnyMusic;
    std::function<void(Playlists&)> deleteAllMediaItems;
    std::function<std::shared_ptr<MediaItem>(const platform::Value& dict)> mediaItemFromDict;
    std::function<std::string()> tracksFolder;
    std::function<void(bool disabled)> setTimeStretchDisabled;
    std::function<void(double periodSec)> setScratchSpringBackUnitPeriod;
};

class UserData;
using UserDataPtr = std::shared_ptr<UserData>;

class UserData : public platform::Object {
public:
    // The shared store, made on first use: init (load "data.bin"), publish, make and load the
    // library through the hook, attach it. Any thread (the window makes it on a thread of its own,
    // beside its start). While the library is being made, a call from another thread waits until
    // it is attached; the creating thread (the library's loading) gets the store at once.
    static UserDataPtr userData();
    // A new store loaded from "data.bin" (not shared, no library). userData() uses it.
    static UserDataPtr init();
    // Installs the library layer's operations (see above). Any thread.
    static void setLibraryHooks(UserDataLibraryHooks hooks);
    static UserDataLibraryHooks libraryHooks();
    // Forgets the shared store so the next userData() loads again (tests; a new documents folder).
    static void discardShared();

    std::string className() const override { return "UserData"; }

    static std::string filePath();  // "data.bin" in the documents folder

    // --- Persistence ----------------------------------------------------------------------------------
    // Writes "data.bin" (0600), then saves the library (or asks for its save: requestLibrarySave).
    // Answers whether the settings were written.
    bool save();
    // The application's end: writes "data.bin", then the library at once (saveLibrary), whatever
    // the running saves left to the library's save thread. Answers whether the settings were written.
    bool saveAtExit();
    void load();
    // When the last load could not read "data.bin" as it stands: what was wrong and where the file
    // as read was kept, for the first screen to say. "" otherwise.
    std::string loadDamage() const;
    void create();  // fresh dictionary with the 13 creation values; firstRun YES; does not save
    void reset();   // create, then save

    // --- Getters (any thread) ---------------------------------------------------------------------------
    double getAutoMixDuration();  // seconds
    bool getAutoMixOn();
    int32_t getPasscode();
    bool getShakeToMix();
    std::string getAppId();  // a new UUID is stored and saved when absent
    bool isEffectsPackInstalled();
    bool getUseAutomixSamples();
    bool getAutoMixReduceBass();
    bool getAgeVerified();
    std::optional<std::string> getEmailAddress();  // none when absent or 2 characters or fewer
    float getTempoFaderMaxPositionPercent();       // percent, at most 8.0
    bool getAnalogMixerMode();
    bool getMusicPlayerOn();
    double scratchSpringBackUnitInterval();  // seconds
    bool timestretchDisabled();
    uint32_t downloadedTacksRequested();
    uint32_t downloadedFreeTacksRequested();
    std::string wifiPartyServerName();

    // --- Setters (main thread); each one saves ----------------------------------------------------------
    void setAutoMixDuration(double seconds);
    void setAutoMixOn(bool on);
    void setPasscode(int32_t code);
    void setShakeToMix(bool on);
    void setEffectsPackInstalled(bool installed);
    void setUseAutomixSamples(bool on);
    void setAutoMixReduceBass(bool on);
    void setAgeVerified(bool verified);
    void setEmailAddress(const std::optional<std::string>& address);  // none removes the key
    void setTempoFaderMaxPositionPercent(float percent);
    void setAnalogMixerMode(bool analog);
    void toggleAnalogMixerMode();
    void setMusicPlayerOn(bool on);
    void setScratchSpringBackUnitInterval(double seconds);
    void setTimestretchDisabled(bool disabled);
    void setDownloadedTacksRequested(uint32_t count);
    void setDownloadedFreeTacksRequested(uint32_t count);
    // Refuses (answers NO, changes nothing) an empty name.
    bool setWifiPartyServerName(const std::string& name);

    // --- Delegates, flags, library ----------------------------------------------------------------------------
    // Appends unless already there (identity); the store keeps it alive.
    void addEventsDelegate(std::shared_ptr<UserDataEventsDelegate> delegate);
    bool firstRun() const;
    void setFirstRun(bool firstRun);
    // Tracks read from the legacy "playlist" key at load (empty otherwise).
    std::vector<std::shared_ptr<MediaItem>> playlist() const;
    std::shared_ptr<Playlists> playlists() const;
    void setPlaylists(std::shared_ptr<Playlists> playlists);
    bool gotAnyMusic();
    void deleteAllMediaItems();
    bool deleteMediaItem(const std::shared_ptr<MediaItem>& item) { return true; }
    std::string effectsPack1FilePath();
    // A copy of the whole dictionary (tests, diagnostics).
    platform::Value dataSnapshot() const;

    // --- Edition facts (Info.plist, read at every call) ------------------------------------------------
    static int getProductBrandID();  // 0 when absent
    static std::string productName();
    static std::string shortProductName();
    static std::string artistName();
    static std::string shortArtistName();
    static std::string downloadedTracksDescriptor();
    static bool defaultToAnalogTurntableMode();  // NO only for brand 16

    // --- Service settings ----------------------------------------------------------------------------------
    // The base URL that the web service's requests and pages are relative to (ends with "/"):
    // setWebServiceBaseUrl(), else $QUORVANE_SERVICE_URL, else the Info.plist "WebServiceBaseURL",
    // else the product's service address.
    static std::string webServiceBaseUrl();
    static void setWebServiceBaseUrl(std::string url);  // "" restores the default order
    // The cover-art service (an outside music database answering in XML): its base address
    // (ends with "/") and its key, each from the setter, else $QUORVANE_COVERART_URL /
    // $QUORVANE_COVERART_KEY, else the Info.plist "CoverArtServiceURL" / "CoverArtServiceKey".
    static std::string coverArtServiceBaseUrl();
    static void setCoverArtServiceBaseUrl(std::string url);  // "" restores the default order
    static std::string coverArtServiceKey();
    static void setCoverArtServiceKey(std::string key);  // "" restores the default order

private:
    bool saveSettingsAndLibrary(bool atExit);
    const platform::Value* lookup(std::string_view key) const;  // mutex_ held
    void store(const std::string& key, platform::Value value);
    void storeAndSave(const std::string& key, platform::Value value);
    void tellDelegates(void (UserDataEventsDelegate::*op)(const platform::Value&), platform::Value value);
    std::optional<bool> storedBool(std::string_view key);
    std::optional<double> storedReal(std::string_view key);
    std::optional<int64_t> storedInt(std::string_view key);
    std::optional<std::string> storedString(std::string_view key);

    mutable std::mutex mutex_;  // guards data, playlist, firstRun, delegates, playlists
    std::mutex saveMutex_;      // one save at a time, so the newest snapshot is written last
    platform::Value data = platform::Value::dict();
    std::vector<std::shared_ptr<MediaItem>> playlist_;
    bool firstRun_ = false;
    std::string loadDamage_;  // mutex_
    std::atomic<bool> readOnlyReported_{false};  // "cannot be saved" said once
    // An unreadable file that could not be kept aside, or one the user made unreadable.
    std::atomic<bool> keepFileAsIs_{false};
    std::atomic<bool> folderGoneReported_{false};  // "the documents folder was removed" said once
    std::vector<std::shared_ptr<UserDataEventsDelegate>> delegates;
    std::shared_ptr<Playlists> playlists_;
};
