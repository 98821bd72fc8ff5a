#include "Support/Utils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <map>
#include <set>
#include <mutex>

#include "Support/Branding.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"

using platform::Value;

namespace {

std::mutex gFactsMutex;
DeviceFacts gFacts;

std::mutex gAlertMutex;
Utils::AlertPresenter gAlertPresenter;

std::mutex gLocaleMutex;
std::optional<std::locale> gDisplayLocale;

// Asked once per process: the device facts are read for every track a library loads.
std::string hostMachine() {
    static const std::string machine = [] {
        struct utsname u {};
        return uname(&u) != 0 ? std::string() : std::string(u.machine);
    }();
    return machine;
}

std::string hostName() {
    static const std::string name = [] {
        char buf[256] = {};
        if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return std::string("Quorvane");
        return std::string(buf);
    }();
    return name;
}

// "%.*f" in the "C" locale, then the display locale's decimal point.
std::string formatFixed(double value, int precision) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, precision), value);
    std::string text = buf;
    char point = std::use_facet<std::numpunct<char>>(Utils::displayLocale()).decimal_point();
    if (point != '.') std::replace(text.begin(), text.end(), '.', point);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Notifications

void Utils::sendNotification(const std::string& name, platform::ObjectPtr object, std::optional<Value> userInfo,
                             bool waitUntilDone) {
    platform::Notification n{name, std::move(object), std::move(userInfo)};
    if (!waitUntilDone) {
        platform::postOnMainThread(std::move(n));
        return;
    }
    platform::performOnMainThread([n = std::move(n)] { platform::NotificationCenter::defaultCenter().post(n); },
                                  true);
}

void Utils::sendNotification(const std::string& name, platform::ObjectPtr object, std::optional<Value> userInfo) {
    sendNotification(name, std::move(object), std::move(userInfo), false);
}

void Utils::sendNotificationValue(const std::string& name, platform::ObjectPtr object, const Value& value) {
    Value info = Value::dict();
    if (!value.isNull()) info.set("value", value);
    sendNotification(name, std::move(object), std::move(info), false);
}

void Utils::sendNotification(const std::string& name, platform::ObjectPtr object) {
    sendNotification(name, std::move(object), std::nullopt, false);
}

// ---------------------------------------------------------------------------------------------
// Device and screen facts

DeviceFacts Utils::deviceFacts() {
    std::lock_guard lock(gFactsMutex);
    DeviceFacts f = gFacts;
    if (f.machine.empty()) f.machine = hostMachine();
    if (f.deviceName.empty()) f.deviceName = hostName();
    return f;
}

void Utils::setDeviceFacts(DeviceFacts facts) {
    std::lock_guard lock(gFactsMutex);
    gFacts = std::move(facts);
}

bool Utils::isiPad() {
    DeviceFacts f = deviceFacts();
    return f.canReportIdiom && f.iPad;
}

double Utils::screenScale() {
    // The scale alone: a copy of every fact (and a look at the host's names) for each label
    // drawn or looked for was a good part of a large library's start.
    double s;
    {
        std::lock_guard lock(gFactsMutex);
        s = gFacts.screenScale;
    }
    return s > 0 ? s : 1.0;
}

bool Utils::isiOS4orLater() {
    // Read as a number the way the system's version text is: leading digits and one point.
    std::string v = deviceFacts().systemVersion;
    double number = 0;
    try {
        size_t used = 0;
        number = std::stod(v, &used);
    } catch (...) {
        number = 0;
    }
    return number >= 4.0;
}

namespace {
struct PlatformEntry {
    const char* machine;
    int code;
    const char* displayName;
};
const PlatformEntry kPlatforms[] = {
    {"iPhone1,1", 0, "Original iPhone"},
    {"iPhone1,2", 1, "iPhone 3G"},
    {"iPhone2,1", 2, "iPhone 3G S"},
    {"iPod1,1", 3, "Original iPod Touch"},
    {"iPod2,1", 4, "2nd generation iPod Touch"},
    {"i386", 5, "Simulator"},
    {"x86_64", 5, "Simulator"},
    {"iPhone3,1", 6, "iPhone 4"},
    {"iPad1,1", 7, "Original iPad"},
    {"iPod3,1", 8, "3rd generation iPod Touch"},
    {"iPod4,1", 9, "4th generation iPod Touch"},
    {"iPad1,2", 10, "Original iPad 3G"},
    {"iPhone3,2", 11, "iPhone 4 (Verizon)"},
    {"iPad2,1", 12, "iPad 2 WiFi"},
    {"iPad2,2", 13, "iPad 2 GSM"},
    {"iPad2,3", 14, "iPad 2 CDMA"},
};
}  // namespace

