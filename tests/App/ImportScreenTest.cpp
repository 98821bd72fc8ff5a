// The import screen over real imports: shared files one at a time with their result lines, a
// corrupt file that leaves the library as it was, a known music-library song sent to deck B
// without a second import, and the close reasons of Cancel and Done.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "App/iPodImporterViewController.h"
#include "Library/PlaylistItem.h"
#include "Mixer/PortraitMixerVC.h"
#include "Support/AppUtils.h"
#include "ShellTestSupport.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaLibrary.h"

using namespace shelltest;

namespace {

struct ReasonRecorder : iPodImporterDelegate {
    std::vector<int> reasons;
    bool iPodImporter(iPodImporterViewController&, int reason) override {
        reasons.push_back(reason);
        return true;
    }
};

// Every import step and end, in the order they reach the main thread.
struct ImportLog {
    std::vector<std::string> events;
    ImportLog() {
        auto& nc = platform::NotificationCenter::defaultCenter();
        nc.addObserver(this, "iPodImportNewStepStarted", nullptr, [this](const platform::Notification& n) {
            auto i = std::dynamic_pointer_cast<MediaItemImporter>(n.object);
            if (i && (events.empty() || events.back() != "start " + i->mediaItemName())) events.push_back("start " + i->mediaItemName());
        });
        nc.addObserver(this, "iPodProcessingImportDone", nullptr, [this](const platform::Notification& n) {
            auto i = std::dynamic_pointer_cast<MediaItemImporter>(n.object);
            if (i) events.push_back("done " + i->mediaItemName());
        });
    }
    ~ImportLog() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
};

}  // namespace

class ImportScreenTest : public ShellTest {
protected:
    void TearDown() override {
        MediaItemImporter::cancelAllImporters();
        qvtest::runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 30.0);
        ShellTest::TearDown();
    }
    std::string makeWave(const std::string& folder, const std::string& name, double seconds) {
        std::string path = folder + "/" + name;
        EXPECT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                                     " sine 80 tremolo 2 90 vol 0.5"),
                  0);
        return path;
    }
    ReasonRecorder closer;
};

TEST_F(ImportScreenTest, SharedFilesImportOneAtATimeWithTheirResultLines) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    launch(platform::DeviceIdiom::Phone);
    makeWave(docs, "First Song.wav", 2);
    makeWave(docs, "Second Song.wav", 2);
    auto lib = QuorvaneAppDelegate::playlists();
    size_t before = lib->mediaItems().size();

    auto screen = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {});
    screen->view();
    EXPECT_EQ(screen->title(), "Add Desktop Music");
    EXPECT_EQ(screen->addTrackButton()->titleForState(platform::StateNormal), "Add more files");
    ASSERT_TRUE(screen->instructionsView());
    EXPECT_FALSE(screen->instructionsView()->isHidden());
    // The instructions are readable on the dark panel and say where the files go.
    int instructions = 0;
    for (const auto& view : screen->instructionsView()->subviews()) {
        auto label = std::dynamic_pointer_cast<platform::Label>(view);
        if (!label || label->text().empty()) continue;
        ++instructions;
        platform::Color shown = label->backgroundColor().value_or(platform::Color::clear());
        if (shown.a == 0) shown = screen->instructionsView()->backgroundColor().value_or(platform::Color::clear());
        EXPECT_GT(std::fabs(label->textColor().r - shown.r), 0.5) << label->text();
        EXPECT_NE(label->text().find(docs), std::string::npos) << label->text();
    }
    EXPECT_EQ(instructions, 1);
    ImportLog log;
    screen->onIpadInstructionImportTapped();
    EXPECT_TRUE(screen->instructionsView()->isHidden());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return screen->arrResults().size() == 2; }, 120.0));
    // One at a time: the second file starts only after the first is done.
    ASSERT_EQ(log.events.size(), 4u) << testing::PrintToString(log.events);
    EXPECT_EQ(log.events[0].substr(0, 6), "start ");
    EXPECT_EQ(log.events[1], "done " + log.events[0].substr(6));
    EXPECT_EQ(log.events[2].substr(0, 6), "start ");
    EXPECT_EQ(log.events[3], "done " + log.events[2].substr(6));
    // Newest first.
    EXPECT_EQ(screen->arrResults()[0], "Imported " + log.events[2].substr(6));
    EXPECT_EQ(screen->arrResults()[1], "Imported " + log.events[0].substr(6));
    EXPECT_EQ(lib->mediaItems().size(), before + 2);
    EXPECT_TRUE(closer.reasons.empty());
    // The table shows the two lines once nothing runs.
    qvtest::runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 10.0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(screen->resultsTable()->numberOfRowsInSection(0), 2);
    screen->onDoneTapped();
    EXPECT_EQ(closer.reasons, std::vector<int>{1});
}

