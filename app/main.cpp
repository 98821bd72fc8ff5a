// quorvane: the two-deck DJ mixing application.
//
// main() owns the main thread and its run loop. It reads the options, makes the shared helpers,
// the settings store (whose first use loads or creates "data.bin") and the library, starts the
// engine (the mixer on the sound device, or on the null backend when there is none), imports the
// audio files the user put in the documents folder, loads the current playlist onto the decks
// (the built-in tracks when the library has none), plays deck A with auto-mix on and records the
// mix. It prints one status line a second until Ctrl-C, SIGTERM, SIGHUP, --seconds or the status
// lines' reader going away, then stops the recording, the engine, and saves the settings on the
// way out; an error ends it the same way. A process that must end at once (LastSaves.h) still
// closes the recording and saves the settings and the library.
// Without a display (DISPLAY unset or empty) it always runs headless.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/AppWiring.h"
#include "App/MixStatusLine.h"
#include "App/RemoteCueStarter.h"
#include "App/UncaughtExceptionHandler.h"
#include "App/WindowedRun.h"
#include "AudioUtils/AppServices.h"
#include "AudioUtils/AutoMix.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "AudioUtils/MixRecorder.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/OSStatusError.h"
#include "AudioUtils/Samples.h"
#include "Library/AnalysisFileProvider.h"
#include "Library/MediaItem.h"
#include "Library/MediaItemImporter.h"
#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "Networking/Party/PartyGuestRun.h"
#include "Networking/Party/StartPartyInfo.h"
#include "Networking/TransferImports.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "Support/XmlFile.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/SdlAudioBackend.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DocumentsFolder.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/LastSaves.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/media/MediaLibrary.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
// When the run was first asked to end (CLOCK_MONOTONIC nanoseconds, steady_clock's), 0 before.
std::atomic<int64_t> gStopAtNs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "set in a signal handler");

// How long cancelled imports are waited for when the run ends by its time.
constexpr double kImportStopPatienceSec = 3.0;
// What a run asked to end (SIGTERM, Ctrl-C) gives every wait of its end together, from the
// signal: the length thread, the imports' cancellation and the threads of those cancelled share
// one deadline, so that the process ends within a few seconds however many of them are held (the
// library's and the recording's last writes come after it).
constexpr double kStopPatienceSec = 2.0;

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The seconds left of kStopPatienceSec since the run was asked to end (counted from now when
// it was asked by other than a signal).
double stopPatienceLeft() {
    int64_t at = gStopAtNs.load(), now = monotonicNs();
    if (at == 0 && !gStopAtNs.compare_exchange_strong(at, now)) at = gStopAtNs.load();
    if (at == 0) at = now;
    return std::max(0.0, kStopPatienceSec - double(now - at) * 1e-9);
}
// The least time --seconds leaves the imports of the documents folder.
constexpr double kImportMinimumSec = 30.0;

void onSignal(int) {
    if (gStopAtNs.load() == 0) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);  // safe in a signal handler; steady_clock's clock
        gStopAtNs.store(int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
    }
    gStop = 1;
    platform::RunLoop::main().wake();  // an eventfd write: safe in a signal handler
}

// What the engine asks of the application: the one mixer (the sample player and auto-mix's
// transition samples reach it here) and the remote-headphones link, which stays the unconnected
// default until a link exists. The mixer is published once it runs and withdrawn before it stops.
class ApplicationServices : public AppServices {
public:
    explicit ApplicationServices(Headphones& headphones) : headphones_(headphones) {}
    Headphones& headphones() override { return headphones_; }
    MusicMixer* getMusicMixer() override { return mixer_.load(std::memory_order_acquire); }
    void setMusicMixer(MusicMixer* mixer) { mixer_.store(mixer, std::memory_order_release); }

private:
    Headphones& headphones_;
    std::atomic<MusicMixer*> mixer_{nullptr};
};

void usage(std::FILE* to) {
    std::fputs(
        "usage: quorvane [options]\n"
        "  --documents DIR   the documents folder (default $QUORVANE_DOCUMENTS, else\n"
        "                    $XDG_DATA_HOME/quorvane/Documents)\n"
        "  --seconds N       stop after N seconds (a finite number >= 0)\n"
        "  --headless        run without a window: the built-in auto-mix run\n"
        "  --iphone          show the iPhone's screen (320 x 480) instead of the iPad's (1024 x 768)\n"
        "  --scale 2         draw the screen at twice its size (the retina screens)\n"
        "  --screenshot FILE write the screen to FILE as PNG and end\n"
        "  --screenshot-delay S  seconds before the screenshot (default 0.5); SIGUSR1 takes it now,\n"
        "                        once no screen is still sliding into place\n"
        "  --party-guest NICKNAME  join the first party found as a guest (no window), send every\n"
        "                    song of the music library to its DJ one at a time, show its playlist\n"
        "  --party NAME      headless run: serve a WiFi party named NAME (guests send songs and vote)\n"
        "  --party-address A the address the party listens on, headless or started in the window\n"
        "                    (default: every interface, or the loopback with $QV_SERVICE_REGISTRY)\n"
        "  --party-free-space BYTES  treat the documents folder as having BYTES free (trying low storage)\n"
        "  --help            this text\n",
        to);
}

struct Options {
    double seconds = -1;  // < 0: until stopped
    bool headless = false;
    std::string partyName, partyAddress;
    double partyFreeSpace = -1;  // bytes; < 0: the real free space
    platform::host::Options host;  // the window's options (--iphone, --scale, --screenshot...)
    std::string partyGuest;        // the guest's nickname; not empty: the party guest run
};

// Where the exception being handled in main was raised (its frames are gone from the stack by then).
std::string mainExceptionStack() {
    return UncaughtExceptionHandler::callStackText(UncaughtExceptionHandler::callStackSymbols(std::current_exception()));
}

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") return true;
    return false;
}