int Utils::devicePlatformForMachine(const std::string& machine) {
    for (auto& e : kPlatforms)
        if (machine == e.machine) return e.code;
    return -1;
}

int Utils::devicePlatform() { return devicePlatformForMachine(deviceFacts().machine); }

std::string Utils::devicePlatformNames(int code) {
    for (auto& e : kPlatforms)
        if (e.code == code) return e.displayName;
    return "";
}

std::string Utils::devicePlatformName() { return devicePlatformNames(devicePlatform()); }

bool Utils::platformUnsupported() {
    int code = devicePlatform();
    return code == 0 || code == 1 || code == 3 || code == 4;
}

void Utils::setStatusBarHidden(bool hidden, bool animated) {
    std::lock_guard lock(gFactsMutex);
    gFacts.statusBarHidden = hidden;
}

// ---------------------------------------------------------------------------------------------
// Storage, files and identifiers

uint64_t Utils::getAvailableStorageSpace() {
    std::string docs = platform::paths::documentsFolder();
    if (docs.empty()) return 0;
    return platform::files::freeSpace(docs).value_or(0);
}

std::string Utils::formatStorageSpace(double value, const std::string& unitName, int precision) {
    return formatFixed(value, precision) + " " + unitName;
}

std::string Utils::formatStorageSpace(uint64_t bytes) {
    double value = double(bytes);
    // A count that is not scaled has no fraction to show.
    if (value <= 1024) return formatStorageSpace(value, "bytes", 0);
    const char* unit = "KB";
    value /= 1024;
    if (value > 1024) {
        value /= 1024;
        unit = "MB";
        if (value > 1024) {
            value /= 1024;
            unit = "GB";
        }
    }
    return formatStorageSpace(value, unit, 2);
}

std::string Utils::newuuid() { return platform::newUuid(); }

std::string Utils::getTempDirPath() {
    std::string base = platform::paths::tempBase();
    if (base.empty()) return "";
    std::string path = platform::paths::append(base, "cache");
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "";
    return platform::files::isDirectory(path) ? path : "";
}

namespace {
constexpr const char* kProcessFolderPrefix = "run-";
constexpr const char* kProcessLockName = ".owner.lock";

bool isUuidText(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}
}  // namespace

std::string Utils::getProcessTempFolder() {
    static std::mutex mutex;
    static std::string folder;
    std::lock_guard<std::mutex> lock(mutex);
    if (!folder.empty() && platform::files::isDirectory(folder)) return folder;
    folder.clear();
    std::string base = getTempDirPath();
    if (base.empty()) return "";
    // Made under a name the clean-up does not look at, locked, then given its name: a folder
    // named "run-<UUID>" always has its lock file, held while its process lives.
    std::string uuid = newuuid();
    std::string making = platform::paths::append(base, ".making-" + uuid);
    if (::mkdir(making.c_str(), 0700) != 0) return "";
    std::string lockPath = platform::paths::append(making, kProcessLockName);
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        platform::files::remove(making);
        return "";
    }
    std::string named = platform::paths::append(base, kProcessFolderPrefix + uuid);
    if (::rename(making.c_str(), named.c_str()) != 0) {
        ::close(fd);
        platform::files::remove(making);
        return "";
    }
    folder = named;  // the descriptor stays open (and locked) until the process ends
    return folder;
}

