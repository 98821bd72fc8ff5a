// The iPad main menu (its demonstration turntable on the fake deck, the mixer screens it opens,
// its popovers) and the About and web pages.
#include "App/AboutView.h"
#include "App/MainMenuViewController.h"
#include "tests/App/StandInScreen.h"
#include "App/StartupView.h"
#include "App/WebPages.h"
#include "App/iPodImporterViewController.h"
#include "App/iPadNavigationController.h"
#include "Library/DummyTurntableChannel.h"
#include "Mixer/TurntableController.h"
#include "ShellTestSupport.h"
#include "platform/ui/Popover.h"

using namespace shelltest;

class MenusAndPagesTest : public ShellTest {
protected:
    std::shared_ptr<MainMenuViewController> menu() { return delegate->iPadNavController()->mainMenuViewController(); }
    std::vector<std::string> stack() {
        std::vector<std::string> out;
        for (auto& vc : delegate->iPadNavController()->viewControllers()) {
            if (auto* s = dynamic_cast<StandInScreen*>(vc.get())) out.push_back(s->name());
            else out.push_back(vc->className());
        }
        return out;
    }
    // Removes a key (and its string value) from the edition's Info.plist.
    void removeInfoKey(const std::string& key) {
        std::string path = resources + "/Info.plist";
        std::string text = *platform::files::readText(path);
        size_t at = text.find("<key>" + key + "</key>");
        ASSERT_NE(at, std::string::npos) << key;
        size_t end = text.find("</string>", at) + 9;
        text.erase(at, end - at);
        ASSERT_TRUE(platform::files::writeAtomically(path, std::string_view(text)));
    }
};

TEST_F(MenusAndPagesTest, TheDemonstrationTurntableSpinsWhileTheLibraryIsEmpty) {
    launch(platform::DeviceIdiom::Pad);
    auto turntable = menu()->turntable();
    auto fake = menu()->dummyChannel();
    ASSERT_TRUE(turntable);
    ASSERT_TRUE(fake);
    EXPECT_EQ(turntable->channel(), static_cast<MixerChannelInfo*>(fake.get()));
    EXPECT_EQ(fake->number(), 101);
    EXPECT_TRUE(turntable->superview() != nullptr);
    ASSERT_TRUE(turntable->turntableView());
    EXPECT_DOUBLE_EQ(turntable->turntableView()->baseSpeed(), 45.0);
    EXPECT_TRUE(fake->isPlaying());
    // A 30-s loop by the wall clock: 45 s later it stands at the middle.
    clock->advance(45.0);
    EXPECT_NEAR(fake->getPlaybackPositionPercent(), 0.5, 1e-9);
    fake->play(false);
    clock->advance(10.0);
    fake->play(true);
    clock->advance(3.0);
    EXPECT_NEAR(fake->getPlaybackPositionPercent(), 0.6, 1e-9);
    // The mixer's tick turns the platter with the fake deck.
    double before = turntable->turntableView()->currentAngle();
    clock->advance(1.0);
    platform::NotificationCenter::defaultCenter().post("updateMixerUI", delegate->musicMixer());
    EXPECT_NE(turntable->turntableView()->currentAngle(), before);
}

TEST_F(MenusAndPagesTest, WithTracksTheTurntableStandsStillAndTheMixerScreensTakeTurns) {
    addTrack("One");
    launch(platform::DeviceIdiom::Pad);
    EXPECT_EQ(stack(), (std::vector<std::string>{"MainMenuViewController", "ProDJViewController"}));
    EXPECT_FALSE(UserData::userData()->getMusicPlayerOn());
    auto* nav = delegate->iPadNavController();
    nav->showAutoDJScreen(true);
    EXPECT_EQ(stack(), (std::vector<std::string>{"MainMenuViewController", "AutoDJViewController"}));
    EXPECT_TRUE(UserData::userData()->getMusicPlayerOn());
    nav->popToRootViewControllerAnimated(false);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_DOUBLE_EQ(menu()->turntable()->turntableView()->baseSpeed(), 0.0);
    EXPECT_FALSE(menu()->dummyChannel()->isPlaying());
    // The first appearance is over: coming back opens nothing by itself.
    EXPECT_EQ(stack(), std::vector<std::string>{"MainMenuViewController"});
    menu()->onKelvoraButtonTapped();
    EXPECT_EQ(stack(), (std::vector<std::string>{"MainMenuViewController", "ProDJViewController"}));
    // The screens are made once and kept.
    auto proDJ = nav->proDJViewController();
    nav->showAutoDJScreen(false);
    nav->showProDJScreen(false);
    EXPECT_EQ(nav->proDJViewController(), proDJ);
}

