// The Downloads screen in process: its layout, the list check against the fixture web service,
// picking tracks through the queue into the library (checked with plistutil), failures, the
// carrier size limit, the e-mail request and the previews.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Networking/DownloadsTableCell.h"
#include "Networking/DownloadsViewController.h"
#include "Networking/NetworkPlaylist.h"
#include "Support/AsyncWebImageView.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/Image.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/Downloads/DownloadsTestSupport.h"
#include "tests/Downloads/FakePreviewPlayer.h"

namespace {

using dltest::ListItem;

std::string uniqueName(const std::string& stem) { return stem + platform::newUuid().substr(0, 8); }

class DownloadsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service.running()) GTEST_SKIP() << "python3 fixture server did not start";
        lib = dltest::library();
        ASSERT_TRUE(lib);
        UserData::userData()->setDownloadedFreeTacksRequested(0);
        UserData::userData()->setEmailAddress(std::nullopt);
        vc = DownloadsViewController::init();
        ASSERT_TRUE(vc->view());
        ASSERT_EQ(vc->layoutError(), "");
    }
    void TearDown() override {
        vc.reset();
        platform::RunLoop::main().runUntilIdle();
    }
    // A list item whose audio (a short WAVE file) and assets the service holds.
    ListItem servedTrack(const std::string& title, bool assets = true) {
        ListItem i;
        i.title = title;
        i.artist = "Fixture";
        i.fileName = uniqueName("dl");
        i.fileHash = "hash-" + i.fileName;
        i.url = "audio/" + i.fileName + ".wav";
        i.fileSize = "1000";
        service.putWav(i.url, 44100, 0.5);
        if (assets) {
            i.loudness = "img/" + i.fileName + ".l.png";
            i.spectral = "img/" + i.fileName + ".si.png";
            i.beats = "img/" + i.fileName + ".html";
            service.put(i.loudness, "L");
            service.put(i.spectral, "S");
            service.put(i.beats, "B");
        }
        i.previewHigh = "preview/" + i.fileName + ".high.wav";
        i.previewLow = "preview/" + i.fileName + ".low.wav";
        service.put(i.previewHigh, std::string(300000, 'h'));
        service.put(i.previewLow, std::string(300000, 'l'));
        return i;
    }
    // A song the library may hold (not added), and the list's item for it.
    static MediaItemPtr songNamed(const std::string& title, const std::string& stem) {
        auto song = MediaItem::init();
        song->setTitle(title);
        song->setFileName(uniqueName(stem));
        song->setFileType(std::string("wav"));
        return song;
    }
    static ListItem listed(const MediaItemPtr& song) {
        return {.title = song->title(), .fileName = song->fileName(), .fileHash = song->fileHash()};
    }
    void check() {
        vc->checkForDownloads();
        platform::RunLoop::main().runUntilIdle();
    }
    bool waitIdle() {
        return qvtest::runMainUntil([this] { return !vc->downloadInProgress() && vc->queue()->count() == 0; }, 60.0);
    }
    int rowOf(const std::string& title) const {
        for (size_t i = 0; i < vc->arrDownloads().size(); ++i)
            if (vc->arrDownloads()[i]->title() == title) return int(i);
        return -1;
    }
    std::string playlistsXml() {
        std::string out;
        if (qvtest::runCommand("plistutil -i '" + lib->dataFilePath() + "' -f xml", &out) != 0) return "";
        return out;
    }
    DownloadsTableCell* cellAt(int row) {
        vc->downloadsTable->layoutSubviews();
        return dynamic_cast<DownloadsTableCell*>(vc->downloadsTable->cellForRowAtIndexPath({0, row}));
    }

    dltest::EditionResources resources;
    dltest::Service service;
    dltest::FakeNetwork network;
    dltest::AlertRecorder alerts;
    std::shared_ptr<Playlists> lib;
    DownloadsViewControllerPtr vc;
};