// An exception that nobody catches is logged with its message and where it was raised before the
// process ends.
void onUncaughtException() {
    UncaughtExceptionHandler::logUncaughtException();
    // The recording and the library are saved before the abort (its core dump and signal stay).
    platform::abortAfterLastSaves();
}

// Answers false (after saying why) for options that cannot be used.
bool parseOptions(int argc, char** argv, Options& options, int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--party" || a == "--party-address" || a == "--party-free-space") && i + 1 >= argc) {
            std::fprintf(stderr, "quorvane: %s needs a value\n", a.c_str());
            exitCode = 2;
            return false;
        }
        if (a == "--party") {
            options.partyName = argv[++i];
            if (options.partyName.empty()) {
                std::fprintf(stderr, "quorvane: --party needs a party name\n");
                exitCode = 2;
                return false;
            }
            continue;
        }
        if (a == "--party-address") {
            options.partyAddress = argv[++i];
            // Refused here, before the documents folder is made: the server could only fail
            // to listen on it.
            unsigned char address[sizeof(in6_addr)];
            if (::inet_pton(AF_INET, argv[i], address) != 1 && ::inet_pton(AF_INET6, argv[i], address) != 1) {
                std::fprintf(stderr, "quorvane: --party-address needs an IP address such as 127.0.0.2, not \"%s\"\n",
                             platform::escapeControlCharacters(argv[i]).c_str());
                exitCode = 2;
                return false;
            }
            continue;
        }
        if (a == "--party-free-space") {
            char* end = nullptr;
            options.partyFreeSpace = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || !(options.partyFreeSpace >= 0) || !std::isfinite(options.partyFreeSpace)) {
                std::fprintf(stderr, "quorvane: --party-free-space needs a number of bytes, not \"%s\"\n", argv[i]);
                exitCode = 2;
                return false;
            }
            continue;
        }
        if ((a == "--documents" || a == "--seconds" || a == "--party-guest") && i + 1 >= argc) {
            std::fprintf(stderr, "quorvane: %s needs a value (%s)\n", a.c_str(),
                         a == "--documents" ? "the documents folder" : a == "--seconds" ? "a number of seconds" : "a nickname");
            exitCode = 2;
            return false;
        }
        if (a == "--documents") {
            platform::paths::setDocumentsFolder(argv[++i]);
        } else if (a == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || !std::isfinite(options.seconds) || !(options.seconds >= 0)) {
                std::fprintf(stderr, "quorvane: --seconds needs a number of seconds, not \"%s\"\n", argv[i]);
                exitCode = 2;
                return false;
            }
        } else if (a == "--headless") {
            options.headless = true;
        } else if (a == "--party-guest") {
            options.partyGuest = argv[++i];
            if (options.partyGuest.empty()) {
                std::fprintf(stderr, "quorvane: --party-guest needs a nickname the DJ can show\n");
                exitCode = 2;
                return false;
            }
            options.headless = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            exitCode = 0;
            return false;
        } else {
            std::fprintf(stderr, "quorvane: unknown option %s\n", a.c_str());
            usage(stderr);
            exitCode = 2;
            return false;
        }
    }
    return true;
}

// Adds the built-in demo tracks (generated into the resources folder at build time) to an empty
// library. Answers how many were added.
int addBuiltinTracks(Playlists& library) {
    std::string path = platform::paths::resourcePath("BuiltinTracks.plist");
    if (path.empty()) {
        QV_WARN("no built-in tracks in %s", platform::paths::resourcesFolder().c_str());
        return 0;
    }
    std::string error;
    auto root = platform::plist::readFile(path, &error);
    if (!root || !root->isArray()) {
        QV_WARN("cannot read %s: %s", path.c_str(), error.c_str());
        return 0;
    }
    int added = 0;
    for (const platform::Value& d : *root->asArray()) {
        auto field = [&d](const char* key) -> const platform::Value* { return d.get(key); };
        if (!field("fileName") || !field("title")) continue;
        auto item = MediaItem::init();
        item->setTitle(field("title")->stringOr(""));
        if (field("artist")) item->setArtist(field("artist")->stringOr(""));
        item->setFileName(field("fileName")->stringOr(""));
        item->setFileType(field("fileSuffix") ? field("fileSuffix")->stringOr("m4a") : std::string("m4a"));
        if (field("duration")) item->setDuration(field("duration")->realOr(0));
        if (field("bpm")) item->setBpm(float(field("bpm")->realOr(0)));
        if (field("firstCommonBeat")) item->setFirstCommonBeat(int(field("firstCommonBeat")->intOr(0)));
        if (field("hasBeatsFile")) item->setHasBeatsFile(field("hasBeatsFile")->boolOr(false));
        item->setFileInResourceBundle(true);
        // The loudness image and spectral strip made at build time lie beside the track.
        bool loudness = false;
        item->getLoudnessImageFilePathForScale(1.0, &loudness);
        item->setHasLoudnessImage(loudness);
        const std::string strip = item->getSpectralPngImageFilePath();
        item->setHasSpectralImage(!strip.empty() && platform::files::exists(strip));
        // A stable identity, so a later start finds the same tracks.
        item->setFileHash("builtin-" + item->fileName());
        if (library.addMediaItem(item)) ++added;
    }
    return added;
}

// An empty library (a new user's headless run) gets the built-in demo tracks.
void addBuiltinTracksToEmptyLibrary(const PlaylistsPtr& library) {
    if (!library || !library->mediaItems().empty()) return;
    int added = addBuiltinTracks(*library);
    QV_LOG("library empty: added %d built-in tracks", added);
    if (added > 0) library->save();
}

// The audio files a user has put in the documents folder, without the mixes this application
// recorded there: a recording stays where it is and is never turned into a track.
std::vector<std::string> documentAudioFiles() { return Utils().getUserAddedMusicFiles(); }

