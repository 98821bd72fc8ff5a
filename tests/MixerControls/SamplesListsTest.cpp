// The samples lists: the iPad commands start the right kind of effect on the right deck at
// touch-down; the iPhone list's row buttons choose the deck of a rewind and the direction of a mix;
// the popover sizes.
#include "AudioUtils/Sample.h"
#include "Mixer/SamplesCommands.h"
#include "Mixer/SamplesNavigationController.h"
#include "Mixer/SamplesViewController.h"
#include "Mixer/SamplesViewControllerEx.h"
#include "platform/ui/Bars.h"
#include "tests/MixerControls/ControlsTestSupport.h"

using namespace controlstest;

namespace {

class SamplesListsTest : public EngineScreenTest {
protected:
    void SetUp() override {
        EngineScreenTest::SetUp();
        effect = decktest::syntheticItem(int64_t(2.0 * 44100), "Air Horn");
        player = mixer->getChannel(2);
        resetDecks();
    }
    void TearDown() override {
        Sample::setMixInProgress(false);
        EngineScreenTest::TearDown();
    }
    void resetDecks() {
        Sample::setMixInProgress(false);
        mixer->setMixSampleInProgress(false);
        player->setPlaying(false);
        for (Channel* d : {a, b}) {
            d->setPlaybackPositionPercent(0.5);
            d->play(true);
        }
    }
    // Touches a table row down and up (the command fires on the way down).
    void touchRow(platform::TableView& table, int row) {
        platform::Rect r = table.rectForRowAtIndexPath({0, row});
        platform::Point p = table.convertPointToView({r.midX(), r.midY()}, window.get());
        window->sendMouseDown(p);
        window->sendMouseUp(p);
        advance(1.0);  // no double taps between rows
        // A mix sample not measured yet is started by the mixer's work thread.
        decktest::settleMixerThreads(*mixer);
    }
    // Renders until the sample player plays (its effect's "ready" has come), for half a second of
    // audio at most.
    void startPlayer() {
        for (int i = 0; i < 10 && !player->playing(); ++i) {
            ASSERT_EQ(backend->pull(2048, 2048), 2048u);
            decktest::settleMixerThreads(*mixer);
        }
        // The player may have been set playing by the mixer's thread before the first look, and
        // that thread fades the source deck out right after: it is let finish, and the fade is
        // rendered (the deck stops once it is).
        decktest::settleMixerThreads(*mixer);
        EXPECT_TRUE(player->playing());
        ASSERT_EQ(backend->pull(2048, 2048), 2048u);
        decktest::settleMixerThreads(*mixer);
    }
    MediaItemPtr effect;
    Channel* player = nullptr;
};

}  // namespace