// A row whose track has a cover address shows the cover the service serves: filling the row asks
// the track's web image to load (a web image fetches nothing by itself), and the row's album-art
// view shows it once it has arrived.
TEST_F(DownloadsScreenTest, ARowFetchesAndShowsItsCover) {
    ListItem item = servedTrack("With cover", false);
    item.cover = "img/" + item.fileName + ".png";
    const uint32_t orange = 0xFFE67828;
    qvtest::TempDir tmp;
    auto picture = platform::Image::create(30, 30, 1, std::vector<uint32_t>(900, orange));
    ASSERT_TRUE(picture && picture->writePNG(tmp.file("cover.png")));
    auto bytes = platform::files::read(tmp.file("cover.png"));
    ASSERT_TRUE(bytes);
    service.put(item.cover, std::string(bytes->begin(), bytes->end()));
    service.putList(dltest::listXml({item}));
    check();
    DownloadsTableCell* cell = cellAt(0);
    ASSERT_TRUE(cell && cell->_awivAlbumArt);
    EXPECT_FALSE(cell->_awivAlbumArt->isHidden());
    AsyncWebImagePtr cover = cell->_awivAlbumArt->image();
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->key(), item.fileHash);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return cover->imageLoaded(); }, 30.0)) << "the cover was never fetched";
    ASSERT_TRUE(cover->image());
    EXPECT_EQ(cover->image()->pixelAt(15, 15), orange);
}

TEST_F(DownloadsScreenTest, ACheckListsOnlyTracksTheLibraryLacks) {
    auto known = songNamed("Known", "known");
    ASSERT_TRUE(lib->addMediaItem(known));
    ListItem knownItem = listed(known);
    service.putList(dltest::listXml({servedTrack("New one"), knownItem, servedTrack("New two")}));
    check();
    ASSERT_EQ(vc->arrDownloads().size(), 2u);
    EXPECT_EQ(vc->statusText(), "2 available downloads");
    EXPECT_FALSE(vc->checkingForDownloadsInProgress());
    EXPECT_TRUE(alerts.alerts.empty());
    EXPECT_EQ(vc->downloadsTable->numberOfRowsInSection(0), 2);
    // The rows show their state and buttons.
    DownloadsTableCell* cell = cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->_lblTitle->text(), "New one");
    EXPECT_EQ(cell->_lblStatus->text(), "Not on your device");
    EXPECT_FALSE(cell->_btnDownload->isHidden());
    EXPECT_FALSE(cell->_btnPreview->isHidden());
    EXPECT_EQ(cell->_lblDetails->text(), "Your uploaded track");

    // Only known tracks: nothing new.
    service.putList(dltest::listXml({knownItem}));
    check();
    EXPECT_TRUE(vc->arrDownloads().empty());
    EXPECT_EQ(vc->statusText(), "No new available downloads");
    ASSERT_FALSE(alerts.alerts.empty());
    EXPECT_EQ(alerts.alerts.back(), std::make_pair(std::string("No new downloads"), std::string("You already downloaded all available tracks.")));
}

// Each check leaves out the songs the library holds at that check, as the list is read and before
// it is cut to what the screen keeps: 2,000 listed songs added to the library between two checks
// make room for the new song after them, one of them deleted is listed again, and with every
// listed song held the screen says that everything was downloaded.
TEST_F(DownloadsScreenTest, EachCheckLeavesOutWhatTheLibraryHoldsThen) {
    const size_t cap = NetworkPlaylist::kMaxListItems;
    std::vector<MediaItemPtr> songs;
    std::vector<ListItem> items;
    for (size_t i = 0; i <= cap; ++i) {
        songs.push_back(songNamed(i < cap ? "Listed " + std::to_string(i) : std::string("New after them"), "listed"));
        items.push_back(listed(songs.back()));
    }
    const MediaItemPtr fresh = songs.back();
    service.putList(dltest::listXml(items));
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<MediaItemPtr> rows;  // the first rows, in order
        size_t rowCount;
        std::string status;
    } steps[] = {
        {"none held: cut to the first 2000", [] {}, {songs[0], songs[1]}, cap,
         "2000 available downloads (list cut to its first 2000 new songs of 2001)"},
        {"2000 added", [&] { for (size_t i = 0; i < cap; ++i) ASSERT_TRUE(lib->addMediaItem(songs[i], false)); },
         {fresh}, 1, "1 new available download"},
        {"one deleted", [&] { lib->deleteMediaItem(songs[5]); }, {songs[5], fresh}, 2, "2 available downloads"},
        {"all held", [&] { ASSERT_TRUE(lib->addMediaItem(songs[5], false)); ASSERT_TRUE(lib->addMediaItem(fresh, false)); },
         {}, 0, "No new available downloads"},
    };
    for (const Step& step : steps) {
        step.change();
        check();
        ASSERT_EQ(vc->arrDownloads().size(), step.rowCount) << step.name;
        for (size_t i = 0; i < step.rows.size(); ++i)
            EXPECT_EQ(vc->arrDownloads()[i]->fileHash(), step.rows[i]->fileHash()) << step.name << ", row " << i;
        EXPECT_EQ(vc->statusText(), step.status) << step.name;
    }
    ASSERT_FALSE(alerts.alerts.empty());
    EXPECT_EQ(alerts.alerts.back(), std::make_pair(std::string("No new downloads"), std::string("You already downloaded all available tracks.")));
}