// The imports of the documents folder's audio files into the library (at most two analyses run
// at once). An imported file moves into the tracks folder; a file that cannot be imported is
// reported and left where it is. A long file (a recorded set of an hour or more) takes minutes to
// analyse: when the library has something to play, the mix starts without waiting for it, and its
// import goes on beside the mix. The songs sent to the window's desktop transfer whose import an
// earlier run did not finish are imported too (TransferImports), and waited for as the rest are.
class DocumentImports {
public:
    // A file at least this long is not waited for before the mix starts.
    static constexpr double kLongFileSec = 20.0 * 60.0;

    explicit DocumentImports(PlaylistsPtr library) : library_(std::move(library)) {}
    ~DocumentImports() {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        endLengthThread();
    }

    // Begins an import of every audio file of the documents folder, and of every song sent whole
    // to an earlier run whose import did not end.
    void begin() {
        tracksBefore_ = library_->mediaItems().size();
        began_ = platform::hostTime();
        resumedUploads_ = TransferImports::resumeInterrupted() > 0;
        std::vector<std::string> files = documentAudioFiles();
        if (files.empty()) return;
        std::sort(files.begin(), files.end());
        QV_LOG("importing %zu audio file%s from the documents folder", files.size(), files.size() == 1 ? "" : "s");
        auto& center = platform::NotificationCenter::defaultCenter();
        auto lengths = std::make_shared<Lengths>();
        for (const std::string& path : files) {
            MediaItemImporterPtr importer = MediaItemImporter::importerWithFile(path);
            library_->observeMediaImporter(importer);
            std::string name = platform::paths::lastComponent(path);
            auto length = std::make_shared<FileLength>();
            length->path = path;
            length->importer = importer;
            // An analysis past the import gate opens the file at once: its length comes from there.
            center.addObserver(this, "ImportAudioOpened", importer.get(), [length](const platform::Notification& n) {
                const platform::Value* duration = n.info("duration");
                int unknown = -1;
                if (duration)
                    length->isLong.compare_exchange_strong(unknown,
                                                           duration->asReal().value_or(0.0) >= kLongFileSec ? 1 : 0);
            });
            center.addObserver(this, "iPodProcessingImportDone", importer.get(),
                               [this, name, length](const platform::Notification& n) {
                                   takeLengths();
                                   --pending_;
                                   length->ended = true;
                                   if (length->counted) --pendingLong_;
                                   if (const platform::Value* message = n.info("errorMessage")) {
                                       QV_WARN("could not import \"%s\" (%s); it is left in the documents folder",
                                               name.c_str(), message->stringOr("").c_str());
                                   } else {
                                       ++imported_;
                                       QV_LOG("imported \"%s\"", name.c_str());
                                   }
                               });
            importers_.push_back(importer);
            ++pending_;
            lengths->files.push_back(length);
        }
        for (const auto& importer : importers_) importer->beginImporting();
        // Which files are long: an import whose analysis is past the gate says so as soon as it
        // has opened its file. The files whose imports wait for a slot behind others are opened
        // here, on a thread of its own: opening a file may take long (a damaged or huge one),
        // and this thread serves the signals and the time limit. Until a file's length is known
        // the mix waits for it as for a short one.
        lengths_ = lengths;
        lengthThread_ = std::thread([lengths] {
            platform::setCurrentThreadName("qv-lengths");
            for (const auto& file : lengths->files) {
                if (lengths->stop) break;
                // An analysis thread reaches the gate within a moment of its start.
                for (int waited = 0; file->importer->gate() == MediaItemImporter::Gate::NotYet && waited < 200 &&
                                     !lengths->stop;
                     ++waited)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                if (lengths->stop) break;
                if (file->importer->gate() == MediaItemImporter::Gate::Past) continue;
                int unknown = -1;
                file->isLong.compare_exchange_strong(unknown, isLongFile(file->path) ? 1 : 0);
                // Wakes the main loop, which takes the answer in takeLengths().
                if (!lengths->stop) platform::RunLoop::main().perform([] {});
            }
            lengths->done = true;
        });
    }

    // Serves the main run loop until the imports the mix waits for have ended: every import, or,
    // once the library has a track to play, every import but the long ones. Ctrl-C, SIGTERM and
    // the end of `seconds` (when >= 0; but at least kImportMinimumSec: a short run still imports)
    // cancel the imports; imports that do not end within a few seconds of that are left to the
    // exit. Answers false when the imports were cut short by the time.
    bool waitBeforeTheMix(double seconds) {
        waitWhile(seconds, [this] { return pending_ - (haveTracks() ? pendingLong_ : 0) + uploadsPending() > 0; });
        orderFinished();
        return !cutByTime_;
    }

    // Serves the main run loop until every import has ended (or has been cancelled as above).
    bool waitForAll(double seconds) {
        const int pending = pending_ + uploadsPending();
        if (pending > 0) QV_LOG("waiting for %d import%s", pending, pending == 1 ? "" : "s");
        waitWhile(seconds, [this] { return pending_ + uploadsPending() > 0; });
        return !cutByTime_;
    }

private:
    // A file's length as the length thread finds it, and what the main thread made of it.
    struct FileLength {
        std::string path;
        MediaItemImporterPtr importer;
        std::atomic<int> isLong{-1};  // -1 not known yet; written by the length thread
        bool counted = false;        // counted in pendingLong_ (main thread)
        bool ended = false;          // its import has ended (main thread)
    };
    struct Lengths {
        std::vector<std::shared_ptr<FileLength>> files;
        std::atomic<bool> stop{false}, done{false};
    };

    // The lengths the thread has found since the last call, taken on the main thread.
    void takeLengths() {
        if (!lengths_) return;
        for (auto& file : lengths_->files) {
            if (file->counted || file->ended || file->isLong != 1) continue;
            file->counted = true;
            ++pendingLong_;
            QV_LOG("\"%s\" is long: the mix does not wait for its analysis",
                   platform::escapeControlCharacters(platform::paths::lastComponent(file->path)).c_str());
        }
    }

