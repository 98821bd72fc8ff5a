// Import of document files: the track with its analysis files in "All Songs", the source
// removed, one importer per path while it runs, the analysis gate, and cancelling.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <mutex>

#include "AnalysisTestSupport.h"
#include "Library/AllTracks.h"
#include "Library/MediaItemImporter.h"
#include "Library/Playlists.h"
#include "platform/media/MediaLibrary.h"
#include "tests/support/TestSupport.h"
#include "platform/foundation/NotificationCenter.h"

using namespace qvtest;

namespace {
std::string makeDocumentFile(const std::string& name, double seconds) {
    std::string path = platform::paths::append(MediaItem::oldDocumentsPath(), name);
    EXPECT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                         " sine 60 tremolo 2 90 vol 0.5"),
              0);
    return path;
}

struct DoneWatcher {
    std::map<const platform::Object*, platform::Notification> done;
    DoneWatcher() {
        platform::NotificationCenter::defaultCenter().addObserver(
            this, "iPodProcessingImportDone", nullptr,
            [this](const platform::Notification& n) { done[n.object.get()] = n; });
    }
    ~DoneWatcher() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    bool wait(const MediaItemImporterPtr& i) {
        return runMainUntil([&] { return done.count(i.get()) > 0; }, 120.0);
    }
};
}  // namespace

TEST(Import, DocumentFileBecomesATrackWithItsFiles) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
    Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
    auto library = Playlists::init();
    library->load();
    Playlists::setAppPlaylists(library);
    std::string source = makeDocumentFile("My Song.wav", 4);
    auto importer = MediaItemImporter::importerWithFile(source);
    EXPECT_EQ(MediaItemImporter::importerWithFile(source), importer);
    EXPECT_EQ(importer->importType(), 1);
    EXPECT_EQ(importer->mediaItemName(), "My Song.wav");
    library->observeMediaImporter(importer);
    DoneWatcher watcher;
    std::vector<std::string> steps;
    platform::NotificationCenter::defaultCenter().addObserver(
        &steps, "iPodImportNewStepStarted", importer.get(),
        [&](const platform::Notification& n) { steps.push_back(n.info("value")->stringOr("")); });
    importer->beginImporting();
    ASSERT_TRUE(watcher.wait(importer));
    platform::NotificationCenter::defaultCenter().removeObserver(&steps);
    const auto& n = watcher.done[importer.get()];
    EXPECT_EQ(n.info("errorMessage"), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"Analyzing audio data...", "Analyzing BPM ...", "Creating beats image..."}));
    auto record = importer->mediaItem();
    ASSERT_TRUE(record);
    EXPECT_TRUE(importer->done());
    EXPECT_FALSE(importer->error());
    EXPECT_EQ(record->title(), "My Song");
    EXPECT_EQ(record->artist(), "Unknown Artist");
    EXPECT_EQ(record->fileType(), "wav");
    EXPECT_NEAR(record->duration(), 4.0, 0.01);
    EXPECT_TRUE(record->hasBpm());
    EXPECT_TRUE(platform::files::exists(record->filePath()));
    EXPECT_TRUE(platform::files::exists(record->getLoudnessImageFilePathForScale(1.0)));
    EXPECT_TRUE(platform::files::exists(record->getSpectralPngImageFilePath()));
    EXPECT_EQ(platform::files::size(record->getSpectralBpmImageFilePath()).value_or(0),
              uint64_t((4 * 44100 >> 9) + 1) * 70 * 4);
    EXPECT_FALSE(platform::files::exists(source));
    // The library holds it in "All Songs".
    runMainUntil([&] { return library->getMediaItemForFileHash(record->fileHash()) != nullptr; }, 5.0);
    EXPECT_EQ(library->getMediaItemForFileHash(record->fileHash()), record);
    // Done: a new request makes a new importer.
    runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 5.0);
    EXPECT_NE(MediaItemImporter::importerWithFile(source), importer);
    MediaItemImporter::cancelAllImporters();
    Playlists::setAppPlaylists(nullptr);
    Playlists::setFormerPlaylistSource(nullptr);
}

// An importer that was asked for and never begun has no analysis to post its end: cancelling
// every import takes it off the list of imports in progress, which would otherwise stay non-empty
// for the rest of the process (and hold up whatever waits for the imports to end).
TEST(Import, AnImportNeverBegunIsNoLongerInProgressOnceCancelled) {
    TempDir elsewhere;
    auto importer = MediaItemImporter::importerWithFile(elsewhere.file("Never begun.wav"));
    ASSERT_TRUE(MediaItemImporter::anyImportsInProgress());
    MediaItemImporter::cancelAllImporters();
    EXPECT_FALSE(MediaItemImporter::anyImportsInProgress());
    // Asked for again, it is a new import.
    EXPECT_NE(MediaItemImporter::importerWithFile(elsewhere.file("Never begun.wav")), importer);
    MediaItemImporter::cancelAllImporters();
}