TEST_F(MenusAndPagesTest, MenuPopoversReplaceEachOtherAndTheAddSongsButtonToggles) {
    launch(platform::DeviceIdiom::Pad);
    auto m = menu();
    ASSERT_TRUE(m->popover() && m->popover()->isPopoverVisible());  // the downloads list
    m->onAddSongsFromDesktopButtonTapped();
    ASSERT_TRUE(m->popover()->isPopoverVisible());
    auto* importer = dynamic_cast<iPodImporterViewController*>(m->popover()->contentViewController().get());
    ASSERT_TRUE(importer);
    EXPECT_EQ(importer->delegate(), static_cast<iPodImporterDelegate*>(m.get()));
    EXPECT_EQ(importer->popover(), m->popover());
    EXPECT_EQ(m->popover()->popoverContentSize(), platform::Size(320, 460));
    m->onAddSongsFromDesktopButtonTapped();
    EXPECT_FALSE(m->popover()->isPopoverVisible());
    m->onAboutTapped();
    EXPECT_TRUE(dynamic_cast<AboutView*>(m->popover()->contentViewController().get()));
    EXPECT_EQ(m->popover()->popoverContentSize(), platform::Size(320, 320));
}

TEST_F(MenusAndPagesTest, NetworkChecksOfTheMenu) {
    launch(platform::DeviceIdiom::Pad);
    takeAlerts();
    setOnline(false);
    auto m = menu();
    m->onHeadphonesModeButtonTapped();
    m->onTutorialTapped();
    m->displayEffectsDownloaderScreen();
    EXPECT_EQ(takeAlerts(),
              (std::vector<std::string>{
                  "No WiFi Connection / You need to be on the same WiFi network as the other mobile  device running Quorvane to use "
                  "the remote headphones feature.",
                  "No Internet Connection / Please connect to the Internet and try again.",
                  "No Internet Connection / Please connect your iPad to the Internet and try again"}));
    setOnline(true);
    m->onTutorialTapped();
    auto* page = dynamic_cast<iPadWebViewController*>(delegate->iPadNavController()->topViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->url(), UserData::webServiceBaseUrl() + "quorvane/Tutorial.html");
}

