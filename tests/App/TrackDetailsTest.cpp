// The track details screen and its two editors: the facts shown, the last-played text, the BPM
// field's format and the accepted range, and edits that reach the track and the stored library.
#include "App/MediaDetailsViewController.h"
#include "App/PlaylistViewController2.h"
#include "ShellTestSupport.h"

using namespace shelltest;

// Starts the phone shell with one library track and pushes its details screen onto a navigation
// controller made here. The tests open the editors through the details screen, then check three
// places: the top of nav, the track and the stored file.
class TrackDetailsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        launch(platform::DeviceIdiom::Phone);
        addTrack("Groove");
        // Needs the launch and addTrack above: front() relies on the list holding an item.
        track = QuorvaneAppDelegate::playlists()->allTracks()->items().front()->mediaItem();
        track->setArtist(std::string("The Band"));
        track->setBpm(120.0f);
        details = std::make_shared<MediaDetailsViewController>();
        details->setMediaItem(track);
        nav = std::make_shared<platform::NavigationController>(std::make_shared<platform::ViewController>());
        nav->view();
        nav->beginAppearanceTransition(true);  // on screen, so pushed screens appear
        nav->endAppearanceTransition();
        nav->pushViewController(details, false);
    }
    // Asks the data source for the row again on each call, so a call after an edit shows the track
    // as it is then. The row must have both tagged labels, because the casts are used unchecked.
    // Row 0 gives "title=Groove".
    std::string fact(int row) {
        auto* t = details->table();
        auto cell = t->dataSource()->cellForRowAtIndexPath(*t, {1, row});
        auto* value = dynamic_cast<platform::Label*>(cell->viewWithTag(MediaDetailsViewController::kValueTag));
        auto* name = dynamic_cast<platform::Label*>(cell->viewWithTag(MediaDetailsViewController::kNameTag));
        return name->text() + "=" + value->text();
    }
    MediaItemPtr track;
    std::shared_ptr<MediaDetailsViewController> details;
    std::shared_ptr<platform::NavigationController> nav;
};

TEST_F(TrackDetailsTest, FactsAndLastPlayed) {
    EXPECT_EQ(details->title(), "Song Details");
    EXPECT_EQ(details->contentSizeForViewInPopover(), platform::Size(320, 450));
    EXPECT_EQ(details->table()->numberOfSections(), 2);
    EXPECT_EQ(fact(0), "title=Groove");
    EXPECT_EQ(fact(1), "artist=The Band");
    EXPECT_EQ(fact(3), "bpm=" + track->bpmString());
    EXPECT_EQ(fact(5), "last played=Never played");
    struct Case {
        // No date and the distant past both have to read as never played.
        std::optional<platform::Date> date;
        std::string text;
    } cases[] = {
        {std::nullopt, "Never played"},
        {platform::Date::distantPast(), "Never played"},
        {platform::Date::fromUnixTime(1709640000), "March 5, 2024"},  // 2024-03-05 12:00 UTC
        {platform::Date::fromUnixTime(1703937600), "December 30, 2023"},
    };
    // The day shown depends on the local time zone, so it is fixed before any date is turned into
    // text. Both timestamps are noon UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    for (const auto& c : cases) EXPECT_EQ(MediaDetailsViewController::lastPlayedText(c.date), c.text);
}