TEST_F(ImportScreenTest, ACorruptFileShowsTheFailureLineAndLeavesTheLibraryAsItWas) {
    launch(platform::DeviceIdiom::Phone);
    addTrack("Kept");
    auto lib = QuorvaneAppDelegate::playlists();
    ASSERT_TRUE(lib->save());
    auto savedBefore = platform::files::readText(lib->dataFilePath());
    size_t before = lib->mediaItems().size();
    ASSERT_TRUE(platform::files::writeAtomically(docs + "/Summer Mix 2026 (extended edit).mp3", std::string(4096, 'x')));

    auto screen = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer,
                                                                            {docs + "/Summer Mix 2026 (extended edit).mp3"});
    screen->view();
    screen->onAddTrackButtonTapped();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !screen->arrResults().empty(); }, 60.0));
    // An MP3 by its name that holds no MP3: its kind is supported, so the line says what went wrong.
    EXPECT_EQ(screen->arrResults()[0], "Failed to import Summer Mix 2026 (extended edit).mp3: its audio cannot be decoded.");
    // The line's row shows it whole: wrapped at its label's width in the label's font, the text
    // takes no more lines than the label draws and fits the label's height.
    {
        platform::TableView* table = screen->resultsTable();
        ASSERT_NE(table, nullptr);
        auto cell = table->dataSource()->cellForRowAtIndexPath(*table, platform::IndexPath{0, 0});
        ASSERT_NE(cell, nullptr);
        cell->setFrame(platform::Rect(0, 0, table->bounds().width(), iPodImporterViewController::kResultRowHeight));
        cell->layoutIfNeeded();
        const platform::Label& label = cell->textLabel();
        platform::Size needed = platform::text::measure(screen->arrResults()[0], label.font(),
                                                        platform::Size(label.frame().width(), 0), platform::LineBreakMode::WordWrap);
        double line = platform::text::measure("Xg", label.font()).height;
        EXPECT_LE(needed.height, label.frame().height()) << "label " << label.frame().width() << " x " << label.frame().height();
        EXPECT_TRUE(label.numberOfLines() == 0 || needed.height <= label.numberOfLines() * line + 0.5)
            << needed.height << " needs more than " << label.numberOfLines() << " lines of " << line;
    }
    qvtest::runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 10.0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(lib->mediaItems().size(), before);
    EXPECT_EQ(platform::files::readText(lib->dataFilePath()), savedBefore);
    // The screen stays usable: the add button is back.
    EXPECT_FALSE(screen->addTrackButton()->isHidden());
}

// The line of a failed file import names the supported kinds only for a file of another kind; a
// file of a supported kind (by its name, in any case) gets the import's reason.
TEST_F(ImportScreenTest, OnlyAFileOfAnotherKindIsToldWhichKindsAreSupported) {
    struct Case {
        std::string file, reason, line;
    };
    const std::vector<Case> cases = {
        {"Quorvane.mix.20261215_104731.wav", "it holds no audio", "Failed to import Quorvane.mix.20261215_104731.wav: it holds no audio."},
        {"Set.WAV", "it is still being recorded", "Failed to import Set.WAV: it is still being recorded."},
        {"Song.mp3", "No space left on device", "Failed to import Song.mp3: No space left on device."},
        {"Song.aiff", "", "Failed to import Song.aiff: its import did not complete."},
        {"Song.ogg", "its audio cannot be decoded", "Failed to import Song.ogg. Only M4A, MP3, WAV or AIF files are supported."},
        {"Song.wv", "", "Failed to import Song.wv. Only M4A, MP3, WAV or AIF files are supported."},
        {"wav", "", "Failed to import wav. Only M4A, MP3, WAV or AIF files are supported."},
    };
    for (const auto& c : cases) EXPECT_EQ(iPodImporterViewController::importFailureLine(c.file, c.reason), c.line) << c.file;
}

