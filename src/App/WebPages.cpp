/*
 * Puts web pages on screen inside the app and works out the addresses they open. The base screen
 * creates the web view in loadView and makes itself its delegate; the screens built on it then
 * hand that view an address or a bundled HTML page. Since the web view exists only once the view
 * is loaded, the entry points that load a page on request call view() first. The iPad screen also
 * holds an address, a title and a resource name that are set beforehand and read when it appears,
 * and its load callbacks show and hide the loading message.
 */
#include "App/WebPages.h"

#include <cstdlib>

#include "Support/UserData.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/ValueControls.h"

using namespace platform;

namespace webpages {

namespace {
// A variable that is set but empty counts as unset, so QUORVANE_BLOG_URL="" still gives the
// fallback.
std::string setting(const char* env, const std::string& fallback) {
    const char* v = std::getenv(env);
    return v && *v ? std::string(v) : fallback;
}
}  // namespace

std::string productWebsiteUrl() { return setting("QUORVANE_WEBSITE_URL", UserData::webServiceBaseUrl()); }
std::string mediaBrandWebsiteUrl() { return setting("QUORVANE_MEDIA_BRAND_URL", "https://zolt.example/"); }
// The path is appended with no separator, here and in the functions below, so the base URL has to
// end in a slash.
std::string demoVideosUrl() { return setting("QUORVANE_DEMO_VIDEOS_URL", UserData::webServiceBaseUrl() + "videos/"); }
std::string blogUrl() { return setting("QUORVANE_BLOG_URL", UserData::webServiceBaseUrl() + "blog/"); }
std::string importHelpUrl() { return setting("QUORVANE_IMPORT_HELP_URL", UserData::webServiceBaseUrl() + "import-help/"); }
std::string brandFacebookUrl() { return setting("QUORVANE_BRAND_PAGE_URL", "https://www.facebook.com/tessimo"); }
std::string tutorialUrl() { return UserData::webServiceBaseUrl() + "quorvane/Tutorial.html"; }

// Each search starts again at the front, so a prefix formed by an erasure goes too: "QuorQuorvane
// - vane - Blog" becomes "Quorvane - Blog", then "Blog". Every pass shortens the text by 11
// characters, so the loop ends.
std::string trimmedTitle(std::string title) {
    static const std::string prefix = "Quorvane - ";
    for (size_t at; (at = title.find(prefix)) != std::string::npos;) title.erase(at, prefix.size());
    return title;
}

std::optional<std::string> htmlResource(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::string path = paths::resourcePath(name + ".htm");
    if (path.empty()) return std::nullopt;
    return files::readText(path);
}

}  // namespace webpages

WebPageScreen::WebPageScreen(std::string nibName) : ViewController(std::move(nibName)) {}

// The web view is shared and may outlive this screen, so its pointer back to the screen is
// cleared. It is null when the view was never loaded.
WebPageScreen::~WebPageScreen() {
    if (webView_) webView_->setDelegate(nullptr);
}

void WebPageScreen::loadView() {
    Rect frame = Application::shared().applicationFrame();
    auto v = std::make_shared<View>(Rect(0, 0, frame.size.width, frame.size.height));
    v->setBackgroundColor(Color::whiteColor());
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    webView_ = std::make_shared<WebView>(v->bounds());
    webView_->setTag(1);
    webView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    webView_->setDelegate(this);
    v->addSubview(webView_);
    setView(v);
}

// --- iPhone web page ---------------------------------------------------------------------------------

WebViewController::WebViewController() : WebPageScreen("") {}

void WebViewController::navigate(const std::string& url) {
    view();
    webView_->loadRequest(url);
}

// When the resource is absent the web view keeps what it was showing.
void WebViewController::showMusicCredits() {
    view();
    if (auto html = webpages::htmlResource("credits")) webView_->loadHTMLString(*html, webpages::productWebsiteUrl());
}

void WebViewController::webViewDidFinishLoad(WebView& w) {
    setTitle(webpages::trimmedTitle(w.stringByEvaluatingJavaScriptFromString("document.title")));
}

// --- iPad web page -----------------------------------------------------------------------------------

iPadWebViewController::iPadWebViewController() : WebPageScreen("") {}