TEST_F(SamplesListsTest, CommandsStartTheRightKindsOnTheRightDecks) {
    auto commands = std::make_shared<SamplesCommands>();
    commands->setMediaItem(effect);
    EXPECT_EQ(commands->title(), "Air Horn");
    EXPECT_EQ(commands->contentSizeForViewInPopover(), (platform::Size{320, 220}));
    auto view = commands->view();
    ASSERT_TRUE(view && commands->tableView());
    view->setFrame({100, 100, 320, 220});
    window->addSubview(view);
    commands->tableView()->reloadData();
    EXPECT_FALSE(commands->tableView()->isScrollEnabled());
    auto* cell0 = commands->tableView()->cellForRowAtIndexPath({0, 4});
    ASSERT_NE(cell0, nullptr);
    EXPECT_EQ(cell0->textLabel().text(), "Play & Mix Deck B to A");
    EXPECT_EQ(cell0->detailTextLabel()->text(), "Stop Deck B, play sample and mix to Deck A");

    struct Case {
        int row;
        int stoppedDeck;  // -1: none
        bool rewound;     // the stopped deck went back to its beginning
        bool mix;
    };
    const Case cases[] = {{0, -1, false, false}, {1, 0, true, false}, {2, 1, true, false}, {3, 0, false, true},
                          {4, 1, false, true}};
    for (const auto& c : cases) {
        resetDecks();
        touchRow(*commands->tableView(), c.row);
        EXPECT_EQ(player->mediaItem(), effect) << c.row;
        // A mix's source deck is heard until the player starts the effect.
        if (c.mix) startPlayer();
        for (int deck : {0, 1}) {
            Channel* d = mixer->getChannel(deck);
            EXPECT_EQ(d->playing(), deck != c.stoppedDeck) << "row " << c.row << " deck " << deck;
            if (deck == c.stoppedDeck && c.rewound) {
                EXPECT_NEAR(d->getPlaybackPositionPercent(), 0.0, 1e-6) << c.row;
            }
        }
        EXPECT_EQ(mixer->mixSampleInProgress(), c.mix) << c.row;
    }
    // One sample per kind, shared by the two rows of that kind; mixes here load no next track.
    ASSERT_TRUE(commands->rewindEffect() && commands->mixSample() && commands->simpleSample());
    EXPECT_EQ(commands->rewindEffect()->sourceChannelNumber(), 1);
    EXPECT_FALSE(commands->mixSample()->sourceChannelLoadNextTrackOnDone());
    // Another track drops the samples; the same one keeps them.
    auto kept = commands->mixSample();
    commands->setMediaItem(effect);
    EXPECT_EQ(commands->mixSample(), kept);
    commands->setMediaItem(decktest::syntheticItem(44100, "Siren"));
    EXPECT_FALSE(commands->mixSample());
    EXPECT_EQ(commands->title(), "Siren");
}

TEST_F(SamplesListsTest, EffectListPushesCommandsAndSizesItsPopover) {
    auto nav = SamplesNavigationController::initWithSaplesRoot();
    auto root = nav->samplesTable();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->title(), "Samples");
    ASSERT_TRUE(root->view());
    ASSERT_FALSE(root->items().empty());
    root->setContentSizeForViewInPopover({320, 900});
    EXPECT_EQ(nav->contentSizeForViewInPopover().height, 660);
    root->chooseRow(0);
    ASSERT_EQ(nav->topViewController(), root->sampleCommands().get());
    EXPECT_EQ(root->sampleCommands()->mediaItem(), root->items()[0]);
    EXPECT_EQ(nav->contentSizeForViewInPopover(), (platform::Size{320, 220 + platform::NavigationBar::kHeight}));
    // The second effect chosen replaces the first.
    nav->popViewControllerAnimated(false);
    if (root->items().size() > 1) {
        root->chooseRow(1);
        EXPECT_EQ(root->sampleCommands()->mediaItem(), root->items()[1]);
    }
    // Rows alternate white and light grey; each shows its duration and a detail button.
    auto* table = root->tableView();
    table->reloadData();
    auto* c0 = table->cellForRowAtIndexPath({0, 0});
    ASSERT_NE(c0, nullptr);
    EXPECT_EQ(c0->textLabel().text(), root->items()[0]->title());
    EXPECT_EQ(c0->accessoryType(), platform::TableViewCell::Accessory::DetailDisclosureButton);
    EXPECT_EQ(c0->backgroundColor(), platform::Color::whiteColor());
    // However wide the popover makes the list, each row's background spans it, past the arrow.
    root->view()->setFrame({0, 0, 360, 616});
    table->layoutIfNeeded();
    auto* c1 = table->cellForRowAtIndexPath({0, 1});
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->frame().width(), 360);
}

TEST_F(SamplesListsTest, EffectListOutsideANavigationOpensAPopover) {
    auto list = std::make_shared<SamplesViewControllerEx>();
    auto view = list->view();
    view->setFrame({0, 0, 320, 600});
    window->addSubview(view);
    ASSERT_FALSE(list->items().empty());
    list->chooseRow(0);
    ASSERT_NE(list->popover(), nullptr);
    EXPECT_TRUE(list->popover()->isPopoverVisible());
    EXPECT_EQ(list->popover()->contentViewController(), list->sampleCommands());
    list->viewWillDisappear(false);
    EXPECT_FALSE(list->popover()->isPopoverVisible());
}