// A check leaves the main thread free while the library is busy (held by another thread, as a
// save or a peer's install holds it): the screen's window is served meanwhile, and the list's
// reading, not the main thread, waits to ask the library which songs it holds.
TEST_F(DownloadsScreenTest, ACheckServesTheWindowWhileTheLibraryIsBusy) {
    auto known = songNamed("Known", "known");
    ASSERT_TRUE(lib->addMediaItem(known));
    ListItem knownItem = listed(known);
    service.putList(dltest::listXml({knownItem, servedTrack("New one", false)}));
    platform::RunLoop::main().runUntilIdle();

    std::mutex m;
    std::condition_variable cv;
    bool held = false, served = false, releasedAfterServing = false;
    std::thread busy([&] {
        std::lock_guard<std::recursive_mutex> library(Playlist::libraryLock());
        std::unique_lock<std::mutex> l(m);
        held = true;
        cv.notify_all();
        // Long enough for any machine to turn the main run loop once; only a main thread that
        // waits for the library lets it run out.
        releasedAfterServing = cv.wait_for(l, std::chrono::seconds(20), [&] { return served; });
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }
    platform::performOnMainThread(
        [&] {
            std::lock_guard<std::mutex> l(m);
            served = true;
            cv.notify_all();
        },
        false);
    check();
    busy.join();
    EXPECT_TRUE(releasedAfterServing) << "the main thread waited for the library";
    ASSERT_EQ(vc->arrDownloads().size(), 1u);
    EXPECT_EQ(vc->arrDownloads()[0]->title(), "New one");
    EXPECT_EQ(vc->statusText(), "1 new available download");
}

TEST_F(DownloadsScreenTest, AppearingChecksAndATapOnARowsButtonPicksThatRow) {
    service.putList(dltest::listXml({servedTrack("Row zero", false), servedTrack("Row one", false)}));
    auto nav = std::make_shared<platform::NavigationController>(vc);
    nav->setToolbarHidden(false);
    auto window = std::make_shared<platform::Window>(platform::Application::shared().screenBounds());
    window->makeKeyAndVisible();
    window->setRootViewController(nav);
    EXPECT_EQ(vc->title(), "Downloads");
    EXPECT_TRUE(nav->isToolbarHidden());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return vc->arrDownloads().size() == 2; }, 10.0));
    EXPECT_EQ(vc->statusText(), "2 available downloads");
    window->layoutSubviews();
    vc->downloadsTable->layoutSubviews();
    DownloadsTableCell* cell = cellAt(rowOf("Row one"));
    ASSERT_TRUE(cell);
    platform::Rect r = cell->_btnDownload->convertRectToView(cell->_btnDownload->bounds(), window.get());
    window->tap(platform::Point(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2));
    EXPECT_TRUE(vc->downloadInProgress());
    EXPECT_EQ(vc->currDownloadItem(), vc->arrDownloads()[size_t(rowOf("Row one"))]);
    EXPECT_TRUE(waitIdle());
    EXPECT_EQ(vc->arrDownloads()[size_t(rowOf("Row one"))]->downloadStatus(), 0);
    EXPECT_EQ(vc->arrDownloads()[size_t(rowOf("Row zero"))]->downloadStatus(), 2);
    EXPECT_EQ(vc->downloadsTable->rowHeight(), 134);
    EXPECT_EQ(vc->contentSizeForViewInPopover().height, 436);
    // Leaving the screen gives the toolbar back.
    nav->pushViewController(std::make_shared<platform::ViewController>(), false);
    EXPECT_FALSE(nav->isToolbarHidden());
    window->setRootViewController(nullptr);
}