void iPadWebViewController::loadView() {
    WebPageScreen::loadView();
    webView_->setTag(0);  // the tags 1-3 belong to the loading message here
    // The loading message: a dark box (1), a spinner (2) and its text (3).
    Rect b = view()->bounds();
    // The three frames are centred by hand: in a 1024 by 768 view the box starts at (392, 344),
    // and the spinner and the text share the middle line y = 384.
    auto box = std::make_shared<View>(Rect(b.size.width / 2 - 120, b.size.height / 2 - 40, 240, 80));
    box->setBackgroundColor(Color(0, 0, 0, 0.7));
    box->setTag(1);
    auto spinner = std::make_shared<ActivityIndicatorView>();
    spinner->setFrame(Rect(b.size.width / 2 - 110, b.size.height / 2 - 10, 20, 20));
    spinner->setTag(2);
    auto text = std::make_shared<Label>(Rect(b.size.width / 2 - 80, b.size.height / 2 - 15, 190, 30));
    text->setText("Loading...");
    text->setTextColor(Color::whiteColor());
    text->setBackgroundColor(Color(0, 0, 0, 0));
    text->setTag(3);
    // Added after the web view, and the box before the other two, so that the message lies over
    // the page and its text over the box. All start hidden until a load begins.
    for (auto v : {std::static_pointer_cast<View>(box), std::static_pointer_cast<View>(spinner), std::static_pointer_cast<View>(text)}) {
        v->setHidden(true);
        view()->addSubview(v);
    }
}

void iPadWebViewController::showLoadingMessage(bool show) {
    for (int tag : {1, 2, 3})
        if (View* v = view()->viewWithTag(tag); v && v != webView_.get()) v->setHidden(!show);
}

// Asking must not load the view as a side effect, hence the first check. The text stands for all
// three parts, which showLoadingMessage switches together.
bool iPadWebViewController::loadingMessageShown() const {
    if (!isViewLoaded()) return false;
    for (auto& v : const_cast<iPadWebViewController*>(this)->view()->subviews())
        if (v->tag() == 3) return !v->isHidden();
    return false;
}

void iPadWebViewController::viewWillAppear(bool animated) {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
}

void iPadWebViewController::viewWillDisappear(bool animated) {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

// Runs at each appearance, so coming back to the screen loads the page again. An address wins over
// a resource; with neither set, nothing is loaded.
void iPadWebViewController::viewDidAppear(bool) {
    if (!url_.empty()) {
        loadUrl(url_);
    } else if (auto html = webpages::htmlResource(htmlResourceName_)) {
        webView_->loadHTMLString(*html, webpages::productWebsiteUrl());
    }
}

// Leaves url_ alone: a later appearance loads the stored address, not the one passed here.
void iPadWebViewController::loadUrl(const std::string& url) {
    view();
    // The link's name until the page tells its own title.
    navigationItem().setTitle(newTitle_);
    // The placeholder goes first so that the real request is the last load asked for and replaces
    // it.
    webView_->loadHTMLString("<html><body><p>Please wait loading...</p></body>", "");
    webView_->loadRequest(url);
}

// The pending address, title and resource name go with the web view, so they must be set again
// before the next appearance can load anything.
void iPadWebViewController::viewDidUnload() {
    if (webView_) webView_->setDelegate(nullptr);
    webView_.reset();
    newTitle_.clear();
    url_.clear();
    htmlResourceName_.clear();
}

void iPadWebViewController::webViewDidStartLoad(WebView&) { showLoadingMessage(true); }

void iPadWebViewController::webViewDidFinishLoad(WebView& w) {
    // A page without a title of its own (one the window does not draw and could not read one
    // from) keeps the name of the link that opened it, never an address.
    std::string title = w.stringByEvaluatingJavaScriptFromString("document.title");
    navigationItem().setTitle(title.empty() ? newTitle_ : title);
    if (!w.currentURL().empty()) QV_LOG("web page %s titled \"%s\"", w.currentURL().c_str(), navigationItem().title().c_str());
    showLoadingMessage(false);
}

// A failed load gets no finish callback to rely on, so the message is taken down here too; the
// title stays as loadUrl set it.
void iPadWebViewController::didFailLoadWithError(WebView&, const std::string&) { showLoadingMessage(false); }

// --- Tutorial and other applications ------------------------------------------------------------------

TutorialVC::TutorialVC() : WebPageScreen("") { setTitle("Tutorial"); }

// By now loadView has made the web view, so no call to view() is needed.
void TutorialVC::viewDidLoad() { webView_->loadRequest(webpages::tutorialUrl()); }

HarnwickInfo::HarnwickInfo() : WebPageScreen("") { setTitle("Great Music Apps"); }

void HarnwickInfo::viewDidLoad() {
    // The folder sits between the base URL and the page name: "demo" gives an address ending in
    // "demo/qzr.htm".
    std::string folder = bundle::infoValue("RootFolder").stringOr("");
    webView_->loadRequest(UserData::webServiceBaseUrl() + folder + "/qzr.htm");
}