    // The length thread is asked to stop after the file it is opening, and waited for a few
    // seconds; one still opening a file then is left to the process's end (it holds only what
    // it shares with nobody but this object's Lengths).
    void endLengthThread() {
        if (!lengthThread_.joinable()) return;
        lengths_->stop = true;
        uint64_t asked = platform::hostTime();
        const double patience = gStop ? stopPatienceLeft() : kImportStopPatienceSec;
        while (!lengths_->done && platform::hostTimeToSeconds(int64_t(platform::hostTime() - asked)) < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (lengths_->done) {
            lengthThread_.join();
        } else {
            QV_WARN("a file's length was still being read: not waited for");
            lengthThread_.detach();
        }
    }

    static bool isLongFile(const std::string& path) {
        // Only a regular file is opened: a FIFO under an audio name would block the open.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        std::shared_ptr<AnalysisFileProvider> provider;
        if (AnalysisFileProvider::open(path, provider) != 0 || !provider) return false;
        return provider->totalDuration() >= kLongFileSec;
    }

    bool haveTracks() const { return tracksBefore_ > 0 || imported_ > 0; }
    static int uploadsPending() { return int(TransferImports::running()); }

    void waitWhile(double seconds, const std::function<bool()>& waiting) {
        if (importers_.empty() && !resumedUploads_) return;
        auto& loop = platform::RunLoop::main();
        while ((takeLengths(), waiting())) {
            double elapsed = platform::hostTimeToSeconds(int64_t(platform::hostTime() - began_));
            bool timeUp = seconds >= 0 && elapsed >= std::max(seconds, kImportMinimumSec);
            if ((gStop || timeUp) && !cancelled_) {
                if (!gStop) QV_WARN("the imports took %.0f s: cancelling them and stopping", elapsed);
                MediaItemImporter::cancelAllImportersForExit();
                cancelled_ = true;
                cancelledAt_ = elapsed;
                cutByTime_ = !gStop;
            }
            if (cancelled_ && (gStop ? stopPatienceLeft() <= 0 : elapsed - cancelledAt_ > kImportStopPatienceSec)) {
                QV_WARN("%d import%s did not stop when cancelled", pending_, pending_ == 1 ? "" : "s");
                break;
            }
            loop.runOnce(gStop ? std::min(0.25, std::max(0.01, stopPatienceLeft())) : 0.25);
        }
        loop.runUntilIdle();  // the library's own handling of the last imports
    }

    // The tracks imported so far, listed in file-name order whatever order the analyses ended in.
    void orderFinished() {
        std::vector<MediaItemPtr> tracks;
        for (const auto& importer : importers_)
            if (MediaItemPtr track = importer->mediaItem(); track && !importer->importInProgress())
                if (MediaItemPtr listed = library_->getMediaItemForFileHash(track->fileHash())) tracks.push_back(listed);
        if (!tracks.empty()) library_->moveTracksToEndInOrder(tracks);
    }

    PlaylistsPtr library_;
    std::vector<MediaItemImporterPtr> importers_;
    std::shared_ptr<Lengths> lengths_;
    std::thread lengthThread_;
    size_t tracksBefore_ = 0;
    int pending_ = 0, pendingLong_ = 0, imported_ = 0;
    uint64_t began_ = 0;
    bool cancelled_ = false, cutByTime_ = false, resumedUploads_ = false;
    double cancelledAt_ = 0;
};

void installAudioProviders() {
    MediaItem::setAudioProviderFactory([](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        auto provider = std::make_shared<ExtendedAudioFileProvider>();
        out = provider;
        return provider->openFile(path);
    });
}

// Environment values the application cannot take are named, each in a warning, and left aside
// (what the application does then is said), as QUORVANE_NULL_AUDIO_SPEED's are; a music folder
// named that is not there is said too.
// The desktop-transfer server's ports, addresses and web addresses from the environment: a value
// the application cannot take is named now, at the start, and left out (the variable unset, or
// the list of ports kept to its usable entries), so that no screen meets it later.
void warnAboutAddressesInEnvironment() {
    if (const char* v = std::getenv("QUORVANE_DESKTOP_TRANSFER_PORTS")) {
        const std::string list = v;
        std::string usable, bad;
        for (size_t from = 0; from <= list.size();) {
            size_t comma = list.find(',', from);
            if (comma == std::string::npos) comma = list.size();
            const std::string port = list.substr(from, comma - from);
            from = comma + 1;
            if (port.empty()) continue;
            const bool number = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) <= 65535;
            std::string& into = number ? usable : bad;
            into += (into.empty() ? "" : number ? "," : ", ") + (number ? port : "\"" + port + "\"");
        }
        if (!bad.empty()) {
            QV_WARN("QUORVANE_DESKTOP_TRANSFER_PORTS: %s %s (0 to 65535); %s", bad.c_str(),
                    bad.find(',') == std::string::npos ? "is no port number" : "are no port numbers",
                    usable.empty() ? "the desktop-transfer server tries its own ports" : ("it tries " + usable).c_str());
            if (usable.empty()) ::unsetenv("QUORVANE_DESKTOP_TRANSFER_PORTS");
            else ::setenv("QUORVANE_DESKTOP_TRANSFER_PORTS", usable.c_str(), 1);
        }
    }
    if (const char* v = std::getenv("QUORVANE_DESKTOP_TRANSFER_ADDRESS"); v && *v) {
        unsigned char bytes[sizeof(in6_addr)];
        if (::inet_pton(AF_INET, v, bytes) != 1 && ::inet_pton(AF_INET6, v, bytes) != 1) {
            QV_WARN("QUORVANE_DESKTOP_TRANSFER_ADDRESS: \"%s\" is no numeric IPv4 or IPv6 address; the desktop-transfer server "
                    "listens on every address",
                    v);
            ::unsetenv("QUORVANE_DESKTOP_TRANSFER_ADDRESS");
        }
    }
    for (const char* name : {"QUORVANE_SERVICE_URL", "QUORVANE_WEBSITE_URL", "QUORVANE_DEMO_VIDEOS_URL", "QUORVANE_BLOG_URL",
                             "QUORVANE_MEDIA_BRAND_URL", "QUORVANE_BRAND_PAGE_URL", "QUORVANE_IMPORT_HELP_URL", "QUORVANE_VIDEO_SITE_URL",
                             "QUORVANE_VIDEO_FEED_URL", "QUORVANE_MUSIC_STORE_URL", "QUORVANE_COVERART_URL"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        const std::string url = v;
        std::string why;
        const size_t scheme = url.find("://");
        const std::string lower = platform::asciiLowercase(url.substr(0, scheme == std::string::npos ? 0 : scheme));
        if (scheme == std::string::npos) why = "it is no web address (http://HOST/...)";
        else if (lower != "http" && lower != "https") why = "its scheme is " + lower + ", where http or https is needed";
        else if (url.size() == scheme + 3 || url[scheme + 3] == '/') why = "it names no host";
        else if (url.find_first_of(" \t\r\n\"<>") != std::string::npos) why = "it holds characters a web address cannot hold";
        if (why.empty()) continue;
        QV_WARN("%s: \"%s\" cannot be used: %s; the built-in address is used", name, v, why.c_str());
        ::unsetenv(name);
    }
}

void warnAboutEnvironment() {
    auto value = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
    if (auto v = value("QUORVANE_LOG"); v && *v != "debug" && *v != "info" && *v != "warning" && *v != "error")
        QV_WARN("QUORVANE_LOG takes debug, info, warning or error, not \"%s\": logging at info", v->c_str());
    if (auto v = value("QUORVANE_NETWORK"); v && *v != "offline" && *v != "online" && *v != "lan")
        QV_WARN("QUORVANE_NETWORK takes offline, online or lan, not \"%s\": the network is checked", v->c_str());
    if (auto v = value("QUORVANE_MIX_SAMPLES_FROM"); v && !v->empty()) {
        char* end = nullptr;
        long n = std::strtol(v->c_str(), &end, 10);
        if (end == v->c_str() || *end != '\0' || n < 0)
            QV_WARN("QUORVANE_MIX_SAMPLES_FROM takes a whole number from 0, not \"%s\": transition samples are taken at random",
                    v->c_str());
    }
    if (auto v = value("QUORVANE_NULL_AUDIO"); v && *v != "1")
        QV_WARN("QUORVANE_NULL_AUDIO takes 1, not \"%s\": taken as 1 (the null output, no sound device); unset it for the sound "
                "device",
                v->c_str());
    warnAboutAddressesInEnvironment();
    XmlFile::maxReplyBytes();  // a value it cannot take is warned of now
    const std::string music = platform::media::MediaLibrary::defaultMusicFolder();
    if (!music.empty() && !platform::files::isDirectory(music)) {
        if (std::getenv("QUORVANE_MUSIC_FOLDER"))
            QV_WARN("QUORVANE_MUSIC_FOLDER names \"%s\", which is no folder: the music library is empty", music.c_str());
        else
            QV_LOG("music folder: \"%s\" does not exist: the music library is empty", music.c_str());
    }
}

// How many times faster than real time the null output asked for plays
// (QUORVANE_NULL_AUDIO_SPEED, 1 to 64); 1 when unset or not such a number.
double nullAudioSpeed() {
    const char* env = std::getenv("QUORVANE_NULL_AUDIO_SPEED");
    if (!env || !*env) return 1.0;
    char* end = nullptr;
    double speed = std::strtod(env, &end);
    if (end == env || *end != 0 || !(speed >= 1.0 && speed <= 64.0)) {
        QV_WARN("QUORVANE_NULL_AUDIO_SPEED needs a number from 1 to 64, not \"%s\": playing in real time", env);
        return 1.0;
    }
    return speed;
}

// Starts the mixer on the sound device, else on the null backend. prepare() runs before the graph
// first starts (it installs what the render thread calls). Answers null when neither runs.
// The null output asked for (QUORVANE_NULL_AUDIO) plays at QUORVANE_NULL_AUDIO_SPEED from here on:
// the process's clock runs that much faster (the imports before the mix took real time), so the
// mix, its timers, the status lines and --seconds all count the audio's time.
MusicMixerPtr startMixer(const std::function<void(const MusicMixerPtr&)>& prepare) {
    auto useNull = std::make_shared<bool>(std::getenv("QUORVANE_NULL_AUDIO") != nullptr);
    // Whenever the null output plays: asked for, or taken because there is no sound device.
    auto paceNullOutput = [] {
        if (double speed = nullAudioSpeed(); speed > 1.0) {
            platform::Clock::setShared(std::make_shared<platform::FastClock>(speed));
            QV_LOG("the null output plays %g times faster than real time", speed);
        }
    };
    if (*useNull) paceNullOutput();
    MusicMixer::Options o;
    o.backendFactory = [useNull]() -> std::shared_ptr<platform::AudioBackend> {
        if (*useNull) return std::make_shared<platform::NullAudioBackend>();
        return std::make_shared<platform::SdlAudioBackend>();
    };
    MusicMixerPtr mixer = MusicMixer::create(std::move(o));
    prepare(mixer);
    bool noDevice = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            mixer->initializeAudio();
            if (mixer->initialized()) {
                if (noDevice)
                    QV_LOG("no sound device: playing through the null backend");
                else
                    QV_LOG("audio output: %s", *useNull ? "none (null backend)" : "sound device");
                return mixer;
            }
        } catch (const OSStatusError& e) {
            noDevice = !*useNull && e.status() == platform::kAudioErrDevice;
            if (!noDevice) QV_WARN("audio output %s failed: %s", *useNull ? "null backend" : "sound device", e.what());
        } catch (const std::exception& e) {
            QV_WARN("audio output %s failed: %s", *useNull ? "null backend" : "sound device", e.what());
        }
        if (*useNull) break;
        *useNull = true;
        if (noDevice) paceNullOutput();
    }
    return nullptr;
}