// A mix this application recorded into the documents folder is never imported, while it is
// being recorded or once it has stopped: not listed, and a list made before meets a refusal that
// says why, while the recording goes on (or stays) whole where it is, where its done alert and its
// info say it is. A song of the user's beside it is listed and imported alone.
TEST_F(ImportScreenTest, RecordedMixesAreNeverImportedWhetherBeingRecordedOrFinished) {
    launch(platform::DeviceIdiom::Phone);
    auto lib = QuorvaneAppDelegate::playlists();
    size_t before = lib->mediaItems().size();
    const std::string live = "Quorvane.mix.20261215_104731.wav", empty = "Quorvane.mix.20261215_093000.wav";
    // The recorder's own writer: a stereo 16-bit tone, written a block at a time.
    std::vector<int16_t> block(2 * 4410);
    for (size_t i = 0; i < block.size() / 2; ++i) block[2 * i] = block[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 220 * double(i) / 44100));
    platform::WaveFileWriter recording;
    ASSERT_EQ(recording.create(docs + "/" + live), 0);
    auto writeSeconds = [&](int tenths) {
        uint64_t target = recording.framesWritten() + uint64_t(tenths) * 4410;
        for (int k = 0; k < tenths; ++k) ASSERT_EQ(recording.writeAsync(block.data(), 4410), 0);
        // The writer's own thread drains the blocks into the file (the main run loop has no part in it).
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (recording.framesWritten() < target && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(recording.framesWritten(), target);
    };
    writeSeconds(10);
    {
        platform::WaveFileWriter stopped;  // started and stopped before any sound
        ASSERT_EQ(stopped.create(docs + "/" + empty), 0);
        ASSERT_EQ(stopped.close(), 0);
    }
    EXPECT_EQ(appUtils().getUserAddedMusicFiles(), std::vector<std::string>{});

    // A list taken before the recording began.
    auto stale = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {docs + "/" + live});
    stale->view();
    stale->onAddTrackButtonTapped();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !stale->arrResults().empty(); }, 60.0));
    EXPECT_EQ(stale->arrResults(), std::vector<std::string>{"Failed to import " + live + ": it is still being recorded."});
    qvtest::runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 10.0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(lib->mediaItems().size(), before);
    // The recording goes on into the same file, and ends whole: every frame written is in it.
    writeSeconds(10);
    ASSERT_EQ(recording.close(), 0);
    EXPECT_EQ(platform::files::size(docs + "/" + live).value_or(0), 44u + 20 * 4410 * 4);
    if (qvtest::haveProgram("soxi")) {
        std::string samples;
        ASSERT_EQ(qvtest::runCommand("soxi -s '" + docs + "/" + live + "'", &samples), 0);
        EXPECT_EQ(std::stoll(samples), 20 * 4410);
    }

    // Stopped, it is still not listed, nor is the empty one; the user's song beside them is.
    {
        platform::WaveFileWriter song;
        ASSERT_EQ(song.create(docs + "/Song.wav"), 0);
        ASSERT_EQ(song.writeAsync(block.data(), 4410), 0);
        ASSERT_EQ(song.close(), 0);
    }
    EXPECT_EQ(appUtils().getUserAddedMusicFiles(), std::vector<std::string>{docs + "/Song.wav"});
    // A list taken while it was being recorded: refused with its reason, and left as it is.
    auto late = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {docs + "/" + live});
    late->view();
    late->onAddTrackButtonTapped();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !late->arrResults().empty(); }, 60.0));
    EXPECT_EQ(late->arrResults(), std::vector<std::string>{"Failed to import " + live +
                                                           ": it is a mix recorded by this application; it stays in the "
                                                           "documents folder."});
    qvtest::runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 10.0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(lib->mediaItems().size(), before);

    // Import takes the song alone.
    auto screen = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {});
    screen->view();
    screen->onIpadInstructionImportTapped();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !screen->arrResults().empty(); }, 120.0));
    qvtest::runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 10.0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(screen->arrResults(), std::vector<std::string>{"Imported Song.wav"});
    ASSERT_EQ(lib->mediaItems().size(), before + 1);
    for (const auto& [hash, item] : lib->mediaItems()) EXPECT_EQ(item->title().rfind("Quorvane.mix.", 0), std::string::npos);
    EXPECT_FALSE(platform::files::exists(docs + "/Song.wav"));
    EXPECT_EQ(platform::files::size(docs + "/" + live).value_or(0), 44u + 20 * 4410 * 4);
    EXPECT_EQ(platform::files::size(docs + "/" + empty).value_or(0), 44u);
}

