// Utils: the small services every part of the system uses.
//
// Threads: the notification and alert operations may be called from any thread; what they do
// happens on the main thread. The device facts, storage, identifiers and folders may be asked
// from any thread. The lazily made values (supported types, album name, formatter, display
// locale) are made once under a lock or a function-local static, so first use from two threads
// is safe.
//
// Most operations are class operations. The application delegate makes one Utils object at
// launch; the instance operations (alerts, supported types, user files, album name) are reached
// through it.
#pragma once

#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// What the device and its screen report. The desktop host stands in for the device: until the
// view toolkit and the host set real values, these are the answers of an iPad with a scale-1
// screen. Settable (the host sets them at start-up; tests set them to try other devices).
struct DeviceFacts {
    bool iPad = true;                     // the tablet interface idiom
    bool canReportIdiom = true;           // NO: isiPad answers NO
    double screenScale = 1.0;             // points to pixels; <= 0 means "cannot report" (1.0)
    double screenWidthPt = 1024.0;        // main screen, current orientation (points)
    double screenHeightPt = 768.0;
    std::string systemVersion = "4.3";    // the system version text
    std::string machine;                  // "hw.machine"; empty: the host's machine (uname)
    std::string deviceName;               // user-visible device name; empty: the host name
    bool statusBarHidden = false;
};

// A number formatter in decimal style that writes with the display locale's decimal point
// (never digit grouping, so texts stay short on the small screens).
class DecimalFormatter {
public:
    std::string stringFromNumber(double value, int maxFractionDigits = 3) const;
};

class Utils : public platform::Object {
public:
    Utils() = default;  // Utils::init
    std::string className() const override { return "Utils"; }

    // --- Notifications: always delivered on the main thread -----------------------------------
    // Without waiting the post is queued to the main run loop, also when called on the main
    // thread, so observers never run inside this call; posts keep their order. Waiting from the
    // main thread posts inline; waiting from another thread blocks until the observers have run.
    // userInfo nullopt: no userInfo at all.
    static void sendNotification(const std::string& name, platform::ObjectPtr object,
                                 std::optional<platform::Value> userInfo, bool waitUntilDone);
    static void sendNotification(const std::string& name, platform::ObjectPtr object,
                                 std::optional<platform::Value> userInfo);
    // userInfo {"value": value}; an empty dictionary when value is null.
    static void sendNotificationValue(const std::string& name, platform::ObjectPtr object,
                                      const platform::Value& value);
    static void sendNotification(const std::string& name, platform::ObjectPtr object = nullptr);

    // --- Device and screen facts ---------------------------------------------------------------
    static DeviceFacts deviceFacts();
    static void setDeviceFacts(DeviceFacts facts);
    static bool isiPad();
    static double screenScale();
    static bool isiOS4orLater();
    // Code of the machine-name table, -1 for an unrecognised machine (asked again every call).
    static int devicePlatform();
    static int devicePlatformForMachine(const std::string& machine);
    // Display name of the device's code; "" (none) for -1.
    static std::string devicePlatformName();
    static std::string devicePlatformNames(int code);
    static bool platformUnsupported();
    static void setStatusBarHidden(bool hidden, bool animated);

    // --- Storage, files and identifiers ------------------------------------------------------
    // Free bytes of the file system holding the documents folder; 0 when unknown.
    static uint64_t getAvailableStorageSpace();
    // "1.50 MB"; up to 1024 bytes "512 bytes". Shown with the display locale's decimal point.
    static std::string formatStorageSpace(uint64_t bytes);
    static std::string formatStorageSpace(double value, const std::string& unitName, int precision);
    static std::string newuuid();
    // The "cache" folder inside the per-user temporary base; "" when it cannot be made.
    static std::string getTempDirPath();
    // This process's own folder inside getTempDirPath() ("run-<UUID>"), made on first use; the
    // process holds a lock on a file in it for its whole life, so that a later start can tell a
    // folder of an ended process from one still in use. "" when it cannot be made.
    static std::string getProcessTempFolder();
    // A new UUID-named folder inside getProcessTempFolder(); "" when it cannot be made.
    static std::string getUniqueTempFolder();
    // Removes the folders of getTempDirPath() that processes which have ended made with
    // getProcessTempFolder() (their uploads and unpacked packages), and nothing else. Answers
    // how many were removed.
    static size_t removeTempFoldersOfEndedProcesses();
    // Lower-case extensions of the audio files that can be imported.
    const std::set<std::string>& getSupportedAudioFileTypes();
    // Full paths of the user's own audio files directly in the documents folder: without the
    // mixes this application recorded there, finished or still being written.
    std::vector<std::string> getUserAddedMusicFiles();
    // A file of the documents folder that looks like the user's audio but is not imported, and
    // why ("this import takes M4A, MP3, WAV, AIF, AAC and CAF files, not FLAC").
    struct PassedOverFile {
        std::string name;  // the file's name in the documents folder
        std::string reason;
        bool operator==(const PassedOverFile&) const = default;
    };
    // The same, and in *passedOver what is passed over: audio of a format the import does not
    // take (FLAC, Ogg, Opus ...), a folder under an audio name, a hidden file or one named like the
    // application's own files. Each of these is logged once per process (the screens ask again
    // and again). Mixes recorded here and files still being written are logged, not listed: they
    // are not songs the user brought.
    std::vector<std::string> getUserAddedMusicFiles(std::vector<PassedOverFile>* passedOver);
    // The line the import screen shows for a file passed over.
    static std::string passedOverLine(const PassedOverFile& file);
    // Whether a file name is one the mix recorder gives its recordings:
    // "<product>.mix.<yyyyMMdd_HHmmss>.wav", or "...-<n>.wav" for a second one within a second.
    static bool isMixRecordingFileName(const std::string& name);
    // The Info.plist "Album Name", else "CFBundleName"; computed on first use and kept.
    std::string albumOrAppName();
    static const DecimalFormatter& getDecimalFormatter();

    // --- Locale ----------------------------------------------------------------------------------
    // Files are always read and written in the "C" locale; texts for the user use this one (the
    // user's locale from the environment by default).
    static std::locale displayLocale();
    static void setDisplayLocale(std::locale locale);

    // --- Alerts ------------------------------------------------------------------------------------
    // Title, message and one "OK" button, shown on the main thread; any thread, never waits.
    void showAlert(const std::string& title, const std::string& message);
    void showHeadphonesWiFiAlert();
    // YES when the Internet can be reached; otherwise shows "Cannot connect to the Internet".
    bool canConnectToInternetVerbose();
    // For the downloads: YES when the Internet and the downloads service can be reached; otherwise
    // shows "No Internet Connection" or the service's own alert (kServiceUnreachableTitle, below)
    // and answers NO.
    bool canReachMusicServerVerbose();
    // The one thing said wherever the downloads service (the web service: downloads, effects
    // packs, previews) is needed and does not answer, whichever screen asks: it names the
    // service's address and what to set.
    static constexpr const char* kServiceUnreachableTitle = "Downloads Service Not Reachable";
    static std::string serviceUnreachableMessage();
    void showServiceUnreachableAlert();

    // Who shows alerts. Until the view toolkit installs its presenter the alert is logged. The
    // presenter is called on the main thread. Tests install one to record alerts. nullptr
    // restores the logging presenter.
    using AlertPresenter = std::function<void(const std::string& title, const std::string& message)>;
    static void setAlertPresenter(AlertPresenter presenter);

private:
    std::once_flag albumOnce_;
    std::string _albumOrAppName;
};

using UtilsPtr = std::shared_ptr<Utils>;