// The stored audio is the source's bytes under a name in the tracks folder: a source that is only
// that one name becomes the track's file itself (the same file, no copy); a source that is a
// second name of a file elsewhere, or a symbolic link to one, is copied, so that the track never
// changes with a file the library does not own.
TEST(Import, AOneNameSourceBecomesTheTrackAndAnyOtherIsCopied) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
    Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
    auto library = Playlists::init();
    library->load();
    Playlists::setAppPlaylists(library);
    TempDir elsewhere;
    struct Case {
        const char* name;
        enum { OneName, SecondName, SymbolicLink } kind;
    } cases[] = {{"Only.wav", Case::OneName}, {"Twice.wav", Case::SecondName}, {"Pointer.wav", Case::SymbolicLink}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = makeDocumentFile(c.name, 2);
        const std::string outside = elsewhere.file(c.name);
        if (c.kind == Case::SecondName) {
            ASSERT_EQ(::link(source.c_str(), outside.c_str()), 0);
        }
        if (c.kind == Case::SymbolicLink) {
            ASSERT_EQ(::rename(source.c_str(), outside.c_str()), 0);
            ASSERT_EQ(::symlink(outside.c_str(), source.c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(source.c_str(), &before), 0);
        auto importer = MediaItemImporter::importerWithFile(source);
        library->observeMediaImporter(importer);
        DoneWatcher watcher;
        importer->beginImporting();
        ASSERT_TRUE(watcher.wait(importer));
        EXPECT_EQ(watcher.done[importer.get()].info("errorMessage"), nullptr);
        auto record = importer->mediaItem();
        ASSERT_TRUE(record);
        EXPECT_TRUE(runMainUntil([&] { return !platform::files::exists(source); }, 5.0));
        struct stat track {};
        ASSERT_EQ(::stat(record->filePath().c_str(), &track), 0);
        EXPECT_EQ(track.st_nlink, 1u);
        EXPECT_EQ(track.st_ino == before.st_ino, c.kind == Case::OneName);
        if (c.kind != Case::OneName) {
            EXPECT_EQ(platform::files::read(outside), platform::files::read(record->filePath()));
            struct stat kept {};
            ASSERT_EQ(::stat(outside.c_str(), &kept), 0);  // the file elsewhere is left as it was
            EXPECT_EQ(kept.st_ino, before.st_ino);
        }
        runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 5.0);
    }
    MediaItemImporter::cancelAllImporters();
    Playlists::setAppPlaylists(nullptr);
    Playlists::setFormerPlaylistSource(nullptr);
}

TEST(Import, TwoLetterExtensionFailsWithoutCopying) {
    std::string source = platform::paths::append(MediaItem::oldDocumentsPath(), "clip.ab");
    platform::files::writeAtomically(source, std::string("not audio"));
    auto importer = MediaItemImporter::importerWithFile(source);
    DoneWatcher watcher;
    importer->beginImporting();
    ASSERT_TRUE(watcher.wait(importer));
    const auto* message = watcher.done[importer.get()].info("errorMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->stringOr(""), "Failed to import track");
    EXPECT_TRUE(platform::files::exists(source));
    EXPECT_FALSE(platform::files::exists(importer->mediaItem()->filePath()));
}

TEST(Import, AtMostTwoAnalysesAtOnceAndCancelGivesImportCanceled) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int started = 0;
    MediaItemImporter::setAnalysisStartHook([&](MediaItemImporter& importer) {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        if (importer.mediaItemName() == "c.wav") importer.abortImporting();
    });
    std::vector<MediaItemImporterPtr> importers;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        importers.push_back(MediaItemImporter::importerWithFile(makeDocumentFile(name, 1)));
    DoneWatcher watcher;
    for (auto& i : importers) i->beginImporting();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == 2; }));
    }
    // Two hold their slots; the third waits at the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(MediaItemImporter::currentConcurrentAudioFilesProcessed(), 2u);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(started, 2);
        release = true;
    }
    cv.notify_all();
    for (auto& i : importers) ASSERT_TRUE(watcher.wait(i));
    MediaItemImporter::setAnalysisStartHook(nullptr);
    EXPECT_EQ(MediaItemImporter::peakConcurrentAudioFilesProcessed(), 2u);
    EXPECT_EQ(watcher.done[importers[0].get()].info("errorMessage"), nullptr);
    const auto* cancelled = watcher.done[importers[2].get()].info("errorMessage");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->stringOr(""), "Import canceled");
    EXPECT_TRUE(importers[2]->mediaItem()->processingCanceled());
}