TEST_F(ImportScreenTest, NoSharedFilesFromTheInstructionsAlertsAndCloses) {
    launch(platform::DeviceIdiom::Phone);
    auto screen = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {});
    screen->view();
    takeAlerts();
    screen->onAddTrackButtonTapped();
    auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("No audio files found / No new shared audio files were found. Please add unprotected audio files such as "
                              "M4A, MP3, WAV, or AIF files into the documents folder ",
                              0),
              0u);
    EXPECT_TRUE(closer.reasons.empty());
    screen->onIpadInstructionImportTapped();
    alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("AIF files into the documents folder"), std::string::npos);
    EXPECT_EQ(closer.reasons, std::vector<int>{1});
}

// What the documents folder holds that its import passes over (a format it does not take, a folder
// under an audio name, a hidden file) is said, with why: with nothing else to import, in the "No
// audio files found" alert after its own text; beside a song, as lines of the screen's table, each
// once however often the folder is read again. A file that is not audio at all is no business of
// the import's. Everything passed over stays where it is.
TEST_F(ImportScreenTest, FilesPassedOverAreShownWithWhy) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    launch(platform::DeviceIdiom::Phone);
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 '" + docs + "/Song.flac' synth 1 sine 330 && sox -n -r 44100 -c 2 '" +
                                 docs + "/Clip.ogg' synth 1 sine 440"),
              0);
    ASSERT_TRUE(platform::files::createDirectory(docs + "/Live.wav"));
    ASSERT_TRUE(platform::files::writeAtomically(docs + "/.wav", std::string_view("RIFF")));
    ASSERT_TRUE(platform::files::writeAtomically(docs + "/notes.txt", std::string_view("setlist")));
    const std::vector<std::string> lines = {
        "Not imported: .wav: its name is only an extension (a hidden file).",
        "Not imported: Clip.ogg: this import takes M4A, MP3, WAV, AIF, AAC and CAF files, not OGG.",
        "Not imported: Live.wav: it is a folder, not an audio file.",
        "Not imported: Song.flac: this import takes M4A, MP3, WAV, AIF, AAC and CAF files, not FLAC.",
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };

    auto screen = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {});
    screen->view();
    takeAlerts();
    screen->onIpadInstructionImportTapped();
    auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    const std::string& alert = alerts[0];
    EXPECT_EQ(alert.rfind("No audio files found / No new shared audio files were found.", 0), 0u) << alert;
    size_t listed = alert.find("\n\nNot imported: ");
    ASSERT_NE(listed, std::string::npos) << alert;
    std::vector<std::string> inAlert;
    std::istringstream rest(alert.substr(listed + 2));
    for (std::string line; std::getline(rest, line);) inAlert.push_back(line);
    EXPECT_EQ(sorted(inAlert), lines);
    EXPECT_EQ(closer.reasons, std::vector<int>{1});

    // With a song beside them: the song is imported and the table shows a line for each of them.
    makeWave(docs, "Tune.wav", 1);
    screen = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {});
    screen->view();
    screen->onIpadInstructionImportTapped();
    EXPECT_TRUE(takeAlerts().empty());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return screen->arrResults().size() == lines.size() + 1; }, 120.0));
    EXPECT_EQ(screen->arrResults().front(), "Imported Tune.wav");
    std::vector<std::string> shown(screen->arrResults().begin() + 1, screen->arrResults().end());
    EXPECT_EQ(sorted(shown), lines);
    qvtest::runMainUntil([] { return !MediaItemImporter::anyImportsInProgress(); }, 10.0);
    // Read again (the add button with nothing left): no second line for any of them.
    screen->onAddTrackButtonTapped();
    takeAlerts();
    EXPECT_EQ(screen->arrResults().size(), lines.size() + 1);
    for (const char* name : {"Song.flac", "Clip.ogg", "Live.wav", ".wav", "notes.txt"})
        EXPECT_TRUE(platform::files::exists(docs + "/" + name)) << name;
}