// Serves the party that --party names (the screen's own checks of the network are left out: the
// address is the caller's choice).
bool startPartyFromOptions(const Options& options) {
    if (options.partyFreeSpace >= 0) {
        uint64_t bytes = uint64_t(options.partyFreeSpace);
        PartyServerNetService::setFreeSpaceProbe([bytes] { return bytes; });
    }
    std::string address = options.partyAddress;
    StartPartyInfo::setServerConfigurator([address](PartyServerNetService& server) { server.setInterface(address); });
    std::string error;
    if (!StartPartyInfo::startPartyNamed(options.partyName, &error)) {
        QV_ERROR("the party could not be started: %s", error.c_str());
        return false;
    }
    auto server = StartPartyInfo::partyServer();
    QV_LOG("party \"%s\" serving on %s port %u", platform::escapeControlCharacters(options.partyName).c_str(),
           address.empty() ? "every interface" : address.c_str(), unsigned(server->port()));
    return true;
}

// The party's part of a status line: songs received, and the decks' render cycles that met
// missing audio (which songs landing must not add to).
std::string partyStatus(MusicMixer& mixer) {
    auto server = StartPartyInfo::partyServer();
    if (!server || !StartPartyInfo::partyServerStarted()) return "";
    auto cycles = [&](int n) -> unsigned long long {
        Channel* c = mixer.getChannel(n);
        return c ? c->shortReadCycles() : 0;
    };
    char buf[160];
    std::snprintf(buf, sizeof buf, " | party: %u songs received, short-read cycles A %llu B %llu",
                  unsigned(server->receivedSongCount()), cycles(0), cycles(1));
    return buf;
}

