// Import of music-library songs: a song of the music-library stand-in folder is exported,
// analysed and lands in the library with its cover; an export that stops moving is given up
// after its 21st identical progress reading (a stand-in export on the virtual clock).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "AnalysisTestSupport.h"
#include "Library/MediaItemImporter.h"
#include "Library/Playlists.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaLibrary.h"
#include "tests/support/TestSupport.h"

using namespace qvtest;

namespace {

// Points the music library at a folder for one test.
class MusicFolder {
public:
    MusicFolder() : saved_(platform::media::MediaLibrary::defaultMediaLibrary().musicFolder()) {
        platform::media::MediaLibrary::defaultMediaLibrary().setMusicFolder(dir_.path());
    }
    ~MusicFolder() { platform::media::MediaLibrary::defaultMediaLibrary().setMusicFolder(saved_); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
    std::string saved_;
};

platform::media::MediaLibraryItemPtr onlySong() {
    auto items = platform::media::MediaLibrary::defaultMediaLibrary().items();
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? nullptr : items.front();
}

struct Recorder {
    std::vector<std::string> steps;
    std::vector<platform::Notification> done;
    explicit Recorder(const MediaItemImporterPtr& importer) {
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(this, "iPodImportNewStepStarted", importer.get(),
                           [this](const platform::Notification& n) { steps.push_back(n.info("value")->stringOr("")); });
        center.addObserver(this, "iPodProcessingImportDone", importer.get(),
                           [this](const platform::Notification& n) { done.push_back(n); });
    }
    ~Recorder() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
};

// Serves the main run loop without waiting on it (its waits are virtual time under a virtual
// clock) until pred() holds or timeoutSec of real time passes.
bool pumpUntil(const std::function<bool()>& pred, double timeoutSec) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An export that starts and then never moves.
class StalledExport : public platform::media::AssetExportSession {
public:
    StalledExport(platform::media::MediaAssetPtr asset, std::string preset)
        : AssetExportSession(std::move(asset), std::move(preset)) {}
    void exportAsynchronously(std::function<void()>) override { started = true; }
    void cancelExport() override { cancelled = true; }
    Status status() const override { return cancelled ? Status::Cancelled : Status::Exporting; }
    float progress() const override { return 0.0f; }
    std::atomic<bool> started{false}, cancelled{false};
};

}  // namespace

TEST(LibraryImport, StalledExportFailsAfterTheTwentyFirstIdenticalReading) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
    MusicFolder music;
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("stall.wav") + "' synth 1 sine 440"), 0);
    auto song = onlySong();
    ASSERT_TRUE(song);
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    std::shared_ptr<StalledExport> exportSession;
    MediaItemImporter::setExportSessionFactory([&](platform::media::MediaAssetPtr asset, const std::string& preset) {
        exportSession = std::make_shared<StalledExport>(std::move(asset), preset);
        return exportSession;
    });
    auto importer = MediaItemImporter::importerWithiPodTrack(song);
    Recorder recorder(importer);
    importer->beginImporting();
    ASSERT_TRUE(pumpUntil([&] { return exportSession && exportSession->started; }, 30.0));
    EXPECT_EQ(importer->importStepName(), "Importing audio file...");
    // Readings 1 to 20 are tolerated.
    for (int reading = 1; reading <= 20; ++reading) {
        clock->advance(0.5);
        platform::RunLoop::main().runUntilIdle();
        ASSERT_EQ(importer->nIdenticalProgressEvents(), reading);
        ASSERT_TRUE(recorder.done.empty()) << "ended at reading " << reading;
    }
    // The 21st gives up.
    clock->advance(0.5);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.done.empty(); }, 10.0));
    ASSERT_EQ(recorder.done.size(), 1u);
    const auto* message = recorder.done[0].info("errorMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->stringOr(""), "Import failed");
    EXPECT_TRUE(exportSession->cancelled);
    EXPECT_EQ(importer->session(), nullptr);
    EXPECT_TRUE(importer->done());
    EXPECT_TRUE(importer->error());
    // Nothing more is polled afterwards.
    clock->advance(5.0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder.done.size(), 1u);
    MediaItemImporter::setExportSessionFactory(nullptr);
    platform::Clock::setShared(nullptr);
    pumpUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 5.0);
}

