// The guest's screens in a window, against the python DJ: finding the party and joining it under
// a nickname, the song table as songs are sent, the DJ's playlist with a like, a DJ that goes
// away, and leaving while songs are being sent.
#include <gtest/gtest.h>

#include "Library/MediaItem.h"
#include "Library/ShareMusicServerInfo.h"
#include "Networking/Party/PlaylistBrowserTableCell.h"
#include "Networking/Party/PlaylistBrowserVC.h"
#include "Networking/Party/SendDevicePickerVC.h"
#include "Networking/Party/SendNavController.h"
#include "Networking/Party/SendPickSongsVC.h"
#include "Networking/Party/SendStartupVC.h"
#include "Networking/Party/SharedSongTableCell.h"
#include "GuestTestSupport.h"
#include "PartyDjFixture.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/media/MediaLibrary.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

using namespace qvtest;
using platform::IndexPath;

namespace {

// Fixture with one guest app per test: its own environment, a temporary music folder, a window and
// a navigation controller whose screens the tests drive by calling their handlers directly.
// Network and screen changes arrive later through the main loop, so tests wait with runMainUntil
// before checking them.
class GuestScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, so nothing below it has been created when TearDown
        // runs.
        if (!haveProgram("python3") || !haveProgram("sox")) GTEST_SKIP() << "python3 or sox missing";
        environment = std::make_unique<GuestTestEnvironment>();
        auto& library = platform::media::MediaLibrary::defaultMediaLibrary();
        // The default library is shared by the whole process, so its folder is remembered here and
        // put back in TearDown.
        savedMusic_ = library.musicFolder();
        library.setMusicFolder(music_.path());
        // The lambda holds this fixture's address, so TearDown has to unset the presenter before
        // the fixture is destroyed.
        Utils::setAlertPresenter([this](const std::string& title, const std::string& message) {
            utilsAlerts.push_back(title + ": " + message);
        });
        window = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
        window->makeKeyAndVisible();
        nav = SendNavController::sendNavController();
        window->setRootViewController(nav);
        // The condition is never true, which makes this a plain wait: the main loop runs for the
        // full 0.05 seconds. Later calls of this form do the same.
        runMainUntil([] { return false; }, 0.05);
    }
    void TearDown() override {
        // The window is null after a skipped SetUp. Otherwise it lets go of the controller first,
        // then controller, window and environment are released in that order, so no screen held
        // here outlives the environment it ran in.
        if (window) window->setRootViewController(nullptr);
        nav.reset();
        window.reset();
        environment.reset();
        Utils::setAlertPresenter(nullptr);
        platform::media::MediaLibrary::defaultMediaLibrary().setMusicFolder(savedMusic_);
    }
    // Writes n two-second stereo tones into the music folder, numbered from 1. The pitch rises
    // with the number, so the files differ in content: n = 3 gives tune1.wav at 250 Hz, tune2.wav
    // at 500 Hz and tune3.wav at 750 Hz.
    void addSongs(int n) {
        for (int i = 1; i <= n; ++i)
            runCommand("sox -n -r 44100 -c 2 -b 16 '" + music_.file("tune" + std::to_string(i) + ".wav") +
                       "' synth 2 sine " + std::to_string(250 * i));
    }
    // From the start screen to the song screen of the first party found.
    std::shared_ptr<SendPickSongsVC> joinFirstParty(const std::string& nickname) {
        nav->getStartupVC()->onGetStartedTapped();
        auto picker = nav->getDevicePickerVC();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return one. Callers assert on the result themselves.
        EXPECT_EQ(nav->topViewController(), picker.get());
        // Parties turn up asynchronously, and row 0 can only be tapped once one is listed.
        EXPECT_TRUE(runMainUntil([&] { return picker->serverCount() > 0; }, 10));
        picker->textField->setText(nickname);
        picker->didSelectRowAtIndexPath(*picker->table, IndexPath{0, 0});
        runMainUntil([&] { return nav->topViewController() != picker.get(); }, 5);
        return nav->getPickSongVC();
    }
    // Joins title and message the way the presenter in SetUp does, so both kinds of alert compare
    // against the same "title: message" text. Alerts sent through Utils go to utilsAlerts; this
    // reads the ones on screen as alert views.
    std::vector<std::string> visibleAlerts() const {
        std::vector<std::string> out;
        for (auto& a : platform::AlertView::visibleAlerts()) out.push_back(a->title() + ": " + a->message());
        return out;
    }

    std::unique_ptr<GuestTestEnvironment> environment;
    // As a member it lasts until after TearDown, so the library already points back at its old
    // folder when this one goes.
    TempDir music_;
    std::string savedMusic_;
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<SendNavController> nav;
    std::vector<std::string> utilsAlerts;
};

}  // namespace