TEST_F(SamplesListsTest, IPhoneRowButtonsChooseDeckAndDirection) {
    auto list = std::make_shared<SamplesViewController>();
    auto table = std::make_shared<platform::TableView>(platform::Rect{0, 0, 320, 480}, platform::TableView::Style::Plain);
    window->addSubview(table);
    list->viewDidLoad();
    list->setTable(table);
    table->reloadData();
    auto samples = Samples::getSamples();
    auto spin = samples->spinbackSamples();
    ASSERT_TRUE(spin);
    int section = -1;
    auto sections = samples->validSections();
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i] == spin) section = int(i);
    ASSERT_GE(section, 0);
    int rewindRow = -1, mixRow = -1;
    for (size_t r = 0; r < spin->count(); ++r) {
        auto s = spin->objectAtIndex(r);
        if (rewindRow < 0 && typeid(*s) == typeid(RewindEffect)) rewindRow = int(r);
        if (mixRow < 0 && typeid(*s) == typeid(MixSample)) mixRow = int(r);
    }
    ASSERT_GE(rewindRow, 0);
    ASSERT_GE(mixRow, 0);
    EXPECT_EQ(list->heightForRowAtIndexPath(*table, {section, 0}), 80);

    auto press = [&](int row, int tag) {
        table->scrollToRowAtIndexPath({section, row}, platform::TableView::ScrollPosition::Top, false);
        platform::TableViewCell* cell = table->cellForRowAtIndexPath({section, row});
        ASSERT_NE(cell, nullptr);
        platform::View* button = cell->viewWithTag(tag);
        ASSERT_NE(button, nullptr) << tag;
        platform::Rect f = button->bounds();
        platform::Point p = button->convertPointToView({f.midX(), f.midY()}, window.get());
        window->sendMouseDown(p);
        window->sendMouseUp(p);
        advance(1.0);
        decktest::settleMixerThreads(*mixer);
    };
    // A rewind row: the first button rewinds deck B, the second deck A.
    press(rewindRow, 3);
    EXPECT_FALSE(b->playing());
    EXPECT_TRUE(a->playing());
    EXPECT_EQ(spin->objectAtIndex(rewindRow)->sourceChannelNumber(), 1);
    resetDecks();
    press(rewindRow, 4);
    EXPECT_FALSE(a->playing());
    EXPECT_EQ(spin->objectAtIndex(rewindRow)->sourceChannelNumber(), 0);
    resetDecks();
    // A mix row: the direction button flips the label without playing.
    auto mix = spin->objectAtIndex(mixRow);
    mix->setSourceChannelNumber(0);
    table->reloadData();
    table->scrollToRowAtIndexPath({section, mixRow}, platform::TableView::ScrollPosition::Top, false);
    ASSERT_NE(table->cellForRowAtIndexPath({section, mixRow}), nullptr);
    auto* direction = dynamic_cast<platform::Button*>(table->cellForRowAtIndexPath({section, mixRow})->viewWithTag(5));
    ASSERT_NE(direction, nullptr);
    EXPECT_EQ(direction->titleForState(platform::StateNormal).value_or(""), "Channel 1 to 2");
    press(mixRow, 5);
    direction = dynamic_cast<platform::Button*>(table->cellForRowAtIndexPath({section, mixRow})->viewWithTag(5));
    EXPECT_EQ(direction->titleForState(platform::StateNormal).value_or(""), "Channel 2 to 1");
    EXPECT_EQ(mix->sourceChannelNumber(), 1);
    EXPECT_TRUE(a->playing());
    EXPECT_TRUE(b->playing());
    EXPECT_FALSE(mixer->mixSampleInProgress());
    // Its first button plays the mix in the row's direction: deck B stops as the effect starts.
    press(mixRow, 3);
    EXPECT_TRUE(mixer->mixSampleInProgress() || Sample::isMixInProgress());
    startPlayer();
    EXPECT_FALSE(b->playing());
}
