// The in-app web pages: the iPhone web page (WebViewController), the iPad web page
// (iPadWebViewController), the tutorial page (TutorialVC) and the maker's other applications
// (HarnwickInfo), each over the web-view stand-in, and the addresses they open.
//
// The addresses are settings: the web service's base URL (UserData::webServiceBaseUrl), and the
// product's web site, the demonstration videos and the blog, which the environment may override
// (QUORVANE_WEBSITE_URL, QUORVANE_DEMO_VIDEOS_URL, QUORVANE_BLOG_URL).
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

namespace webpages {
std::string productWebsiteUrl();
std::string mediaBrandWebsiteUrl();
std::string demoVideosUrl();
std::string blogUrl();
// The help page on bringing one's own music in (QUORVANE_IMPORT_HELP_URL overrides it).
std::string importHelpUrl();
std::string brandFacebookUrl();
// The base URL followed by "quorvane/Tutorial.html".
std::string tutorialUrl();
// The page title with every "Quorvane - " removed.
std::string trimmedTitle(std::string title);
// The HTML resource "<name>.htm" of the resources folder; nullopt when absent.
std::optional<std::string> htmlResource(const std::string& name);
}  // namespace webpages

// A screen whose view is one web view filling it.
class WebPageScreen : public platform::ViewController, public platform::WebViewDelegate {
public:
    explicit WebPageScreen(std::string nibName = "");
    ~WebPageScreen() override;
    platform::WebView* webView() const { return webView_.get(); }
    void loadView() override;

protected:
    std::shared_ptr<platform::WebView> webView_;
};

class WebViewController : public WebPageScreen {
public:
    WebViewController();
    std::string className() const override { return "WebViewController"; }
    void navigate(const std::string& url);
    void showMusicCredits();
    void webViewDidFinishLoad(platform::WebView& w) override;
};

class iPadWebViewController : public WebPageScreen {
public:
    iPadWebViewController();
    std::string className() const override { return "iPadWebViewController"; }
    const std::string& url() const { return url_; }
    void setUrl(const std::string& u) { url_ = u; }
    const std::string& newTitle() const { return newTitle_; }
    void setNewTitle(const std::string& t) { newTitle_ = t; }
    const std::string& htmlResourceName() const { return htmlResourceName_; }
    void setHtmlResourceName(const std::string& n) { htmlResourceName_ = n; }
    void loadUrl(const std::string& url);
    void showLoadingMessage(bool show);
    bool loadingMessageShown() const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }
    void webViewDidStartLoad(platform::WebView& w) override;
    void webViewDidFinishLoad(platform::WebView& w) override;
    void didFailLoadWithError(platform::WebView& w, const std::string& message) override;

private:
    std::string url_, newTitle_, htmlResourceName_;
};

class TutorialVC : public WebPageScreen {
public:
    TutorialVC();
    std::string className() const override { return "TutorialVC"; }
    void viewDidLoad() override;
};

class HarnwickInfo : public WebPageScreen {
public:
    HarnwickInfo();
    std::string className() const override { return "HarnwickInfo"; }
    void viewDidLoad() override;
};