TEST_F(GuestScreensTest, JoiningAPartyAndSendingThreeSongs) {
    PartyDjFixture dj({"--name", "Saturday Night"});
    ASSERT_TRUE(dj.running());
    // The files have to exist before the library's items are read for the queue below.
    addSongs(3);
    EXPECT_EQ(nav->getStartupVC()->title(), "WiFi Party");

    // Without a nickname the party is not joined.
    nav->getStartupVC()->onGetStartedTapped();
    auto picker = nav->getDevicePickerVC();
    EXPECT_EQ(picker->title(), "Join a party");
    ASSERT_TRUE(runMainUntil([&] { return picker->serverCount() > 0; }, 10));
    EXPECT_EQ(picker->cellForRowAtIndexPath(*picker->table, IndexPath{0, 0})->textLabel().text(), "Saturday Night");
    picker->textField->setText("");
    // Calls the picker's handler with the service itself instead of tapping a row. front() needs a
    // non-empty list, which the wait above has asserted.
    picker->onDJDevicePicked(picker->browser().services().front());
    runMainUntil([&] { return !utilsAlerts.empty(); }, 2);
    ASSERT_EQ(utilsAlerts.size(), 1u);
    // rfind with position 0 can only match at the very start, so a result of 0 means "begins
    // with"; text found further along would give npos.
    EXPECT_EQ(utilsAlerts[0].rfind("Missing Nickname: ", 0), 0u);
    EXPECT_EQ(nav->topViewController(), picker.get());

    picker->textField->setText("Alice");
    picker->didSelectRowAtIndexPath(*picker->table, IndexPath{0, 0});
    auto songs = nav->getPickSongVC();
    ASSERT_TRUE(runMainUntil([&] { return nav->topViewController() == songs.get(); }, 5));
    auto link = nav->getSendMusic();
    EXPECT_EQ(link->sharerName(), "Alice");
    EXPECT_EQ(songs->title(), "Saturday Night");
    // Whether music can be sent depends on the machine running the test, so the button is compared
    // with that answer and not with a fixed value.
    EXPECT_EQ(songs->buttonAddSong->isEnabled(), ShareMusicServerInfo::canSendMusic());
    ASSERT_TRUE(runMainUntil([&] { return link->canAcceptSongs(); }, 10));

    // The checks that follow run without turning the main loop, so they see the queue as this call
    // left it.
    link->addSongsToQueue(platform::media::MediaLibrary::defaultMediaLibrary().items());
    // While the first is on its way it is listed first, the waiting ones after it in order.
    ASSERT_EQ(songs->songs().size(), 3u);
    EXPECT_EQ(songs->songs()[0]->displayName(), "tune1");
    EXPECT_EQ(songs->songs()[1]->displayName(), "tune2");
    EXPECT_EQ(songs->statusLabel->text(), "Adding songs...");
    ASSERT_TRUE(runMainUntil([&] { return songs->statusLabel->text() == "Songs added to party playlist"; }, 60));
    for (int row = 0; row < 3; ++row) {
        // The cell comes straight from the controller, not from the table on screen. The cast
        // yields null for another cell type, hence the assertion before its use.
        auto cell = std::dynamic_pointer_cast<SharedSongTableCell>(songs->cellForRowAtIndexPath(*songs->table, IndexPath{0, row}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->detailTextLabel()->text(), "Song successfully added");
        EXPECT_EQ(cell->accessoryType(), platform::TableViewCell::Accessory::Checkmark);
    }
    // A shared song ignores taps.
    songs->onSongCellTappedOn(0);
    // Gives an alert time to appear; checking at once could pass merely because it had not been
    // shown yet.
    runMainUntil([] { return false; }, 0.1);
    EXPECT_TRUE(visibleAlerts().empty());

    // The DJ's playlist: the three songs, each asked for by their sender already.
    songs->browsePartyPlaylist();
    auto browser = nav->getPlaylistBrowser();
    ASSERT_TRUE(runMainUntil([&] { return browser->playlist().size() == 3; }, 10));
    EXPECT_EQ(browser->titleText(), "3 songs");
    EXPECT_EQ(browser->statusLine().rfind("Last updated ", 0), 0u) << browser->statusLine();
    auto cell = std::dynamic_pointer_cast<PlaylistBrowserTableCell>(browser->cellForRowAtIndexPath(*browser->table, IndexPath{0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->_addedByLabel->text(), "Added by Alice");
    EXPECT_EQ(cell->_likesLabel->text(), "1 request");
    // Alice's own request is the one counted, so she cannot like the song again but can still
    // dislike it.
    EXPECT_FALSE(cell->_likeButton->isEnabled());
    EXPECT_TRUE(cell->_dislikeButton->isEnabled());
}

// The track is put in the playlist by the DJ, so no guest has requested it and the like button
// starts out enabled.
TEST_F(GuestScreensTest, ALikeDisablesItsButtonAndCountsOneRequest) {
    PartyDjFixture dj({"--track", "Opening Tune"});
    ASSERT_TRUE(dj.running());
    auto songs = joinFirstParty("Bob");
    ASSERT_TRUE(songs);
    songs->browsePartyPlaylist();
    auto browser = nav->getPlaylistBrowser();
    ASSERT_TRUE(runMainUntil([&] { return browser->playlist().size() == 1; }, 10));
    EXPECT_EQ(browser->titleText(), "One song");
    // The row as the table shows it: its like button is wired to the row it stands in.
    browser->table->layoutIfNeeded();
    auto* shown = dynamic_cast<PlaylistBrowserTableCell*>(browser->table->cellForRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->_addedByLabel->text(), "Added by the party DJ");
    EXPECT_TRUE(shown->_likeButton->isEnabled());
    shown->_likeButton->sendActionsForControlEvents(platform::TouchUpInside);
    // Read before the main loop runs again, while the reply to the tap has not yet replaced this
    // text.
    EXPECT_EQ(browser->statusLine(), "Song request sent to the DJ");
    // The status line was just seen with other text, so this prefix must come from an update after
    // the like, not from the first load.
    ASSERT_TRUE(runMainUntil([&] { return browser->statusLine().rfind("Last updated", 0) == 0; }, 10));
    auto cell = std::dynamic_pointer_cast<PlaylistBrowserTableCell>(browser->cellForRowAtIndexPath(*browser->table, IndexPath{0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->_likeButton->isEnabled());
    EXPECT_EQ(cell->_likesLabel->text(), "1 request");
}

TEST_F(GuestScreensTest, ADjThatGoesAwayIsTriedTwiceThenTheScreenGoesBackWithTheAlert) {
    PartyDjFixture dj;
    ASSERT_TRUE(dj.running());
    auto songs = joinFirstParty("Carol");
    ASSERT_TRUE(songs);
    // The link has to be up before the DJ is killed, so that the test covers a lost connection and
    // not a failed join.
    ASSERT_TRUE(runMainUntil([&] { return nav->getSendMusic()->canAcceptSongs(); }, 10));
    dj.kill();
    songs->browsePartyPlaylist();
    auto browser = nav->getPlaylistBrowser();
    ASSERT_TRUE(runMainUntil([&] { return !visibleAlerts().empty(); }, 20));
    // Comparing the whole list also proves that the failure raised a single alert, despite the
    // repeated attempt.
    EXPECT_EQ(visibleAlerts(), std::vector<std::string>{"WiFi Party: The connection with the DJ has failed."});
    EXPECT_EQ(browser->statusLine(), "Failed to load playlist");
    EXPECT_TRUE(nav->getSendMusic()->connectionFailed());
    // The wait's result is not used; the expectation after it decides whether the screen has gone
    // back.
    runMainUntil([&] { return nav->topViewController() != browser.get(); }, 2);
    EXPECT_NE(nav->topViewController(), browser.get());
}

TEST_F(GuestScreensTest, LeavingWhileASongIsBeingSentAsksFirst) {
    PartyDjFixture dj;
    ASSERT_TRUE(dj.running());
    addSongs(2);
    auto songs = joinFirstParty("Dave");
    ASSERT_TRUE(songs);
    auto link = nav->getSendMusic();
    ASSERT_TRUE(runMainUntil([&] { return link->canAcceptSongs(); }, 10));
    link->addSongsToQueue(platform::media::MediaLibrary::defaultMediaLibrary().items());
    // Leaving only asks while the queue is being processed, so this is asserted before the tap,
    // with no main loop turn in between.
    ASSERT_TRUE(link->processingQueue());
    nav->onDoneTapped();
    ASSERT_TRUE(nav->leaveAlert());
    runMainUntil([&] { return !visibleAlerts().empty(); }, 2);
    EXPECT_EQ(visibleAlerts().at(0).rfind("Leave WiFi Party: Your music is currently being shared", 0), 0u);
    nav->leaveAlert()->pressButton(1);  // "Yes": every song not done is cancelled
    // Lets the cancellation and whatever it triggers on the main loop finish before the songs'
    // states are read.
    runMainUntil([] { return false; }, 0.2);
    for (auto& song : link->songsQueue()) {
        EXPECT_TRUE(song->done());
        EXPECT_EQ(song->endState(), SharedSong::kStateCanceled);
        EXPECT_EQ(song->sharingStatus(), "Sharing canceled");
    }
    // The link stays with the container; nothing is being sent any more, so closing is at once.
    EXPECT_FALSE(link->processingQueue());
    nav->onDoneTapped();
    EXPECT_FALSE(nav->leaveAlert());
}

// No service directory answers (no avahi-daemon): the guest's search for parties cannot run. The
// party list says that, and why, in its status line and in one alert, where it used to say "No
// Devices Found" and send the guest to check their WiFi network.
TEST_F(GuestScreensTest, ASearchThatCannotRunSaysSoAndWhy) {
    // Has to be in place before the search starts, and stays in force until the test body ends.
    qvtest::NoServiceDirectory none;
    nav->getStartupVC()->onGetStartedTapped();
    auto picker = nav->getDevicePickerVC();
    ASSERT_EQ(nav->topViewController(), picker.get());
    ASSERT_TRUE(runMainUntil([&] { return !utilsAlerts.empty(); }, 10));
    // The extra wait gives a second alert the chance to arrive, so the one-element comparison
    // below really shows that the user is told once.
    runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(utilsAlerts, std::vector<std::string>{
                               "Cannot Search for Parties: Cannot look for WiFi parties on the local network. The local "
                               "network's service directory (avahi-daemon) is not running."});
    EXPECT_EQ(picker->statusLabel->text(), "Cannot search for parties.");
    EXPECT_EQ(picker->serverCount(), 0u);
    // The browser keeps the error, which tells a search that failed from one that ran and found no
    // party; the server count is 0 in both cases.
    EXPECT_TRUE(picker->browser().searchError());
}