TEST(LibraryImport, MusicLibrarySongBecomesATrackWithItsCover) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    MusicFolder music;
    std::string song = music.file("Groove.mp3");
    ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i sine=frequency=60:duration=3 -ac 2 -ar 44100 -c:a libmp3lame "
                         "-id3v2_version 3 -metadata title='Night Groove' -metadata artist='The Testers' '" + song + "'"),
              0);
    // An embedded cover, added by mutagen.
    std::string out;
    ASSERT_EQ(runCommand("/usr/bin/python3 -c \"import io, sys; from PIL import Image; from mutagen.id3 import ID3, APIC; "
                         "b = io.BytesIO(); Image.new('RGB', (64, 48), (0, 200, 0)).save(b, format='PNG'); "
                         "t = ID3(sys.argv[1]); t.add(APIC(encoding=0, mime='image/png', type=3, desc='', data=b.getvalue())); "
                         "t.save(v2_version=3)\" '" + song + "'", &out),
              0)
        << out;
    auto item = onlySong();
    ASSERT_TRUE(item);
    Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
    auto library = Playlists::init();
    library->load();
    Playlists::setAppPlaylists(library);

    auto importer = MediaItemImporter::importerWithiPodTrack(item);
    EXPECT_EQ(MediaItemImporter::importerWithiPodTrack(onlySong()), importer);  // the same song, by its id
    EXPECT_EQ(importer->importType(), 2);
    EXPECT_EQ(importer->mediaItemName(), "Night Groove - The Testers");
    library->observeMediaImporter(importer);
    Recorder recorder(importer);
    importer->beginImporting();
    ASSERT_TRUE(runMainUntil([&] { return !recorder.done.empty(); }, 120.0));
    EXPECT_EQ(recorder.done[0].info("errorMessage"), nullptr);
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"Importing audio file...", "Analyzing audio data...",
                                                        "Analyzing BPM ...", "Creating beats image..."}));
    auto record = importer->mediaItem();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fileHash(), "iPod" + std::to_string(item->persistentID()));
    EXPECT_NE(record->fileName(), record->fileHash());
    EXPECT_EQ(record->fileType(), "mp3");
    EXPECT_EQ(record->title(), "Night Groove");
    EXPECT_EQ(record->artist(), "The Testers");
    EXPECT_NEAR(record->duration(), 3.0, 0.1);
    EXPECT_TRUE(record->hasLoudnessImage());
    EXPECT_TRUE(record->hasSpectralImage());
    EXPECT_TRUE(platform::files::exists(record->filePath()));
    EXPECT_TRUE(platform::files::exists(record->getSpectralBpmImageFilePath()));
    // The song's artwork became the track's covers.
    auto square = platform::Image::imageWithContentsOfFile(record->getSquareCoverImageFilePath());
    ASSERT_TRUE(square);
    EXPECT_EQ(square->pixelWidth(), int(160 * importer->imagesScale()));
    EXPECT_GT(square->colorAt(square->pixelWidth() / 2, square->pixelHeight() / 2).g, 0.7);
    EXPECT_TRUE(platform::files::exists(record->getCoverImageFilePath()));
    // The song stays in the music library; the track is in "All Songs".
    EXPECT_TRUE(platform::files::exists(song));
    runMainUntil([&] { return library->getMediaItemForFileHash(record->fileHash()) != nullptr; }, 5.0);
    EXPECT_EQ(library->getMediaItemForFileHash(record->fileHash()), record);
    runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 5.0);
    Playlists::setAppPlaylists(nullptr);
    Playlists::setFormerPlaylistSource(nullptr);
}

// A music-library song with neither ID3 nor iTunes tags (a FLAC, a WAVE) is exported as the
// device's asset export does it: re-encoded as Apple M4A and typed "m4a"; the stored "<uuid>.m4a"
// is an M4A file (ffprobe, file(1)), never the source's bytes under that name, and it is analysed
// and played like any track.
TEST(LibraryImport, ASongWithoutTagsIsStoredAsAppleM4A) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe") || !haveProgram("file")) GTEST_SKIP() << "ffmpeg, ffprobe or file missing";
    for (const char* name : {"Plain.flac", "Plain.wav"}) {
        SCOPED_TRACE(name);
        MusicFolder music;
        std::string song = music.file(name);
        ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i sine=frequency=220:duration=3 -ac 2 -ar 44100 '" + song + "'"), 0);
        auto item = onlySong();
        ASSERT_TRUE(item);
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        auto library = Playlists::init();
        library->load();
        Playlists::setAppPlaylists(library);
        auto importer = MediaItemImporter::importerWithiPodTrack(item);
        library->observeMediaImporter(importer);
        Recorder recorder(importer);
        importer->beginImporting();
        ASSERT_TRUE(runMainUntil([&] { return !recorder.done.empty(); }, 120.0));
        EXPECT_EQ(recorder.done[0].info("errorMessage"), nullptr);
        auto record = importer->mediaItem();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->fileType(), "m4a");
        const std::string stored = record->filePath();
        ASSERT_GE(stored.size(), 4u);
        EXPECT_EQ(stored.substr(stored.size() - 4), ".m4a");
        std::string facts, kind;
        runCommand("ffprobe -v error -select_streams a:0 -show_entries format=format_name:stream=codec_name "
                   "-of default=nw=1:nk=1 '" + stored + "' | tr '\\n' ' '", &facts);
        EXPECT_EQ(facts, "aac mov,mp4,m4a,3gp,3g2,mj2 ");
        runCommand("file -b '" + stored + "'", &kind);
        EXPECT_NE(kind.find("M4A"), std::string::npos) << kind;
        EXPECT_NEAR(record->duration(), 3.0, 0.1);
        EXPECT_TRUE(record->hasLoudnessImage());
        EXPECT_TRUE(record->hasSpectralImage());
        runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 5.0);
        Playlists::setAppPlaylists(nullptr);
        Playlists::setFormerPlaylistSource(nullptr);
    }
}

