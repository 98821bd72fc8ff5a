// The web view stand-in, its embedded player and the URL opener.
#include "platform/foundation/Files.h"
#include "platform/ui/MediaPicker.h"
#include "platform/ui/WebView.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/HttpTestServer.h"
#include "UiTestSupport.h"

using namespace platform;

namespace {
// Drives web views, their embedded player, the URL opener and the media picker, and compares what
// they report with expected logs. Delegate callbacks go into the recorder's log and opened
// addresses into the fixture's list, so a test can check both content and order. A load asks its
// delegate at once but proceeds on the main run loop, which is why tests serve that loop between a
// request and its checks. The fixture also changes settings shared by the whole process and puts
// them back in teardown.
struct WebRecorder : WebViewDelegate {
    std::vector<std::string> log;
    bool allow = true;
    // The question is logged before the answer is given, so a refused request still leaves its
    // "should" entry.
    bool shouldStartLoadWithRequest(WebView&, const std::string& url) override {
        log.push_back("should " + url);
        return allow;
    }
    void webViewDidStartLoad(WebView&) override { log.push_back("start"); }
    // Asks the view for its title during the callback, so the entry also shows that the page is
    // already readable when the finish is reported.
    void webViewDidFinishLoad(WebView& w) override { log.push_back("finish " + w.stringByEvaluatingJavaScriptFromString("document.title")); }
    // Leaves the message out of the log, so tests do not depend on its wording.
    void didFailLoadWithError(WebView&, const std::string& m) override { log.push_back("fail"); }
};
}  // namespace

class WebTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Application::shared().setURLHandler([this](const std::string& url) {
            // Accepts whatever reaches it, so a false result from openURL cannot have come from
            // this handler.
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        // The handler captures this fixture, so it has to be gone before the fixture is destroyed.
        Application::shared().setURLHandler(nullptr);
        WebView::setBackendFactory(nullptr);
        // The journal is shared between tests; entries left in it would upset a later check of its
        // size.
        RecordingWebBackend::journal().clear();
        EmbeddedPlayerView::setDefaultDurationSec(EmbeddedPlayerView::kDefaultVideoDurationSec);
        // Comes last, so work still queued on the run loop is served after the shared settings are
        // back.
        UiTest::TearDown();
    }
    std::vector<std::string> opened;
    // Handed to views by address. It outlives them: local views end with the test body, and the
    // window lets go of its subviews in teardown, before the fixture's members are destroyed.
    WebRecorder rec;
};

// A page's paragraphs, headings, table rows and list items are lines of its text; white space
// within a block, line breaks of the source included, is one space.
TEST_F(WebTest, BlocksOfAPageAreLinesOfItsText) {
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<h1>Credits</h1><p>Built on\n  these:</p>", "Credits\nBuilt on these:"},
        {"<table><tr><td>libz.so</td><td>zlib</td></tr>\n<tr><td>libtag.so</td><td>TagLib</td></tr></table>", "libz.so zlib\nlibtag.so TagLib"},
        {"<ul><li>one</li><li>two</li></ul>x<br>y", "one\ntwo\nx\ny"},
        {"<b>bold</b> and <i>plain</i>", "bold and plain"},
    };
    // Table cells are joined by one space while rows start new lines, a br breaks the line as a
    // block does, and inline tags such as b leave the line whole.
    for (const auto& c : cases) EXPECT_EQ(parseHTML(c.html).text, c.text) << c.html;
}

TEST_F(WebTest, HtmlWithABaseLoadsAfterTheCallAndAnswersTheTitle) {
    auto web = std::make_shared<WebView>(Rect(0, 0, 400, 300));
    web->setDelegate(&rec);
    window->addSubview(web);
    web->loadHTMLString("<html><head><title>About &amp; Help</title><style>p{}</style></head>"
                        "<body><p>Version  1.0</p><script>var x;</script></body></html>",
                        "http://example.invalid/");
    // Before the run loop is served only the delegate's question has been asked; "start" and
    // "finish" must not arrive inside the call.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"should http://example.invalid/"}));
    EXPECT_TRUE(web->isLoading());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"should http://example.invalid/", "start", "finish About & Help"}));
    EXPECT_FALSE(web->isLoading());
    // The two spaces in the source have become one, and neither the style rule nor the script's
    // code counts as text.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.body.innerText"), "Version 1.0");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("window.alert(1)"), "");
    // Compares addresses: the last subview has to be the very scroll view that the accessor
    // returns.
    EXPECT_EQ(web->subviews().back().get(), &web->scrollView());

    // A refused request does nothing at all.
    rec.allow = false;
    rec.log.clear();
    web->loadRequest("http://example.invalid/other");
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"should http://example.invalid/other"}));
}

