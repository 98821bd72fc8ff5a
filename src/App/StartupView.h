// StartupView: the iPhone home menu, a table of feature cells (welcome, download music, get the
// effects pack, share music, start a party, tutorial, other applications, web site, about) that
// depends on the edition, the library and the network. The cells come from its layout file; the
// list is rebuilt on view load, when a track is added or deleted and when an effects-pack
// download ends.
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "App/AboutView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class TutorialVC;
class HarnwickInfo;
class WebViewController;

class WelcomeStartupCell : public platform::TableViewCell {
public:
    WelcomeStartupCell();
    std::string className() const override { return "WelcomeStartupCell"; }
    void updateCopy();
    platform::Label* header() const { return _lblWelcomeHeader.get(); }
    platform::Label* text() const { return _lblWelcomeText.get(); }

private:
    std::shared_ptr<platform::Label> _lblWelcomeHeader, _lblWelcomeText;
};

class StartupView : public platform::ViewController,
                    public platform::TableViewDataSource,
                    public platform::TableViewDelegate,
                    public AboutDelegate {
public:
    StartupView();
    ~StartupView() override;
    std::string className() const override { return "StartupView"; }

    void initCells();
    void initReloadAndReturnToRoot(bool returnToRoot);
    const std::vector<platform::TableViewCellPtr>& cells() const { return arrCells; }
    platform::TableView* tableView() const { return tableView_.get(); }
    // The cell named like its outlet ("welcomeCell", "aboutCell", ...), null when unknown.
    platform::TableViewCellPtr cellNamed(const std::string& outlet) const;
    std::string outletOfCell(const platform::TableViewCell* cell) const;

    void performCellAction(const platform::TableViewCellPtr& cell);
    void performCellAccessoryAction(const platform::TableViewCellPtr& cell);
    void onDownloadTracksButtonTouched();
    void onGetEffectsPackButtonTouched();
    void downloadEffects();
    void onShareMusicTapped();
    void onStartWiFiPartyTapped();
    void tutorialTouched();
    void showOtherSoftwareInfo();
    void showAbout();
    void closeButtonTouched();
    void showMusicCredits() override;
    void displayWebPage(const std::string& url) override;
    void prepareWebview();

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    int numberOfRowsInSection(platform::TableView& t, int section) override { return int(arrCells.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    double heightForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    void accessoryButtonTappedForRowWithIndexPath(platform::TableView& t, platform::IndexPath ip) override;

private:
    void startObserving();
    void push(const platform::ViewControllerPtr& vc);
    void offlineAlert(const std::string& message);

    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<WelcomeStartupCell> welcomeCell;
    platform::TableViewCellPtr aboutCell, otherSoftwareCell, getEffectsPackCell, downloadMusicCell, startWiFiPartyCell,
        tutorialCell, websiteLink, shareMusicCell;
    std::shared_ptr<platform::Label> productNameLabel;
    std::vector<platform::TableViewCellPtr> arrCells;
    std::shared_ptr<HarnwickInfo> harnwickInfo;
    std::shared_ptr<AboutView> aboutViewController;
    std::shared_ptr<WebViewController> webViewController;
    std::shared_ptr<TutorialVC> tutorialVC;
    platform::ViewControllerPtr effectsPackDownloader, startPartyNavController, sendNavController;
};