TEST_F(DownloadsScreenTest, CheckFailuresGiveTheirStatusAndAlert) {
    struct Case {
        const char* name;
        int internet, host;
        std::string reply;  // "" removes the list
        std::string status;
        std::string alertTitle;
    } cases[] = {
        {"offline", 0, 0, dltest::listXml({}), "Cannot connect to the Internet", "Cannot connect to the Internet"},
        {"host down", 2, 0, dltest::listXml({}), "Cannot connect to 127.0.0.1", "Downloads Service Not Reachable"},
        {"no list", 2, 2, "", "Cannot get downloads from 127.0.0.1", "Downloads Service Not Reachable"},
        {"bad passcode", 2, 2, "<items><error/></items>", "Cannot get downloads from 127.0.0.1", "Failed to check for downloads"},
        {"empty", 2, 2, dltest::listXml({}), "No new available downloads", "No new tracks"},
    };
    for (const auto& c : cases) {
        network.set(c.internet, c.host);
        if (c.reply.empty()) platform::files::remove(service.path("ed1/gpls.ashx"));
        else service.putList(c.reply);
        alerts.alerts.clear();
        check();
        EXPECT_EQ(vc->statusText(), c.status) << c.name;
        ASSERT_EQ(alerts.alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts.alerts[0].first, c.alertTitle) << c.name;
        EXPECT_FALSE(vc->checkingForDownloadsInProgress()) << c.name;
    }
}

TEST_F(DownloadsScreenTest, APickedTrackLandsInTheTracksFolderAndTheLibrary) {
    ListItem a = servedTrack("Picked");
    a.duration = "";
    service.putList(dltest::listXml({a}));
    check();
    ASSERT_EQ(vc->arrDownloads().size(), 1u);
    EXPECT_TRUE(vc->pickRow(0));
    EXPECT_FALSE(vc->pickRow(5));
    EXPECT_TRUE(waitIdle());
    EXPECT_EQ(vc->statusText(), "Download complete");
    MediaItemPtr installed = lib->getMediaItemForFileHash(a.fileHash);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->title(), "Picked");
    EXPECT_EQ(installed->downloadStatus(), 0);
    EXPECT_TRUE(installed->hasLoudnessImage());
    EXPECT_TRUE(installed->hasSpectralImage());
    EXPECT_TRUE(installed->hasBeatsFile());
    EXPECT_NEAR(installed->duration(), 0.5, 0.01);  // from the file, the list gave none
    for (std::string suffix : {".wav", ".l.png", ".si.png", ".html"})
        EXPECT_TRUE(platform::files::exists(platform::paths::append(MediaItem::documentsPath(), a.fileName + suffix))) << suffix;
    EXPECT_EQ(vc->arrDownloads()[0]->downloadStatus(), 0);
    DownloadsTableCell* cell = cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->_lblStatus->text(), "On your device");
    EXPECT_TRUE(cell->_btnDownload->isHidden());
    // The library file holds the track, as an independent reader sees it.
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
    std::string xml = playlistsXml();
    EXPECT_NE(xml.find("<string>" + a.fileHash + "</string>"), std::string::npos);
    EXPECT_NE(xml.find("<string>" + a.fileName + "</string>"), std::string::npos);
    // The counters went up.
    EXPECT_EQ(UserData::userData()->downloadedFreeTacksRequested(), 1u);
    EXPECT_EQ(UserData::userData()->downloadedTacksRequested() >= 1u, true);
}

TEST_F(DownloadsScreenTest, ATrackQueuedAcrossAReCheckStillInstalls) {
    ListItem a = servedTrack("First", false), b = servedTrack("Waiting", false);
    service.putList(dltest::listXml({a, b}));
    check();
    ASSERT_EQ(vc->arrDownloads().size(), 2u);
    // "Waiting" is queued while nothing runs (a refused start leaves the queue as it is).
    vc->queue()->addItem(vc->arrDownloads()[size_t(rowOf("Waiting"))]);
    check();  // the list is rebuilt from new records
    ASSERT_EQ(vc->arrDownloads().size(), 2u);
    EXPECT_EQ(vc->queue()->count(), 1u);
    EXPECT_EQ(vc->arrDownloads()[size_t(rowOf("Waiting"))]->downloadStatus(), 3);
    ASSERT_TRUE(vc->pickRow(rowOf("First")));
    EXPECT_TRUE(waitIdle());
    EXPECT_TRUE(lib->getMediaItemForFileHash(b.fileHash)) << "the queued track was not installed";
    EXPECT_TRUE(lib->getMediaItemForFileHash(a.fileHash));
}