// The decks' render cycles that met missing audio (a deck's feeder that falls behind).
std::string shortReadStatus(MusicMixer& mixer) {
    auto cycles = [&](int n) -> unsigned long long {
        Channel* c = mixer.getChannel(n);
        return c ? c->shortReadCycles() : 0;
    };
    char buf[96];
    std::snprintf(buf, sizeof buf, " | short-read cycles A %llu B %llu", cycles(0), cycles(1));
    return buf;
}

int run(const Options& options) {
    const std::string documents = platform::paths::documentsFolder();
    QV_LOG("documents: %s", documents.c_str());
    // The library is written at once here and any save its thread still makes is waited for:
    // while the run went on, settings saves left the library's write to that thread. A documents
    // folder removed while the application runs is said so by the saves, which then write
    // nothing (they never make it anew).
    auto saveSettings = [](UserData& settings) { settings.saveAtExit(); };
    auto utils = std::make_shared<Utils>();
    Playlists::installInUserData();
    Playlists::leaveSettingsSavesToTheSaveThread();
    auto settings = UserData::userData();
    QV_LOG("%s %s, application id %s%s", UserData::productName().c_str(),
           settings->firstRun() ? "first run" : "started", settings->getAppId().c_str(),
           options.headless ? ", headless" : "");
    if (Utils::platformUnsupported()) QV_WARN("this device is not supported: %s", Utils::devicePlatformName().c_str());

    auto services = std::make_shared<ApplicationServices>(AppServices::appDelegate().headphones());
    AppServices::setAppDelegate(services);
    installApplicationLibraryServices(false);
    installEngineSettingsHooks();

    auto& loop = platform::RunLoop::main();
    PlaylistsPtr library = Playlists::appPlaylists();
    if (!library) {
        QV_ERROR("the library could not be loaded");
        return 1;
    }
    // A process that must end at once (a library missing at its first use, an exception nobody
    // caught) still closes the recording and saves the settings and the library; removed once
    // the run has ended in order.
    auto installLastSaves = [settings, library](std::shared_ptr<MixRecorder> recorder) {
        platform::setLastSaves([settings, library, recorder] {
            if (recorder && recorder->hasFile()) recorder->closeForExit();  // says what it recorded
            settings->saveAtExit();
            library->flushRequestedSaves();
            QV_LOG("the settings and the library are saved");
        });
    };
    struct LastSavesRemoved {
        ~LastSavesRemoved() { platform::setLastSaves(nullptr); }
    } lastSavesRemoved;
    installLastSaves(nullptr);
    installAudioProviders();
    auto imports = std::make_unique<DocumentImports>(library);
    std::shared_ptr<MixRecorder> recorder;
    std::shared_ptr<AutoMix> autoMix;
    MusicMixerPtr mixer;
    std::unique_ptr<RemoteCueStarter> cueStarter;
    // The run's one end, whatever ends it (the time, a signal, the status lines' reader gone, a
    // party that cannot start, no sound output, an error): the party ended, the recording closed,
    // the engine stopped, the imports ended, then the settings and the library saved.
    bool ended = false;
    auto endTheRun = [&] {
        if (ended) return;
        ended = true;
        if (mixer && StartPartyInfo::partyServerStarted()) {
            QV_LOG("party ends%s", partyStatus(*mixer).c_str());
            StartPartyInfo::releasePartyServer();
        }
        if (recorder) recorder->stopRecordingMix();  // says what it recorded, or that it recorded nothing
        cueStarter.reset();
        services->setMusicMixer(nullptr);
        if (mixer) mixer->stopMixer();
        loop.runUntilIdle();
        // A long file still being analysed (the imports before the mix were waited for already).
        if (imports && mixer) imports->waitForAll(options.seconds);
        imports.reset();
        saveSettings(*settings);
        library->flushRequestedSaves();  // no library write still under way when the process ends
        QV_LOG("stopped");
    };
    // The mix, until its end comes; answers the exit code.
    auto play = [&]() -> int {
        imports->begin();
        bool importsCut = !imports->waitBeforeTheMix(options.seconds);
        if (gStop || importsCut) {
            QV_LOG("interrupted: stopping");
            return 0;
        }
        addBuiltinTracksToEmptyLibrary(library);

        mixer = startMixer([&](const MusicMixerPtr& m) {
            recorder = MixRecorder::create(m);
            AutoMix::Options autoMixOptions;
            autoMixOptions.autoMixOn = [] { return true; };
            autoMix = AutoMix::create(m, autoMixOptions);
        });
        if (!mixer) {
            QV_ERROR("no audio output could be started");
            return 1;
        }
        installLastSaves(recorder);

        services->setMusicMixer(mixer.get());
        logDeckSettings("set up");

        // The remote-cue feed runs while a remote-headphones link is connected.
        cueStarter = std::make_unique<RemoteCueStarter>(mixer);

        library->loadCurrentPlaylistItemsToMixer();
        loop.runUntilIdle();  // the decks load on "channelTrackLoaded"
        mixer->setFaderPosition(0.0f);
        if (Channel* a = mixer->getChannel(0); a && a->mediaItem()) {
            a->setPlaybackPositionPercent(0.0);
            a->play(true);
        } else {
            QV_WARN("deck A has no track to play");
        }
        if (!recorder->startRecordingMix()) QV_WARN("the mix is not being recorded");
        if (!options.partyName.empty() && !startPartyFromOptions(options)) return 1;

        bool transitionSampleSeen = false;
        platform::NotificationCenter::defaultCenter().addObserver(
            &transitionSampleSeen, "sampleMixStarter", nullptr,
            [&transitionSampleSeen](const platform::Notification&) { transitionSampleSeen = true; });
        struct ObserverRemoved {
            bool* seen;
            ~ObserverRemoved() { platform::NotificationCenter::defaultCenter().removeObserver(seen); }
        } observerRemoved{&transitionSampleSeen};
        uint64_t start = platform::hostTime();
        double nextStatus = 1.0;
        bool samplesMade = false;
        while (!gStop) {
            double elapsed = platform::hostTimeToSeconds(int64_t(platform::hostTime() - start));
            if (options.seconds >= 0 && elapsed >= options.seconds) break;
            if (elapsed >= nextStatus) {
                nextStatus += 1.0;
                std::string party = partyStatus(*mixer);
                std::printf("%s%s\n", mixStatusLine(elapsed, *mixer, autoMix.get(), transitionSampleSeen).c_str(),
                            party.empty() ? shortReadStatus(*mixer).c_str() : party.c_str());
                // The reader of the status lines went away (a pipe into a program that ended):
                // the run ends as when it is interrupted.
                if (std::fflush(stdout) != 0 && errno == EPIPE) {
                    QV_LOG("the status lines' reader is gone: stopping");
                    return 0;
                }
                transitionSampleSeen = false;
                // The sound-effect catalogue, made on the main thread so that it hears of an
                // effects pack, once the mix has played a second (a run that ends at once never
                // makes it; an auto-mix transition that wants a sample before then makes it
                // itself). Auto-mix then measures its mix samples on the mixer's work thread.
                if (!samplesMade) {
                    Samples::getSamples();
                    samplesMade = true;
                }
            }
            double wait = nextStatus - elapsed;
            if (options.seconds >= 0) wait = std::min(wait, options.seconds - elapsed);
            loop.runOnce(std::clamp(wait, 0.01, 0.25));
        }
        if (gStop) QV_LOG("interrupted: stopping");
        return 0;
    };
    try {
        int code = play();
        endTheRun();
        return code;
    } catch (...) {
        // An error ends the run as the time does (imports cancelled at once); main says what it was.
        gStop = 1;
        try {
            endTheRun();
        } catch (const std::exception& e) {
            QV_ERROR("the run's end failed: %s", e.what());
        } catch (...) {
            QV_ERROR("the run's end failed");
        }
        throw;
    }
}