TEST_F(ImportScreenTest, AKnownSongWithDeckBAsTargetLoadsWithoutAnImport) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    qvtest::TempDir music;
    makeWave(music.path(), "Known.wav", 1);
    auto& mediaLibrary = platform::media::MediaLibrary::defaultMediaLibrary();
    std::string savedFolder = mediaLibrary.musicFolder();
    mediaLibrary.setMusicFolder(music.path());
    launch(platform::DeviceIdiom::Phone);
    auto songs = mediaLibrary.items();
    ASSERT_EQ(songs.size(), 1u);
    // The library knows this song already (under its music-library key).
    auto lib = QuorvaneAppDelegate::playlists();
    auto known = MediaItem::init();
    known->setTitle("Known");
    known->setFileHash("iPod" + std::to_string(songs[0]->persistentID()));
    known->setFileName(known->fileHash());
    known->setFileType(std::string("wav"));
    ASSERT_TRUE(lib->addMediaItem(known));
    auto current = lib->currentPlaylist();
    ASSERT_TRUE(current);
    size_t entries = current->count();
    std::vector<int> loadedChannels;
    platform::NotificationCenter::defaultCenter().addObserver(&loadedChannels, "channelTrackLoaded", nullptr,
                                                              [&](const platform::Notification&) { loadedChannels.push_back(1); });

    auto screen = iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", &closer);
    screen->view();
    screen->setTargetChannel(1);
    platform::MediaPickerController picker;
    screen->mediaPickerDidPickMediaItems(picker, songs);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(closer.reasons, std::vector<int>{3});
    EXPECT_FALSE(MediaItemImporter::anyImportsInProgress());
    ASSERT_EQ(current->count(), entries + 1);
    EXPECT_EQ(current->items().back()->mediaItem(), known);
    EXPECT_EQ(current->channel2ItemIdx(), int32_t(entries));
    EXPECT_EQ(loadedChannels.size(), 1u);
    EXPECT_EQ(screen->targetChannel(), 1000);

    // Without a deck the same pick only says so; the picker stays.
    takeAlerts();
    screen->mediaPickerDidPickMediaItems(picker, songs);
    auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Add iPod Library Music / \"" + songs[0]->title() + " - " + songs[0]->artist() +
                             "\" has already been imported into your library.");
    EXPECT_EQ(closer.reasons, std::vector<int>{3});
    EXPECT_EQ(current->count(), entries + 1);
    platform::NotificationCenter::defaultCenter().removeObserver(&loadedChannels);
    mediaLibrary.setMusicFolder(savedFolder);
}

TEST_F(ImportScreenTest, CancelClosesWithReasonTwoAndOnlyYesStopsTheImports) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    launch(platform::DeviceIdiom::Phone);
    auto idle = iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", &closer);
    idle->view();
    idle->onCancelTapped();  // nothing runs: closes at once
    EXPECT_EQ(closer.reasons, std::vector<int>{2});
    EXPECT_FALSE(idle->confirmCancelAlert());

    struct Case {
        int button;
        bool stopped;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        closer.reasons.clear();
        std::vector<std::string> files;
        for (std::string name : {"a.wav", "b.wav", "c.wav"}) files.push_back(makeWave(docs, name, 3));
        auto screen = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {});
        screen->view();
        screen->onIpadInstructionImportTapped();
        ASSERT_TRUE(MediaItemImporter::anyImportsInProgress());
        screen->onCancelTapped();
        platform::RunLoop::main().runUntilIdle();
        ASSERT_TRUE(screen->confirmCancelAlert());
        EXPECT_EQ(screen->confirmCancelAlert()->title(), "Confirm Cancel");
        EXPECT_EQ(screen->confirmCancelAlert()->buttonTitleAtIndex(0), "No");
        EXPECT_EQ(screen->confirmCancelAlert()->buttonTitleAtIndex(1), "Yes");
        screen->confirmCancelAlert()->pressButton(c.button);
        EXPECT_EQ(closer.reasons, std::vector<int>{2});
        ASSERT_TRUE(qvtest::runMainUntil([&] { return !MediaItemImporter::anyImportsInProgress(); }, 120.0));
        platform::RunLoop::main().runUntilIdle();
        size_t left = 0;
        for (const auto& f : files) left += platform::files::exists(f) ? 1 : 0;
        // "Yes" stops the running file and starts no other; "No" lets all three finish.
        EXPECT_EQ(left, c.stopped ? 3u : 0u);
        for (const auto& f : files) platform::files::remove(f);
    }
}