TEST_F(DownloadsScreenTest, FailedDownloadsShowTheTextAndTheQueueGoesOn) {
    ListItem missing = servedTrack("Missing", false), broken = servedTrack("Broken", false), good = servedTrack("Good", false);
    missing.url = "gone/none.wav";
    broken.url = "status/500";
    service.putList(dltest::listXml({missing, broken, good}));
    check();
    std::vector<std::string> statuses;
    auto remember = [&] { statuses.push_back(vc->statusText()); };
    ASSERT_TRUE(vc->pickRow(rowOf("Missing")));
    ASSERT_TRUE(vc->pickRow(rowOf("Broken")));
    ASSERT_TRUE(vc->pickRow(rowOf("Good")));
    ASSERT_TRUE(qvtest::runMainUntil([&] {
        if (statuses.empty() || statuses.back() != vc->statusText()) remember();
        return !vc->downloadInProgress() && vc->queue()->count() == 0;
    }, 60.0));
    auto has = [&](const std::string& s) { return std::find(statuses.begin(), statuses.end(), s) != statuses.end(); };
    EXPECT_TRUE(has("Download failed. File not found on server."));
    EXPECT_TRUE(has("Download failed. Server is down."));
    EXPECT_EQ(vc->statusText(), "Download complete");
    EXPECT_EQ(vc->arrDownloads()[size_t(rowOf("Missing"))]->downloadStatus(), 2);
    EXPECT_EQ(vc->arrDownloads()[size_t(rowOf("Broken"))]->downloadStatus(), 2);
    EXPECT_FALSE(lib->getMediaItemForFileHash(missing.fileHash));
    EXPECT_TRUE(lib->getMediaItemForFileHash(good.fileHash));
    EXPECT_TRUE(alerts.alerts.empty());  // download failures are told in the status line only
}

TEST_F(DownloadsScreenTest, TheCarrierNetworkRefusesTracksOverTenMebibytes) {
    struct Case {
        int host;
        std::string size;
        bool refused;
    } cases[] = {{1, "10485760", false}, {1, "10485761", true}, {2, "99999999", false}};
    for (const auto& c : cases) {
        ListItem item = servedTrack("Sized", false);
        item.url = "gone/none.wav";  // the fetch itself fails at once; only the refusal matters here
        item.fileSize = c.size;
        network.set(2, 2);
        service.putList(dltest::listXml({item}));
        check();
        ASSERT_EQ(vc->arrDownloads().size(), 1u);
        network.set(2, c.host);
        alerts.alerts.clear();
        ASSERT_TRUE(vc->pickRow(0));
        ASSERT_TRUE(waitIdle());
        platform::RunLoop::main().runUntilIdle();
        if (c.refused) {
            ASSERT_EQ(alerts.alerts.size(), 1u) << c.size;
            EXPECT_EQ(alerts.alerts[0].first, "Cannot download track");
            EXPECT_EQ(vc->statusText(), "Cannot download track");
        } else {
            EXPECT_TRUE(alerts.alerts.empty()) << c.size;
            EXPECT_EQ(vc->statusText(), "Download failed. File not found on server.") << c.size;
        }
        EXPECT_EQ(vc->arrDownloads()[0]->downloadStatus(), 2);
    }
}