TEST_F(WebTest, FilePagesLoadAndMissingOnesFail) {
    qvtest::TempDir dir;
    ASSERT_TRUE(files::writeAtomically(dir.file("t.html"), std::string("<title>Tutorial</title>Step one")));
    auto web = std::make_shared<WebView>();
    web->setDelegate(&rec);
    web->loadRequest("file://" + dir.file("t.html"));
    RunLoop::main().runUntilIdle();
    web->loadRequest("file://" + dir.file("missing.html"));
    RunLoop::main().runUntilIdle();
    // Each load leaves three entries, so the first page fills indices 0 to 2 and the missing one 3
    // to 5, with the outcome at the end of each group.
    ASSERT_EQ(rec.log.size(), 6u);
    EXPECT_EQ(rec.log[2], "finish Tutorial");
    EXPECT_EQ(rec.log[5], "fail");
    // The failed load still counts as a step in the history, and its address is the current one
    // that openInBrowser hands over below.
    EXPECT_TRUE(web->canGoBack());
    web->openInBrowser();
    EXPECT_EQ(opened, std::vector<std::string>{"file://" + dir.file("missing.html")});
}

TEST_F(WebTest, RecordingBackendLeavesTheEndToTheTest) {
    // Installed before the view is made. This backend writes requests to the journal and reports
    // no progress, so the test plays the backend's part itself.
    WebView::setBackendFactory([] { return std::make_unique<RecordingWebBackend>(); });
    auto web = std::make_shared<WebView>();
    web->setDelegate(&rec);
    web->loadRequest("http://downloads.invalid/list");
    ASSERT_EQ(RecordingWebBackend::journal().size(), 1u);
    EXPECT_EQ(RecordingWebBackend::journal()[0].load.url, "http://downloads.invalid/list");
    RunLoop::main().runUntilIdle();
    // Serving the run loop adds nothing: the one entry is the delegate's question.
    EXPECT_EQ(rec.log.size(), 1u);
    web->backendDidStart();
    WebPage page;
    page.title = "Downloads";
    // The title of the page given here is what the view then answers for document.title, which the
    // recorder reads in its callback.
    web->backendDidFinish(page);
    EXPECT_EQ(rec.log.back(), "finish Downloads");
}

TEST_F(WebTest, EmbeddedPlayerShowsItsTimeAndEndsAtZero) {
    // Set before the page loads, because the player is created by that load. Two seconds keep the
    // countdown short enough to follow to its end.
    EmbeddedPlayerView::setDefaultDurationSec(2);
    auto web = std::make_shared<WebView>(Rect(0, 0, 542, 406));
    window->addSubview(web);
    web->loadHTMLString("<html><body><div><object width=\"542\" height=\"406\"><param name=\"movie\" value=\"v\"></param>"
                        "<embed id=\"yt\" src=\"http://videos.invalid/watch?v=abc\" type=\"application/x-shockwave-flash\" "
                        "width=\"542\" height=\"406\"></embed></object></div></body></html>",
                        "http://videos.invalid");
    RunLoop::main().runUntilIdle();
    auto players = web->viewsWithClassName("YouTubePlugInView");
    ASSERT_EQ(players.size(), 1u);
    auto player = std::static_pointer_cast<EmbeddedPlayerView>(players[0]);
    // The address comes from the embed tag's src, not from the movie parameter, whose value is
    // "v".
    EXPECT_EQ(player->videoURL(), "http://videos.invalid/watch?v=abc");
    // The first button inside the web view starts the player, as the screens do it.
    auto buttons = web->viewsWithClassName("UIButton");
    ASSERT_FALSE(buttons.empty());
    int ended = 0;
    player->onEnded = [&] { ++ended; };
    // Fires the button's action directly, without a touch. It both starts the player and passes
    // the video's address to the URL handler.
    std::static_pointer_cast<Control>(buttons[0])->sendActionsForControlEvents(TouchUpInside);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(opened, std::vector<std::string>{"http://videos.invalid/watch?v=abc"});
    ASSERT_EQ(web->viewsWithClassName("MPVideoView").size(), 1u);
    // The label is fetched once and read again after each step, so the player has to update this
    // same label rather than replace it.
    auto labels = web->viewsWithClassName("UILabel");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<Label>(labels[0])->text(), "-0:02");
    advance(1.0);
    EXPECT_EQ(std::static_pointer_cast<Label>(labels[0])->text(), "-0:01");
    // Brings the total to 2.1 seconds, just past the end of the 2-second video. The remaining time
    // stops at zero instead of going negative, and the end is reported once.
    advance(1.1);
    EXPECT_EQ(std::static_pointer_cast<Label>(labels[0])->text(), "-0:00");
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(WebTest, UrlOpenerRefusesWhatIsNotAnAddress) {
    auto& app = Application::shared();
    EXPECT_TRUE(app.openURL("https://example.invalid/help"));
    EXPECT_TRUE(app.openURL("mailto:someone@example.invalid"));
    EXPECT_FALSE(app.openURL("javascript:alert(1)"));
    EXPECT_FALSE(app.openURL("no scheme"));
    EXPECT_FALSE(app.openURL(""));
    // The refused addresses are missing from the list, so openURL turned them down before calling
    // the handler.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid/help", "mailto:someone@example.invalid"}));
}