// What the application does at exit: every import is cancelled and its thread has ended before the
// main run loop goes; the stored library is as it was and the sources stay for the next run.
TEST(Import, ExitCancelsRunningImportsAndWaitsForTheirThreads) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
    Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
    auto library = Playlists::init();
    library->load();
    Playlists::setAppPlaylists(library);
    ASSERT_TRUE(library->save());
    const auto stored = platform::files::read(library->dataFilePath());
    std::atomic<int> started{0};
    // Each analysis holds its slot until it is cancelled; the third waits at the gate meanwhile.
    MediaItemImporter::setAnalysisStartHook([&](MediaItemImporter& importer) {
        ++started;
        while (!importer.abortImport()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow last step
    });
    std::vector<std::string> sources;
    std::vector<MediaItemImporterPtr> importers;
    for (const char* name : {"exit a.wav", "exit b.wav", "exit c.wav"}) {
        sources.push_back(makeDocumentFile(name, 1));
        importers.push_back(MediaItemImporter::importerWithFile(sources.back()));
        library->observeMediaImporter(importers.back());
    }
    DoneWatcher watcher;
    for (auto& i : importers) i->beginImporting();
    ASSERT_TRUE(runMainUntil([&] { return started == 2; }, 30.0));

    EXPECT_TRUE(MediaItemImporter::cancelAllImportersAndWait(30.0));
    EXPECT_EQ(MediaItemImporter::currentConcurrentAudioFilesProcessed(), 0u);
    for (auto& i : importers) {
        // Nothing was copied into the tracks folder: the slot holders stopped before their
        // first step, the one at the gate without starting.
        ASSERT_TRUE(i->mediaItem());
        EXPECT_FALSE(platform::files::exists(i->mediaItem()->filePath()));
        ASSERT_TRUE(watcher.wait(i));
        const auto* message = watcher.done[i.get()].info("errorMessage");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->stringOr(""), "Import canceled");
    }
    MediaItemImporter::setAnalysisStartHook(nullptr);
    EXPECT_EQ(platform::files::read(library->dataFilePath()), stored);
    for (const auto& source : sources) EXPECT_TRUE(platform::files::exists(source)) << source;
    // Nothing left to wait for.
    EXPECT_TRUE(MediaItemImporter::cancelAllImportersAndWait(0.0));
    for (const auto& source : sources) platform::files::remove(source);
    Playlists::setAppPlaylists(nullptr);
    Playlists::setFormerPlaylistSource(nullptr);
}

TEST(Import, TaggedDocumentFileTakesTitleArtistAndCoverWithEitherReader) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    auto& musicLibrary = platform::media::MediaLibrary::defaultMediaLibrary();
    std::string savedFolder = musicLibrary.musicFolder();
    TempDir musicFolder;
    // Without a music library the tag readers are used; with one, the platform's asset reader.
    for (bool assetReader : {false, true}) {
        musicLibrary.setMusicFolder(assetReader ? musicFolder.path() : "");
        ASSERT_EQ(MediaItemImporter::canImportiPodTracks(), assetReader);
        std::string source = platform::paths::append(MediaItem::oldDocumentsPath(), assetReader ? "b.mp3" : "a.mp3");
        ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i sine=frequency=60:duration=2 -ac 2 -ar 44100 "
                             "-c:a libmp3lame -id3v2_version 0 '" + source + "'"),
                  0);
        std::string out;
        ASSERT_EQ(runCommand("/usr/bin/python3 -c \"import io, sys; from PIL import Image; "
                             "from mutagen.id3 import ID3, TIT2, TPE1, APIC; b = io.BytesIO(); "
                             "Image.new('RGB', (40, 30), (0, 0, 220)).save(b, format='PNG'); t = ID3(); "
                             "t.add(TIT2(encoding=1, text='S\\u00fc\\u00df \\u2603')); t.add(TPE1(encoding=0, text='Band')); "
                             "t.add(APIC(encoding=0, mime='image/png', type=3, desc='', data=b.getvalue())); "
                             "t.save(sys.argv[1], v2_version=3)\" '" + source + "'", &out),
                  0)
            << out;
        auto importer = MediaItemImporter::importerWithFile(source);
        DoneWatcher watcher;
        importer->beginImporting();
        ASSERT_TRUE(watcher.wait(importer));
        EXPECT_EQ(watcher.done[importer.get()].info("errorMessage"), nullptr);
        auto record = importer->mediaItem();
        EXPECT_EQ(record->title(), "S\u00fc\u00df \u2603") << assetReader;
        EXPECT_EQ(record->artist(), "Band") << assetReader;
        auto square = platform::Image::imageWithContentsOfFile(record->getSquareCoverImageFilePath());
        ASSERT_TRUE(square) << assetReader;
        EXPECT_GT(square->colorAt(square->pixelWidth() / 2, square->pixelHeight() / 2).b, 0.7);
        EXPECT_TRUE(platform::files::exists(record->getDownloadCoverImageFilePath()));
        runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 5.0);
    }
    musicLibrary.setMusicFolder(savedFolder);
}