TEST_F(TrackDetailsTest, BpmFieldFormatAndRange) {
    auto editor = std::make_shared<BPMEditorViewController>();
    // A whole tempo has no decimals, a fractional one has four, and 0 leaves the field empty.
    struct Shown {
        float bpm;
        std::string text;
    } shown[] = {{120, "120"}, {127.5f, "127.5000"}, {0, ""}, {96.25f, "96.2500"}};
    for (const auto& s : shown) {
        // The value goes in before the screen appears, and the field is read after. One editor
        // serves all the rows, so the 0 row also shows that the earlier "127.5000" is cleared.
        editor->setInitBpmValue(s.bpm);
        editor->viewWillAppear(false);
        EXPECT_EQ(editor->bpmTextField()->text(), s.text) << s.bpm;
    }
    editor->setTextFieldValue(120);
    editor->onDoubleBPMButtonClicked();
    EXPECT_EQ(editor->bpmTextField()->text(), "240");
    editor->onHalfBPMButtonClicked();
    EXPECT_EQ(editor->bpmTextField()->text(), "120");
    // The range excludes 0 and includes 400: 0.5 and 400 pass, 400.5 does not. Text that is no
    // number is refused in the same way.
    struct Done {
        std::string typed;
        bool accepted;
    } dones[] = {{"400", true}, {"400.5", false}, {"0", false}, {"-3", false}, {"abc", false}, {"0.5", true}, {"", false}};
    for (const auto& d : dones) {
        SCOPED_TRACE(d.typed);
        // The counter's address is also the observer's key. The observer must be removed before
        // the counter goes out of scope, since the callback writes to it.
        int posted = 0;
        platform::NotificationCenter::defaultCenter().addObserver(&posted, "BPMEditorDone", editor.get(),
                                                                  [&](const platform::Notification&) { ++posted; });
        editor->bpmTextField()->setText(d.typed);
        // Empties the list of alerts, so the next takeAlerts returns only what this Done raised.
        takeAlerts();
        editor->onDoneClicked();
        auto alerts = takeAlerts();
        platform::NotificationCenter::defaultCenter().removeObserver(&posted);
        // Done has exactly one outcome: a notification for an accepted tempo, or the alert for a
        // refused one.
        EXPECT_EQ(posted, d.accepted ? 1 : 0);
        EXPECT_EQ(alerts, d.accepted ? std::vector<std::string>{}
                                     : std::vector<std::string>{"Invalid BPM / Please enter a tempo above 0 and up to 400 beats a minute, e.g. 120."});
    }
}

TEST_F(TrackDetailsTest, EditsReachTheTrackAndTheStoredLibrary) {
    auto lib = QuorvaneAppDelegate::playlists();
    // Title: the editor opens with the title; an empty text is stored as it is.
    details->accessoryTappedForRow(0);
    // This pointer is used again for the artist below, so the details screen has to reuse one text
    // editor and give it a new title and text.
    auto text = details->textEditor();
    ASSERT_TRUE(text);
    EXPECT_EQ(nav->topViewController(), text.get());
    EXPECT_EQ(text->title(), "Edit Title");
    EXPECT_EQ(text->textField()->text(), "Groove");
    text->textField()->setText("");
    text->onDoneTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(nav->topViewController(), details.get());
    EXPECT_EQ(track->title(), "");
    // Read after the title edit, so the comparison at the end covers only the artist and tempo
    // edits.
    auto stored = platform::files::readText(lib->dataFilePath());
    ASSERT_TRUE(stored);
    // Artist.
    details->accessoryTappedForRow(1);
    EXPECT_EQ(text->title(), "Edit Artist");
    EXPECT_EQ(text->textField()->text(), "The Band");
    text->textField()->setText("Another Band");
    text->onDoneTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(track->artist(), "Another Band");
    EXPECT_EQ(fact(1), "artist=Another Band");
    // BPM: refused values keep the track's tempo; an accepted one is stored and the editor goes.
    details->accessoryTappedForRow(3);
    platform::RunLoop::main().runUntilIdle();
    auto bpm = details->bpmEditor();
    ASSERT_TRUE(bpm);
    EXPECT_EQ(nav->topViewController(), bpm.get());
    EXPECT_EQ(bpm->bpmTextField()->text(), "120");
    // 500 is above the limit of 400, so the editor stays on top and the track keeps 120.
    bpm->bpmTextField()->setText("500");
    bpm->onDoneClicked();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FLOAT_EQ(track->bpm(), 120.0f);
    EXPECT_EQ(nav->topViewController(), bpm.get());
    bpm->bpmTextField()->setText("128.5");
    bpm->onDoneClicked();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FLOAT_EQ(track->bpm(), 128.5f);
    EXPECT_EQ(nav->topViewController(), details.get());
    EXPECT_NE(platform::files::readText(lib->dataFilePath()), stored);
}