size_t Utils::removeTempFoldersOfEndedProcesses() {
    std::string base = getTempDirPath();
    if (base.empty()) return 0;
    size_t removed = 0;
    const std::string prefix = kProcessFolderPrefix;
    for (const std::string& name : platform::files::list(base).value_or(std::vector<std::string>{})) {
        if (name.compare(0, prefix.size(), prefix) != 0 || !isUuidText(name.substr(prefix.size()))) continue;
        std::string path = platform::paths::append(base, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        int fd = ::open(platform::paths::append(path, kProcessLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;  // not provably a folder of ours
        // The lock is free only when its process has ended (the kernel drops it even after SIGKILL).
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && platform::files::remove(path)) ++removed;
        ::close(fd);
    }
    return removed;
}

std::string Utils::getUniqueTempFolder() {
    std::string base = getProcessTempFolder();
    if (base.empty()) return "";
    std::string path = platform::paths::append(base, newuuid());
    if (::mkdir(path.c_str(), 0700) != 0) return "";
    return path;
}

const std::set<std::string>& Utils::getSupportedAudioFileTypes() {
    static const std::set<std::string> types = {"mp3", "mp4", "aac", "alac", "alc", "caf",
                                                "m4a", "aif", "wav", "wave", "aiff"};
    return types;
}

bool Utils::isMixRecordingFileName(const std::string& name) {
    const std::string prefix = UserData::productName() + ".mix.", suffix = ".wav";
    if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    auto digits = [&stamp](size_t from, size_t count) {
        if (from + count > stamp.size() || count == 0) return false;
        for (size_t i = from; i < from + count; ++i)
            if (stamp[i] < '0' || stamp[i] > '9') return false;
        return true;
    };
    // yyyyMMdd_HHmmss
    if (stamp.size() < 15 || !digits(0, 8) || stamp[8] != '_' || !digits(9, 6)) return false;
    if (stamp.size() == 15) return true;
    return stamp[15] == '-' && digits(16, stamp.size() - 16);
}

namespace {

// Audio formats a user may well copy into the documents folder that its import does not take
// (the music folder's import takes several of them, re-encoded).
const std::set<std::string>& audioTypesNotImported() {
    static const std::set<std::string> types = {"flac", "ogg", "oga", "opus", "m4p", "m4b", "aifc", "wma", "ape",
                                                "wv",   "mka", "mpc", "spx",  "amr", "ac3", "mp2",  "au",  "dsf",
                                                "dff",  "tta"};
    return types;
}

}  // namespace

std::vector<std::string> Utils::getUserAddedMusicFiles() { return getUserAddedMusicFiles(nullptr); }

std::string Utils::passedOverLine(const PassedOverFile& file) { return "Not imported: " + file.name + ": " + file.reason + "."; }

std::vector<std::string> Utils::getUserAddedMusicFiles(std::vector<PassedOverFile>* passedOver) {
    std::vector<std::string> out;
    std::string docs = platform::paths::documentsFolder();
    auto names = platform::files::list(docs);
    if (!names) return out;
    const auto& types = getSupportedAudioFileTypes();
    // A file passed over is said so, once per name and process (the screens ask again and again).
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    auto passOver = [&](const std::string& name, const std::string& why) {
        if (passedOver) passedOver->push_back({name, why});
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (reported.insert(name).second)
            QV_WARN("\"%s\" in the documents folder is not imported: %s", name.c_str(), why.c_str());
    };
    for (const auto& name : *names) {
        std::string ext = platform::asciiLowercase(platform::paths::extension(name));
        if (ext.empty() && name.size() > 1 && name[0] == '.' && types.count(platform::asciiLowercase(name.substr(1)))) {
            passOver(name, "its name is only an extension (a hidden file)");
            continue;
        }
        bool taken = !ext.empty() && types.count(ext);
        if (!taken && !audioTypesNotImported().count(ext)) continue;  // not audio: not the import's
        std::string path = platform::paths::append(docs, name);
        if (platform::files::isDirectory(path)) {
            passOver(name, "it is a folder, not an audio file");
            continue;
        }
        if (!taken) {
            passOver(name, "this import takes M4A, MP3, WAV, AIF, AAC and CAF files, not " + platform::asciiUppercase(ext));
            continue;
        }
        // The system's own files are named by a UUID: 32 hex digits (0-9, a-f), hyphens between
        // them allowed. Only such a name is kept back; 32 other characters (letters past f,
        // accented letters of a title) are a song's name like any other.
        std::string base = platform::paths::deletingExtension(name);
        size_t digits = 0;
        bool onlyHex = !base.empty();
        for (char c : base) {
            if (c == '-') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                onlyHex = false;
                break;
            }
            ++digits;
        }
        if (onlyHex && digits == 32) {
            passOver(name, "a name of 32 hex digits (0-9 and a-f, hyphens allowed, as a UUID) is kept for the application's "
                           "own files; rename it to import it");
            continue;
        }
        // A file still being written (a mix being recorded): its import would take half of it and
        // then move it away from under its writer.
        if (platform::files::isBeingWritten(path)) {
            QV_LOG("\"%s\" in the documents folder is still being recorded: not imported now", name.c_str());
            continue;
        }
        // A finished mix this application recorded stays where it is, where its done alert and its info
        // tell the user to find it: no import screen offers it as a song.
        if (isMixRecordingFileName(name)) {
            std::lock_guard<std::mutex> lock(reportedMutex);
            if (reported.insert(name).second)
                QV_LOG("\"%s\" in the documents folder is a mix recorded here: it stays there, not imported", name.c_str());
            continue;
        }
        out.push_back(path);
    }
    return out;
}

std::string Utils::albumOrAppName() {
    std::call_once(albumOnce_, [this] {
        Value album = platform::bundle::infoValue("Album Name");
        if (auto s = album.asString(); s && !s->empty()) {
            _albumOrAppName = *s;
        } else {
            _albumOrAppName = platform::bundle::infoValue("CFBundleName").stringOr("");
        }
    });
    return _albumOrAppName;
}

const DecimalFormatter& Utils::getDecimalFormatter() {
    static const DecimalFormatter formatter;
    return formatter;
}

std::string DecimalFormatter::stringFromNumber(double value, int maxFractionDigits) const {
    std::string text = formatFixed(value, maxFractionDigits);
    char point = std::use_facet<std::numpunct<char>>(Utils::displayLocale()).decimal_point();
    auto dot = text.find(point);
    if (dot != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == point) text.pop_back();
    }
    if (text == "-0") text.erase(0, 1);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Locale

std::locale Utils::displayLocale() {
    std::lock_guard lock(gLocaleMutex);
    if (!gDisplayLocale) {
        try {
            gDisplayLocale = std::locale("");
        } catch (...) {
            gDisplayLocale = std::locale::classic();
        }
    }
    return *gDisplayLocale;
}

void Utils::setDisplayLocale(std::locale locale) {
    std::lock_guard lock(gLocaleMutex);
    gDisplayLocale = std::move(locale);
}

// ---------------------------------------------------------------------------------------------
// Alerts

namespace {
// Whoever listens for links that could not be opened: one for the whole application, so that every
// screen that opens a link (the menu's website, a web page's "Open in browser", the About links,
// help pages) has its failure told the same way.
platform::Object& openFailureListener() {
    static platform::Object listener;
    return listener;
}
}  // namespace

void Utils::setAlertPresenter(AlertPresenter presenter) {
    {
        std::lock_guard lock(gAlertMutex);
        gAlertPresenter = std::move(presenter);
    }
    // The toolkit posts "openURLFailed" (userInfo "url") when no browser could be started for a
    // link; without an answer the tap would seem to do nothing. Registering again delivers once.
    platform::NotificationCenter::defaultCenter().addObserver(&openFailureListener(), "openURLFailed", nullptr,
                                                              [](const platform::Notification& n) {
                                                                  const platform::Value* url = n.info("url");
                                                                  const std::string* text = url ? url->asString() : nullptr;
                                                                  Utils().showAlert("Cannot Open the Page",
                                                                                   "No web browser could be opened for " +
                                                                                       (text ? *text : std::string("the page")) + ".");
                                                              });
}

void Utils::showAlert(const std::string& title, const std::string& message) {
    platform::performOnMainThread(
        [title, message] {
            AlertPresenter presenter;
            {
                std::lock_guard lock(gAlertMutex);
                presenter = gAlertPresenter;
            }
            if (presenter)
                presenter(title, message);
            else
                QV_LOG("alert: %s: %s [OK]", title.c_str(), message.c_str());
        },
        false);
}

void Utils::showHeadphonesWiFiAlert() {
    showAlert("No WiFi Connection",
              "You need to be on the same WiFi network as the other mobile  device running " +
                  Branding::applicationName() + " to use the remote headphones feature.");
}

bool Utils::canConnectToInternetVerbose() {
    if (NetworkStatus::sharedNetworkStatus().canConnectToInternet()) return true;
    showAlert("Cannot connect to the Internet",
              "This feature requires an Internet connection. Please connect to the Internet and try again");
    return false;
}

bool Utils::canReachMusicServerVerbose() {
    NetworkStatus& net = NetworkStatus::sharedNetworkStatus();
    if (!net.canConnectToInternet()) {
        showAlert("No Internet Connection", "Please connect your device to the Internet and try again");
        return false;
    }
    if (!net.canConnectToHost()) {
        showServiceUnreachableAlert();
        return false;
    }
    return true;
}

std::string Utils::serviceUnreachableMessage() {
    return "The downloads service at " + UserData::webServiceBaseUrl() +
           " does not answer. Try again later, or set QUORVANE_SERVICE_URL to the address of a downloads service.";
}

void Utils::showServiceUnreachableAlert() { showAlert(kServiceUnreachableTitle, serviceUnreachableMessage()); }