// An import of a music-library song that did not finish is done again by the next start, whose
// clean-up removes what it left: the song is not in the documents folder to be found again, as a
// document's source is, so its mark names it ("iPod<persistent id>"). An import cancelled because
// the application ends leaves that mark behind too (a killed one leaves it as it was); one the
// user cancelled leaves nothing, and is not done again.
TEST(LibraryImport, AMusicLibraryImportCutShortIsDoneAgainAtTheNextStart) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
    MusicFolder music;
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("Again.wav") + "' synth 1 sine 330"), 0);
    auto song = onlySong();
    ASSERT_TRUE(song);
    const std::string key = "iPod" + std::to_string(song->persistentID());
    // A documents folder of its own: the tracks folder holds only this test's files.
    TempDir documents;
    const std::string savedDocuments = platform::paths::documentsFolder();
    platform::paths::setDocumentsFolder(documents.path());
    Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
    auto library = Playlists::init();
    library->load();
    Playlists::setAppPlaylists(library);
    std::shared_ptr<StalledExport> exportSession;
    MediaItemImporter::setExportSessionFactory([&](platform::media::MediaAssetPtr asset, const std::string& preset) {
        exportSession = std::make_shared<StalledExport>(std::move(asset), preset);
        return exportSession;
    });
    auto marks = [] {
        std::vector<std::string> out;
        for (const auto& name : platform::files::list(MediaItem::documentsPath()).value_or(std::vector<std::string>{}))
            if (name.size() > 8 && name.substr(name.size() - 8) == ".staging")
                out.push_back(readFile(platform::paths::append(MediaItem::documentsPath(), name)));
        return out;
    };
    // An import under way, stopped by `cancel`; answers once it has ended.
    auto importCancelledBy = [&](const std::function<void()>& cancel) {
        exportSession.reset();
        auto importer = MediaItemImporter::importerWithiPodTrack(song);
        library->observeMediaImporter(importer);
        Recorder recorder(importer);
        importer->beginImporting();
        ASSERT_TRUE(runMainUntil([&] { return exportSession && exportSession->started; }, 30.0));
        EXPECT_EQ(marks(), std::vector<std::string>{key});
        cancel();
        ASSERT_TRUE(runMainUntil([&] { return !recorder.done.empty(); }, 30.0));
        runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 5.0);
    };
    importCancelledBy([] { MediaItemImporter::cancelAllImporters(); });
    EXPECT_TRUE(marks().empty()) << "the user's cancel left its song named for the next start";
    importCancelledBy([] { MediaItemImporter::cancelAllImportersForExit(); });
    MediaItemImporter::setProcessEnding(false);
    EXPECT_EQ(marks(), std::vector<std::string>{key});
    MediaItemImporter::setExportSessionFactory(nullptr);

    // The next start: its clean-up removes the mark and imports the song again, the whole way.
    Playlists::setAppPlaylists(nullptr);
    library.reset();
    library = Playlists::init();
    library->load();
    Playlists::setAppPlaylists(library);
    library->cleanUpAfterInterruptedImports();
    ASSERT_TRUE(runMainUntil([&] { return library->getMediaItemForFileHash(key) != nullptr; }, 60.0));
    ASSERT_TRUE(runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 120.0));
    auto track = library->getMediaItemForFileHash(key);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->title(), "Again");
    EXPECT_TRUE(platform::files::exists(track->filePath()));
    EXPECT_TRUE(track->hasLoudnessImage());
    // Stored, and its mark gone once the library holding it was saved.
    library->flushRequestedSaves();
    EXPECT_TRUE(runMainUntil([&] { return marks().empty(); }, 10.0));
    Playlists::setAppPlaylists(nullptr);
    Playlists::setFormerPlaylistSource(nullptr);
    library.reset();
    platform::paths::setDocumentsFolder(savedDocuments);
}
