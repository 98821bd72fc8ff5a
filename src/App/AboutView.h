// The About screen (a table of link rows that open pages in the desktop's browser, by edition,
// and the bundled credits page, shown by the screen's owner) and the About tab's navigation
// controller on iPhone.
//
// Main thread only.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class WebViewController;

struct AboutRow {
    std::string _text;
    std::string _url;
    // The credits of the libraries the application ships: a page bundled with it, shown in the
    // application rather than in the browser.
    bool _credits = false;
    static AboutRow rowWithText(std::string text, std::string urlString) { return {std::move(text), std::move(urlString)}; }
    // The row's address, empty when it has none.
    const std::string& URL() const { return _url; }
};

// Told by the About screen's owner (the home menu) about pages to show in the application.
class AboutDelegate {
public:
    virtual ~AboutDelegate() = default;
    virtual void showMusicCredits() {}
    virtual void displayWebPage(const std::string& url) {}
};

class AboutView : public platform::ViewController,
                  public platform::TableViewDataSource,
                  public platform::TableViewDelegate {
public:
    AboutView();
    ~AboutView() override;
    std::string className() const override { return "AboutView"; }

    void setDelegate(AboutDelegate* d) { _delegate = d; }
    // Builds the rows from the running edition's Info.plist.
    void initCells();
    const std::vector<AboutRow>& cells() const { return _cells; }
    void browseUrl(const std::string& url);
    // Shows the bundled credits page through the screen's owner.
    void showMusicCredits();
    void browseUrlString(const std::string& url) { browseUrl(url); }
    void hideBackgroundImage();
    platform::TableView* table() const { return table_.get(); }

    void viewDidLoad() override;
    int numberOfRowsInSection(platform::TableView& t, int section) override { return int(_cells.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;

private:
    std::shared_ptr<platform::TableView> table_;
    std::shared_ptr<platform::Label> versionLabel_, descriptionLabel_;
    std::shared_ptr<platform::ImageView> logo_, background_;
    AboutDelegate* _delegate = nullptr;
    std::vector<AboutRow> _cells;
};

class AboutNavigationController : public platform::NavigationController {
public:
    AboutNavigationController();
    std::string className() const override { return "AboutNavigationController"; }
    std::shared_ptr<AboutView> aboutView() const { return aboutView_; }
    std::shared_ptr<WebViewController> webViewController() const { return webViewController_; }
    void prepareWebview();
    void showMusicCredits();
    void displayWabPage(const std::string& url);
    void viewDidLoad() override;
    void viewDidUnload() override;

private:
    std::shared_ptr<AboutView> aboutView_;
    std::shared_ptr<WebViewController> webViewController_;
};