TEST_F(ImportScreenTest, ScreensForRunningImportsAndTheTargetDeck) {
    launch(platform::DeviceIdiom::Phone);
    EXPECT_EQ(iPodImporterViewController::importerForSessionsInProgressWithDelegate(&closer), nullptr);
    auto screen = iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", &closer);
    EXPECT_EQ(screen->targetChannel(), 1000);
    EXPECT_FALSE(screen->sharedFilesMode());
    screen->view();
    EXPECT_EQ(screen->title(), "Add iPod Library Music");
    // The add button starts hidden, the picture centred; shown, the picture moves to the left edge.
    EXPECT_TRUE(screen->addTrackButton()->isHidden());
    EXPECT_DOUBLE_EQ(screen->importGraphicView()->center().x, screen->view()->bounds().size.width / 2);
    platform::MediaPickerController picker;
    screen->mediaPickerDidCancel(picker);
    EXPECT_FALSE(screen->addTrackButton()->isHidden());
    EXPECT_DOUBLE_EQ(screen->importGraphicView()->frame().origin.x, 0);
    // In a popover only while it is the popover's content.
    auto popover = std::make_shared<platform::PopoverController>(screen);
    EXPECT_FALSE(screen->inPopover(popover.get()));
    screen->setPopover(popover);
    EXPECT_TRUE(screen->inPopover(popover.get()));
    EXPECT_FALSE(screen->inPopover(nullptr));
    screen->setPopover(nullptr);
}

// The import screens the portrait mixer presents for the decks (made by the shell): aimed at the
// deck asked for and closed through the portrait mixer; while imports run, the screen of the
// running imports (of their kind: shared files, with no files of its own) instead of a new one.
TEST_F(ImportScreenTest, ThePortraitMixersImportScreensFollowRunningImportsAndCloseThroughIt) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    launch(platform::DeviceIdiom::Phone);
    auto portrait = std::make_shared<PortraitMixerVC>();
    portrait->prepareToShowImportUI(PortraitMixerVC::kImportSharedFiles, 1);
    auto first = std::dynamic_pointer_cast<iPodImporterViewController>(portrait->pendingImportUI());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->sharedFilesMode());
    EXPECT_EQ(first->targetChannel(), 1);
    ASSERT_TRUE(first->delegate());

    std::vector<std::string> files;
    for (std::string name : {"a.wav", "b.wav"}) files.push_back(makeWave(docs, name, 3));
    auto running = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", &closer, {});
    running->view();
    running->onIpadInstructionImportTapped();
    ASSERT_TRUE(MediaItemImporter::anyImportsInProgress());
    portrait->prepareToShowImportUI(PortraitMixerVC::kImportMusicLibrary, 0);
    auto resumed = std::dynamic_pointer_cast<iPodImporterViewController>(portrait->pendingImportUI());
    ASSERT_TRUE(resumed);
    EXPECT_NE(resumed, first);
    EXPECT_TRUE(resumed->sharedFilesMode());
    EXPECT_TRUE(resumed->filesToImport().empty());
    EXPECT_EQ(resumed->targetChannel(), 0);
    ASSERT_TRUE(resumed->delegate());

    // Presented by the portrait mixer; its Done reaches the portrait mixer, which lets it go.
    portrait->pushImporter(portrait->pendingImportUI());
    EXPECT_EQ(portrait->iPodImporter(), resumed);
    std::weak_ptr<iPodImporterViewController> gone = resumed;
    resumed.reset();
    first.reset();
    std::dynamic_pointer_cast<iPodImporterViewController>(portrait->iPodImporter())->onDoneTapped();
    EXPECT_FALSE(portrait->iPodImporter());
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(closer.reasons.empty());
}