// Imports still running when the window closes are cancelled, and their threads waited for,
// before main() returns: the main run loop ends with the main thread, and an analysis thread that
// posted to it afterwards would find it gone. A cancelled import stores nothing; its source stays
// where it was, for the next run, and a music-library song's import is named for the next start
// to do again.
void endImportsBeforeExit(int exitCode) {
    if (size_t running = MediaItemImporter::importsInProgress().size())
        QV_LOG("cancelling %zu import%s still running", running, running == 1 ? "" : "s");
    MediaItemImporter::cancelAllImportersForExit();
    if (!MediaItemImporter::cancelAllImportersAndWait(gStop ? stopPatienceLeft() : 30.0)) {
        QV_WARN("an import did not stop in time");
        if (gStop) {
            // Asked to end: a cancelled import stores nothing, and its files are marked as staged
            // for the next start to remove; the process ends without waiting for it, with the
            // run's own exit code.
            std::fflush(nullptr);
            std::_Exit(exitCode);
        }
    }
    platform::RunLoop::main().runUntilIdle();  // their last notifications, while the loop exists
}

// The headless run's end in a release build, once it has ended in order: every file is written
// and closed by now (the recording, the settings, the library, whose save thread is waited for
// once more here), and the static destruction that would follow only hands back memory the system
// takes back anyway, a large library's record by record (a good part of a second at 100,000
// tracks). A build with checks (no NDEBUG, or a sanitizer) goes through it, so that whatever it
// would find still shows.
void endWithoutTeardown(int code) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_CHECKED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_CHECKED_BUILD 1
#endif
#endif
#if defined(NDEBUG) && !defined(QV_CHECKED_BUILD)
    if (PlaylistsPtr library = Playlists::appPlaylists()) library->flushRequestedSaves();
    std::fflush(nullptr);
    std::_Exit(code);
#else
    (void)code;
#endif
}