TEST_F(WebTest, MediaPickerListsSongsPicksOneAndCancels) {
    if (!qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    qvtest::TempDir music;
    // Zebra is made first and its artist, Ann, sorts before Bob, so finding Apple at the head of
    // the list rules out both creation order and artist order.
    for (auto [file, title, artist] : {std::tuple{"b.mp3", "Zebra", "Ann"}, std::tuple{"a.mp3", "Apple", "Bob"}}) {
        std::string cmd = std::string("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.2 -metadata title=") +
                          title + " -metadata artist=" + artist + " " + music.file(file);
        ASSERT_EQ(qvtest::runCommand(cmd), 0);
    }
    media::MediaLibrary library;
    // Keeps the index in the test's own folder, beside the songs; the count of two below shows
    // that it is not taken for a song.
    library.setIndexPath(music.file("index.bin"));
    library.setMusicFolder(music.path());
    auto picker = std::make_shared<MediaPickerController>(&library);
    struct Delegate : MediaPickerControllerDelegate {
        std::vector<std::string> log;
        void mediaPickerDidPickMediaItems(MediaPickerController&, const std::vector<media::MediaLibraryItemPtr>& items) override {
            log.push_back("picked " + items.at(0)->title());
        }
        void mediaPickerDidCancel(MediaPickerController&) override { log.push_back("cancel"); }
    } d;
    picker->setDelegate(&d);
    window->setRootViewController(picker);
    ASSERT_EQ(picker->songs().size(), 2u);
    EXPECT_EQ(picker->songs()[0]->title(), "Apple");
    TableView* table = picker->table();
    // The second row, which holds Zebra. Its rectangle is in the table's coordinates and has to be
    // converted to the window's before the tap.
    Rect row = table->rectForRowAtIndexPath({0, 1});
    window->tap(table->convertPointToView(Point(50, row.midY()), nullptr));
    // Called after a pick to show that picking does not stop a later cancel from reaching the
    // delegate.
    picker->cancel();
    EXPECT_EQ(d.log, (std::vector<std::string>{"picked Zebra", "cancel"}));
}

// Shown alone the picker has its own bar (its table below it, no item in a navigation bar);
// pushed under a shown navigation bar it uses that bar: its table at the top of its view and its
// Cancel as the bar's right item, which cancels; under a hidden navigation bar it keeps its own.
TEST_F(WebTest, MediaPickerUsesAShownNavigationBarInsteadOfItsOwn) {
    qvtest::TempDir music;
    media::MediaLibrary library;
    library.setIndexPath(music.file("index.bin"));
    library.setMusicFolder(music.path());
    struct Delegate : MediaPickerControllerDelegate {
        int cancels = 0;
        void mediaPickerDidCancel(MediaPickerController&) override { ++cancels; }
    } d;
    auto alone = std::make_shared<MediaPickerController>(&library);
    window->setRootViewController(alone);
    EXPECT_DOUBLE_EQ(alone->table()->frame().y(), Toolbar::kHeight);
    EXPECT_EQ(alone->navigationItem().rightBarButtonItem(), nullptr);

    // The picker is pushed on top of a plain root controller, which leaves something to pop back
    // to for the hidden-bar case.
    auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    window->setRootViewController(nav);
    auto pushed = std::make_shared<MediaPickerController>(&library);
    pushed->setDelegate(&d);
    nav->pushViewController(pushed, false);
    EXPECT_DOUBLE_EQ(pushed->table()->frame().y(), 0);
    EXPECT_DOUBLE_EQ(pushed->table()->frame().height(), pushed->view()->bounds().height());
    ASSERT_NE(pushed->navigationItem().rightBarButtonItem(), nullptr);
    // Compares addresses: the bar shows the picker's own item, so the button fired next is the one
    // the user would see.
    EXPECT_EQ(nav->navigationBar().topItem(), &pushed->navigationItem());
    pushed->navigationItem().rightBarButtonItem()->sendAction();
    EXPECT_EQ(d.cancels, 1);

    nav->popViewControllerAnimated(false);
    // The bar is hidden before the next picker is pushed, so that picker finds it hidden from the
    // start and keeps its own.
    nav->setNavigationBarHidden(true);
    auto underHiddenBar = std::make_shared<MediaPickerController>(&library);
    nav->pushViewController(underHiddenBar, false);
    EXPECT_DOUBLE_EQ(underHiddenBar->table()->frame().y(), Toolbar::kHeight);
    EXPECT_EQ(underHiddenBar->navigationItem().rightBarButtonItem(), nullptr);
}

// A remote page is not drawn: the web view reads only its title (the page's own, none for a page
// the server does not have or that has none, or a server that cannot be reached), never shows its
// address as title or text, and says that the page opens in the browser, whose button opens it.
TEST_F(WebTest, ARemotePageShowsItsOwnTitleAndOpensInTheBrowser) {
    qvtest::TempDir root;
    // Serves the temporary folder, so the pages written below can be fetched, while "/videos/",
    // which is never created there, stands for a page the server does not have.
    qvtest::HttpTestServer server(root.path());
    if (!server.running()) GTEST_SKIP() << "python3 fixture server did not start";
    // A title behind more than a read's worth of head is still found; the body is never needed.
    ASSERT_TRUE(files::writeAtomically(root.file("titled.html"),
                                       std::string("<html><head><meta name='x' content='" + std::string(20000, 'm') +
                                                   "'><title> Mixing\n Tutorial </title></head><body>" +
                                                   std::string(200000, 'b') + "</body></html>")));
    ASSERT_TRUE(files::writeAtomically(root.file("plain.html"), std::string("<html><body>No title here</body></html>")));
    struct Case {
        const char* name;
        std::string url;
        std::string title;
    } cases[] = {
        {"titled", server.url("/titled.html"), "Mixing Tutorial"},
        {"no title", server.url("/plain.html"), ""},
        {"not found", server.url("/videos/"), ""},
        {"unreachable", "http://127.0.0.1:" + std::to_string(qvtest::closedLoopbackPort()) + "/videos/", ""},
    };
    // One recorder and one list of opened addresses serve all the cases, so both are emptied
    // before each load.
    for (const auto& c : cases) {
        auto web = std::make_shared<WebView>(Rect(0, 0, 400, 300));
        web->setDelegate(&rec);
        window->addSubview(web);
        rec.log.clear();
        opened.clear();
        web->loadRequest(c.url);
        // Waits for the load to end rather than for a set stretch of virtual time, since the
        // answer comes from a real server process.
        ASSERT_TRUE(qvtest::runMainUntil([&] { return !web->isLoading(); }, 20)) << c.name;
        // A page that is not found or a server that cannot be reached also ends in "finish", with
        // an empty title, unlike a missing local file, which ends in "fail".
        EXPECT_EQ(rec.log, (std::vector<std::string>{"should " + c.url, "start", "finish " + c.title})) << c.name;
        EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.body.innerText"), WebView::kOpensInBrowserText) << c.name;
        std::shared_ptr<Button> open;
        for (auto& v : web->scrollView().subviews())
            if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->currentTitle() == "Open in browser") open = b;
        // Stops here if no button has the expected title, because the pointer is used on the next
        // line.
        ASSERT_TRUE(open) << c.name;
        open->sendActionsForControlEvents(TouchUpInside);
        EXPECT_EQ(opened, std::vector<std::string>{c.url}) << c.name;
        // Takes the view out of the window so that the views of earlier cases do not pile up
        // there.
        web->removeFromSuperview();
    }
}