TEST_F(DownloadsScreenTest, TheThirdPickAsksForTheEmailAddressOnce) {
    std::vector<ListItem> items;
    for (int i = 0; i < 3; ++i) items.push_back(servedTrack("T" + std::to_string(i), false));
    service.putList(dltest::listXml(items));
    check();
    ASSERT_EQ(vc->arrDownloads().size(), 3u);
    vc->pickRow(0);
    vc->pickRow(1);
    EXPECT_FALSE(vc->emailView->superview());
    vc->pickRow(2);
    EXPECT_EQ(UserData::userData()->downloadedFreeTacksRequested(), 3u);
    ASSERT_TRUE(vc->emailView->superview());
    EXPECT_FALSE(vc->emailView->isHidden());
    EXPECT_EQ(vc->emailView->frame(), platform::Rect(0, 0, 320, 436));
    ASSERT_TRUE(waitIdle());  // the downloads go on behind the panel
    EXPECT_EQ(vc->statusText(), "Download complete");

    // The next appearance shows the panel again and checks nothing.
    size_t listRequests = service.countRequests("/ed1/gpls.ashx");
    vc->viewDidAppear(false);
    qvtest::runMainUntil([] { return false; }, 0.5);
    EXPECT_EQ(service.countRequests("/ed1/gpls.ashx"), listRequests);
    EXPECT_FALSE(vc->emailView->isHidden());

    // A refused address changes nothing; an accepted one is stored and a check follows.
    vc->emailTextView->setText("Not An Address");
    vc->submitEmailButton->sendActionsForControlEvents(platform::TouchUpInside);
    platform::RunLoop::main().runUntilIdle();
    ASSERT_FALSE(alerts.alerts.empty());
    EXPECT_EQ(alerts.alerts.back().first, "Invalid email address");
    EXPECT_FALSE(UserData::userData()->getEmailAddress());
    vc->emailTextView->setText("DJ.Mix@Example.com");
    vc->submitEmailButton->sendActionsForControlEvents(platform::TouchUpInside);
    EXPECT_EQ(UserData::userData()->getEmailAddress().value_or(""), "DJ.Mix@Example.com");
    EXPECT_FALSE(vc->emailView->superview());
    EXPECT_EQ(service.countRequests("/ed1/gpls.ashx"), listRequests + 1);
    EXPECT_NE(service.requests().back().find("&e=DJ.Mix@Example.com"), std::string::npos);
    UserData::userData()->setEmailAddress(std::nullopt);
}

TEST(DownloadsEmailPatternTest, AcceptsAddressesOfEitherCase) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"dj42@example.com", true},
        {"DJ42@Example.COM", true},  // capitals are letters too
        {"first.last+tag@mail.example.co.uk", true},
        {"a@b", false},  // one-label domain
        {"a..b@example.com", false},
        {".a@example.com", false},
        {"a.@example.com", false},
        {"\"quoted name\"@example.com", false},  // a bare space is not allowed between the quotes
        {"\"quoted\\ name\"@example.com", true},
        {"user@[192.168.0.1]", true},
        {"user@[256.1.1.1]", false},
        {"user@-bad.com", false},
        {"no at sign", false},
        {"", false},
        {"a@b.c\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadsViewController::isValidEmailAddress(c.text), c.ok) << c.text;
    EXPECT_FALSE(DownloadsViewController::isValidEmailAddress(std::string(300, 'a') + "@example.com"));
    // Long texts that almost match end quickly and without harm.
    std::string labels;
    for (int i = 0; i < 60; ++i) labels += "a-a.";
    for (const std::string& text : {"a@" + labels + "!", std::string(250, 'a'), "\"" + std::string(240, '\\') + "@x.y",
                                    "a@" + std::string(240, '-') + ".com", "a@[1.1.1." + std::string(230, 'x') + ":"})
        EXPECT_FALSE(DownloadsViewController::isValidEmailAddress(text)) << text.substr(0, 20);
}

TEST_F(DownloadsScreenTest, PreviewsStartStopAndSwitch) {
    dltest::FakePlayers players;
    ListItem a = servedTrack("Prev A", false), b = servedTrack("Prev B", false);
    service.putList(dltest::listXml({a, b}));
    check();
    ASSERT_EQ(vc->arrDownloads().size(), 2u);
    int rowA = rowOf("Prev A"), rowB = rowOf("Prev B");
    ASSERT_TRUE(cellAt(rowA));

    vc->previewRow(rowA);
    EXPECT_EQ(vc->statusText(), "Loading audio preview...");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return vc->statusText() == "Playing audio preview"; }, 30.0));
    EXPECT_EQ(vc->currPlayingPreviewItem(), vc->arrDownloads()[size_t(rowA)]);
    EXPECT_EQ(service.countRequests("/" + a.previewHigh), 1u);  // Wi-Fi: the high-quality preview

    // The same row again stops it.
    vc->previewRow(rowA);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(vc->statusText(), "Audio preview stopped");
    EXPECT_FALSE(vc->currPlayingPreviewItem());

    // Another row on the carrier network: the low-quality preview of that track.
    network.set(2, 1);
    vc->previewRow(rowA);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return vc->statusText() == "Playing audio preview"; }, 30.0));
    vc->previewRow(rowB);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return vc->statusText() == "Playing audio preview" && vc->currPlayingPreviewItem() == vc->arrDownloads()[size_t(rowB)]; }, 30.0));
    EXPECT_EQ(service.countRequests("/" + b.previewLow), 1u);
    EXPECT_EQ(service.countRequests("/" + a.previewHigh), 1u);  // the earlier file was reused
}

