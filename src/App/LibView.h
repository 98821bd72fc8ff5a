// LibView: the root of the library browser on the left of the iPad Auto DJ screen: "All Songs",
// "Artists", "Downloads" and "iPod Tracks" rows, and a "Full View" button that opens the
// full-screen media library. The screens it pushes are made once and reused.
//
// Main thread only.
#pragma once

#include <memory>

#include "App/iPodImporterViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class ArtistsView;
class PlaylistViewController2;

class LibView : public platform::ViewController,
                public iPodImporterDelegate,
                private platform::TableViewDataSource,
                private platform::TableViewDelegate {
public:
    LibView();
    ~LibView() override;
    std::string className() const override { return "LibView"; }

    void pushViewController(const platform::ViewControllerPtr& vc, bool animated);
    const iPodImporterViewControllerPtr& iPodImporterVC() const { return iPodImporterVC_; }
    const std::shared_ptr<ArtistsView>& artistsView() const { return artistsView_; }
    const std::shared_ptr<PlaylistViewController2>& allSongsPlaylistViewController() const { return allSongs_; }
    platform::TableView* table() const { return table_.get(); }

    void showFullView();
    void pushDownloadsController();
    void pushiPodImportController();
    void setupFullViewButtonItem();
    // A tap on a row.
    void selectRow(int row);

    bool iPodImporter(iPodImporterViewController& importer, int closedWithReason) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return false; }

private:
    int numberOfRowsInSection(platform::TableView&, int) override { return 4; }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    void didSelectRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override { selectRow(ip.row); }

    std::shared_ptr<ArtistsView> artistsView_;
    iPodImporterViewControllerPtr iPodImporterVC_;
    std::shared_ptr<PlaylistViewController2> allSongs_;
    std::shared_ptr<platform::TableView> table_;
};