TEST_F(MenusAndPagesTest, AboutRowsByEdition) {
    struct Case {
        int edition;
        std::vector<std::string> removed;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> base = {"Quorvane on the web", "Get support and help", "Music and software credits", "Quorvane blog"};
    auto with = [&base](std::vector<std::string> front) {
        front.insert(front.end(), base.begin(), base.end());
        return front;
    };
    const Case cases[] = {
        {1, {}, with({"Demo Videos"})},
        {2, {}, with({"Demo Videos"})},
        {10, {}, with({"Demo Videos", "Tessimo on Facebook"})},
        {3, {}, with({"Demo Videos", "Quorvane music in iTunes", "Quorvane on the web", "Quorvane on MySpace", "Quorvane on Twitter",
                      "Quorvane on Facebook"})},
        {3, {"ArtistITunesUrl", "ArtistMySpace", "ArtistFacebook"}, with({"Demo Videos", "Quorvane on the web", "Quorvane on Twitter"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("edition " + std::to_string(c.edition) + " without " + std::to_string(c.removed.size()) + " keys");
        setEdition(c.edition);
        for (auto& k : c.removed) removeInfoKey(k);
        AboutView about;
        about.initCells();
        std::vector<std::string> rows;
        for (auto& r : about.cells()) rows.push_back(r._text);
        EXPECT_EQ(rows, c.rows);
    }
    setEdition(1);
    AboutView about;
    about.initCells();
    ASSERT_EQ(about.cells().size(), 5u);
    // The credits are the bundled page, not an address of the web service.
    EXPECT_TRUE(about.cells()[3]._credits);
    EXPECT_EQ(about.cells()[3].URL(), "");
}

TEST_F(MenusAndPagesTest, AboutLinksOpenInTheBrowserOnlyOnline) {
    std::vector<std::string> opened;
    platform::Application::shared().setURLHandler([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto about = std::make_shared<AboutView>();
    about->view();
    platform::TableView* table = about->table();
    ASSERT_TRUE(table);
    about->didSelectRowAtIndexPath(*table, platform::IndexPath{0, 1});
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{UserData::webServiceBaseUrl()});
    setOnline(false);
    about->didSelectRowAtIndexPath(*table, platform::IndexPath{0, 1});
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(takeAlerts(), std::vector<std::string>{"No Internet connection / Please connect to the Internet and try again"});
    platform::Application::shared().setURLHandler(nullptr);
}

TEST_F(MenusAndPagesTest, WebPageTitlesLoseTheBrandPrefix) {
    EXPECT_EQ(webpages::trimmedTitle("Quorvane - Tutorial"), "Tutorial");
    EXPECT_EQ(webpages::trimmedTitle("Quorvane - Quorvane - Help"), "Help");
    EXPECT_EQ(webpages::trimmedTitle("Plain"), "Plain");
    auto page = std::make_shared<WebViewController>();
    page->view();
    page->webView()->loadHTMLString("<html><head><title>Quorvane - Tutorial</title></head><body>x</body></html>", "");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return page->title() == "Tutorial"; }, 2.0)) << page->title();
}

// An About link that no browser can open (the desktop's opener failed, here the handler refuses
// it) gives the user an alert that says so, once; a link that opens says nothing.
TEST_F(MenusAndPagesTest, AnAboutLinkNoBrowserCanOpenSaysSo) {
    bool browser = false;
    platform::Application::shared().setURLHandler([&browser](const std::string&) { return browser; });
    auto about = std::make_shared<AboutView>();
    about->view();
    platform::TableView* table = about->table();
    ASSERT_TRUE(table);
    about->didSelectRowAtIndexPath(*table, platform::IndexPath{0, 1});
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(takeAlerts(), std::vector<std::string>{"Cannot Open the Page / No web browser could be opened for " +
                                                     UserData::webServiceBaseUrl() + "."});
    browser = true;
    about->didSelectRowAtIndexPath(*table, platform::IndexPath{0, 1});
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(takeAlerts().empty());
    platform::Application::shared().setURLHandler(nullptr);
}

// Every screen that opens a link in the browser tells when none could be started: the main
// menu's Website button and a web page's "Open in browser" as the About links do.
TEST_F(MenusAndPagesTest, EveryLinkNoBrowserCanOpenSaysSo) {
    launch(platform::DeviceIdiom::Pad);
    std::vector<std::string> asked;
    platform::Application::shared().setURLHandler([&asked](const std::string& url) {
        asked.push_back(url);
        return false;
    });
    auto page = std::make_shared<WebViewController>();
    page->view();
    ASSERT_TRUE(platform::files::writeAtomically(docs + "/page.html", std::string_view("<html><body>page</body></html>")));
    page->webView()->loadRequest("file://" + docs + "/page.html");
    struct Case {
        std::string what;
        std::function<void()> open;
    } cases[] = {
        {"the main menu's Website", [&] { menu()->browseKelvoraWebsite(); }},
        {"a web page's Open in browser", [&] { page->webView()->openInBrowser(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        c.open();
        platform::RunLoop::main().runUntilIdle();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(takeAlerts(), std::vector<std::string>{"Cannot Open the Page / No web browser could be opened for " + asked[0] + "."});
    }
    platform::Application::shared().setURLHandler(nullptr);
}

// The iPhone welcome names the free songs once: the descriptor "Quorvane tracks" of the
// Info.plist says what they are ("free Quorvane tracks"); a bare descriptor gets "songs".
TEST_F(MenusAndPagesTest, TheWelcomeNamesTheFreeSongsOnce) {
    auto startup = std::make_shared<StartupView>();
    startup->view();
    auto cell = std::dynamic_pointer_cast<WelcomeStartupCell>(startup->cellNamed("welcomeCell"));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->text());
    cell->updateCopy();
    EXPECT_EQ(cell->text()->text(), "Tap here to get free Quorvane tracks and start mixing.");
}

// Edition 15: no demonstration turntable; the headline views tagged 541 and 542 show in
// "HelveticaLT-Condensed-Black" at 39 points and the large buttons' titles in "Helvetica LT
// CondensedBlack" at 25 points. Edition 16: no turntable and the layout's own faces, the headline
// hidden. Other editions: the turntable, the headline hidden, the buttons in the Inserat face.
TEST_F(MenusAndPagesTest, EditionFifteenSetsTheMenuInTheCondensedBlackFaceAndSixteenKeepsTheLayouts) {
    const platform::Font layoutFace = std::make_shared<platform::Button>()->titleLabel()->font();
    struct Case {
        int edition;
        bool turntable, headline;
        platform::Font large;
    } cases[] = {{15, false, true, platform::Font("Helvetica LT CondensedBlack", 25)},
                 {16, false, false, layoutFace},
                 {1, true, false, platform::Font("HelveticaInseratCyr-Upright", 30)}};
    for (const auto& c : cases) {
        SCOPED_TRACE("edition " + std::to_string(c.edition));
        if (delegate) TearDown(), SetUp();
        setEdition(c.edition);
        launch(platform::DeviceIdiom::Pad);
        auto m = menu();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->turntable() != nullptr, c.turntable);
        for (int tag : {541, 542}) {
            auto* label = dynamic_cast<platform::Label*>(m->view()->viewWithTag(tag));
            ASSERT_TRUE(label) << tag;
            EXPECT_EQ(!label->isHidden(), c.headline) << tag;
            if (c.headline) {
                EXPECT_EQ(label->font(), platform::Font("HelveticaLT-Condensed-Black", 39)) << tag;
            }
        }
        for (const char* outlet : {"kelvoraButton", "musicLibraryButton", "downloadSongsButton"}) {
            platform::Button* b = m->button(outlet);
            ASSERT_TRUE(b && b->titleLabel()) << outlet;
            EXPECT_EQ(b->titleLabel()->font(), c.large) << outlet;
        }
    }
}

// The WiFi party popover, pointing right at its row of the menu's panel, stands whole inside the
// window: its frame, rounded corners and all, and the party screens inside it end a margin above
// the window's bottom edge (it used to end on the edge itself, its lower corners cut off).
TEST_F(MenusAndPagesTest, TheWiFiPartyPopoverFitsOnTheScreen) {
    launch(platform::DeviceIdiom::Pad);
    // The menu is a landscape screen, as the application's window shows it.
    platform::Application::shared().setDeviceOrientation(3);
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(window->bounds(), platform::Rect(0, 0, 1024, 768));
    auto m = menu();
    m->onHostWiFiPartyTapped();
    platform::RunLoop::main().runUntilIdle();
    window->layoutIfNeeded();
    auto p = m->popover();
    ASSERT_TRUE(p && p->isPopoverVisible());
    platform::Rect frame = p->popoverFrame(), screen = window->bounds();
    EXPECT_GE(frame.minY(), screen.minY()) << frame.minY() << " " << frame.maxY();
    EXPECT_LE(frame.maxY(), screen.maxY() - 8) << frame.minY() << " " << frame.maxY();
    EXPECT_LE(frame.maxX(), screen.maxX());
    auto content = p->contentViewController();
    ASSERT_TRUE(content && content->isViewLoaded());
    platform::Rect shown = content->view()->convertRectToView(content->view()->bounds(), window.get());
    EXPECT_LE(shown.maxY(), screen.maxY()) << shown.minY() << " " << shown.maxY() << " window " << screen.maxY();
    EXPECT_GE(shown.minY(), frame.minY());
    // Every screen inside (the navigation controller's top screen) too.
    for (const auto& vc : content->childViewControllers()) {
        if (!vc->isViewLoaded() || vc->view()->isHidden() || !vc->view()->window()) continue;
        platform::Rect r = vc->view()->convertRectToView(vc->view()->bounds(), window.get());
        EXPECT_LE(r.maxY(), frame.maxY() + 1e-6) << vc->className() << " " << r.minY() << " " << r.maxY();
    }
}