// The stop image stays with the track whose preview plays: a download of that track (which
// reloads the list and hands its cells out again) leaves every other row showing the play
// image, the previewed row keeps its button, and touching it stops the preview; the row then
// shows what a downloaded track shows (no buttons).
TEST_F(DownloadsScreenTest, ThePreviewStopImageStaysWithThePlayingTrackThroughADownload) {
    dltest::FakePlayers players;
    ListItem a = servedTrack("Sunrise", false), b = servedTrack("Harbour", false), c = servedTrack("Last Call", false);
    service.putList(dltest::listXml({a, b, c}));
    check();
    ASSERT_EQ(vc->arrDownloads().size(), 3u);
    const int row = rowOf("Sunrise");
    ASSERT_TRUE(cellAt(row));
    vc->previewRow(row);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return vc->statusText() == "Playing audio preview"; }, 30.0));
    auto expectStopOnlyAt = [&](int playing, const char* when) {
        SCOPED_TRACE(when);
        for (int r = 0; r < 3; ++r) {
            DownloadsTableCell* cell = cellAt(r);
            ASSERT_TRUE(cell && cell->_btnPreview);
            EXPECT_EQ(cell->_btnPreview->isSelected(), r == playing) << "row " << r << " " << cell->_lblTitle->text();
            auto image = cell->_btnPreview->imageForState(platform::StateNormal);
            EXPECT_EQ(image, platform::Image::imageNamed(r == playing ? "StreamStop.png" : "StreamPlay.png"))
                << "row " << r << " " << cell->_lblTitle->text();
        }
    };
    expectStopOnlyAt(row, "while the preview plays");

    ASSERT_TRUE(vc->pickRow(row));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(vc->arrDownloads()[size_t(row)]->downloadStatus(), 0);
    EXPECT_EQ(vc->currPlayingPreviewItem(), vc->arrDownloads()[size_t(row)]);
    expectStopOnlyAt(row, "after the previewed track was downloaded");
    EXPECT_EQ(cellAt(row)->_lblStatus->text(), "On your device");
    EXPECT_FALSE(cellAt(row)->_btnPreview->isHidden()) << "the playing preview can be stopped from its row";

    vc->previewRow(row);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(vc->statusText(), "Audio preview stopped");
    EXPECT_FALSE(vc->currPlayingPreviewItem());
    EXPECT_FALSE(vc->audioStream());
    expectStopOnlyAt(-1, "after the preview was stopped");
    EXPECT_TRUE(cellAt(row)->_btnPreview->isHidden()) << "a downloaded track offers no preview";
}

}  // namespace

// A status too long for one line of the strip (the first start's "Cannot get downloads from"
// with the service's full host name) is shown whole on two lines; while a download's progress bar
// shows, the status keeps to the one line above the bar.
TEST_F(DownloadsScreenTest, ALongStatusIsShownWhole) {
    vc->view();
    platform::Label* label = vc->statusLabel.get();
    ASSERT_TRUE(label && vc->progressBar);
    const std::string text = "Cannot get downloads from service.quorvane.example.com";
    vc->setStatusErrorMessage(text);
    ASSERT_EQ(label->text(), text);
    ASSERT_GT(platform::text::measure(text, label->font()).width, label->frame().width()) << "fits one line: no test";
    platform::Size whole = platform::text::measure(text, label->font(), platform::Size(label->frame().width(), 0),
                                                   platform::LineBreakMode::WordWrap);
    EXPECT_EQ(label->numberOfLines(), 2);
    EXPECT_LE(whole.height, label->frame().height());
    EXPECT_LE(label->frame().maxY(), vc->statusView->frame().height());
    // A download's progress: one line, above the bar.
    vc->progress(0.5f);
    EXPECT_EQ(label->numberOfLines(), 1);
    EXPECT_LE(label->frame().maxY(), vc->progressBar->frame().y());
}