// SIGTERM ends the window within a few seconds, whatever the main thread is doing: a long step
// on it (a deck opening a long file it was just given) would otherwise hold the signal's effect
// back for as long as the step takes. Once the signal has come, the main thread gets
// kTerminationPatienceSec to get back to its frame loop and begin the window's end (which then
// saves the settings and closes the recording, however long that takes); a main thread still
// held past that is not waited for, and the process ends from this thread after the window's
// last saves (the recording closed, the settings and the library saved, waited for at most
// platform::kLastSavesPatienceSec, as the held main thread may hold what they need). The library
// is only ever written whole, and an import still running stores nothing (its marked files go at
// the next start).
class TerminationWatchdog {
public:
    static constexpr double kTerminationPatienceSec = 3.5;

    TerminationWatchdog() : thread_([this] { watch(); }) {}
    ~TerminationWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void watch() {
        platform::setCurrentThreadName("termination");
        std::unique_lock<std::mutex> lock(mutex_);
        // The signal handler only sets a flag: it is looked at ten times a second.
        while (!done_ && !windowedRunTerminationRequested()) wake_.wait_for(lock, std::chrono::milliseconds(100));
        if (done_) return;
        // The run is ending: imports are cancelled now, so that none of them hands the ending
        // window a track to open.
        MediaItemImporter::cancelAllImportersForExit();
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTerminationPatienceSec);
        while (!done_ && !platform::host::ending() && std::chrono::steady_clock::now() < until)
            wake_.wait_for(lock, std::chrono::milliseconds(50));
        if (done_ || platform::host::ending()) return;
        size_t running = MediaItemImporter::importsInProgress().size();
        QV_WARN("the window did not begin to end within %.1f s of the signal: ending now, after the last saves",
                kTerminationPatienceSec);
        if (running) QV_LOG("cancelling %zu import%s still running", running, running == 1 ? "" : "s");
        MediaItemImporter::cancelAllImportersForExit();
        platform::endAfterLastSaves(0);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    std::set_terminate(onUncaughtException);
    // A write to a pipe whose reader went away (the status lines piped into a program that ended)
    // fails instead of killing the process in the middle of a recording.
    std::signal(SIGPIPE, SIG_IGN);
    if (wantsHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    Options options;
    int exitCode = 0;
    std::string hostError;
    if (!platform::host::parseArguments(argc, argv, options.host, &hostError)) {
        std::fprintf(stderr, "quorvane: %s\n", hostError.c_str());
        usage(stderr);
        return 2;
    }
    options.headless = options.host.headless;
    if (!parseOptions(argc, argv, options, exitCode)) return exitCode;
    warnAboutEnvironment();
    // The window: with a display, or without one when a screenshot of the screen is asked for
    // (the host then draws off screen). Otherwise the headless auto-mix run.
    bool windowed = !options.headless && (platform::host::haveDisplay() || !options.host.screenshotPath.empty());
    // Before anything is written: the documents folder is this process's alone, whichever run
    // this is (the window with its headphones mode, the headless run, the party guest).
    std::string documentsError;
    if (!platform::claimDocumentsFolder(&documentsError)) {
        QV_ERROR("%s", documentsError.c_str());
        return 1;
    }
    if (windowed) {
        // The window's decks open their tracks soon: the decoders' libraries load beside its
        // start-up instead of before it.
        platform::AudioFileReader::preloadDecoders();
        if (options.seconds >= 0) options.host.runForSec = std::max(options.seconds, 1e-3);
        // A party started from the window's screens listens where --party-address says, as the
        // headless one does (with the one-machine registry, on an address of its own that the
        // guests on this machine do not take for their own).
        if (!options.partyAddress.empty()) {
            std::string address = options.partyAddress;
            StartPartyInfo::setServerConfigurator([address](PartyServerNetService& server) { server.setInterface(address); });
        }
        if (options.partyFreeSpace >= 0) {
            uint64_t bytes = uint64_t(options.partyFreeSpace);
            PartyServerNetService::setFreeSpaceProbe([bytes] { return bytes; });
        }
        try {
            TerminationWatchdog watchdog;
            int code = runWindowed(options.host, installAudioProviders);
            if (windowedRunTerminationRequested()) gStop = 1;  // imports get the short patience
            StartPartyInfo::releasePartyServer();  // a party still on ends with the window
            endImportsBeforeExit(code);
            return code;
        } catch (const std::exception& e) {
            // The window has ended in order on the way here (runWindowed).
            QV_ERROR("Exception caught in main: %s. stack: %s", e.what(), mainExceptionStack().c_str());
            gStop = 1;
            StartPartyInfo::releasePartyServer();
            endImportsBeforeExit(1);
            return 1;
        }
    }
    options.headless = true;

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The terminal's end (its window closed) ends the run in order too, unless the run was started
    // to outlive it (nohup: the signal ignored).
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
    // A file-size limit (ulimit -f) makes the write that crosses it fail with EFBIG instead of
    // killing the process: the recording then stops as on a full disk and the run goes on.
    std::signal(SIGXFSZ, SIG_IGN);

    if (!options.partyGuest.empty()) {
        PartyGuestOptions guest;
        guest.nickname = options.partyGuest;
        guest.seconds = options.seconds;
        int code = runPartyGuest(guest, gStop);
        endImportsBeforeExit(code);  // the songs it was still exporting for the DJ
        return code;
    }
    try {
        int code = run(options);
        endImportsBeforeExit(code);
        endWithoutTeardown(code);
        return code;
    } catch (const std::exception& e) {
        // The run has ended in order on the way here (its recording closed, its library saved).
        QV_ERROR("Exception caught in main: %s. stack: %s", e.what(), mainExceptionStack().c_str());
    } catch (...) {
        QV_ERROR("Exception caught in main: %s. stack: %s", "unknown exception", mainExceptionStack().c_str());
    }
    endImportsBeforeExit(1);
    return 1;
}
