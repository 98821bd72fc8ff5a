// LibraryViewController: the bordered navigation controller of the library browser on the left of
// the iPad Auto DJ screen. It keeps its content flush with its top edge (a bar placed below the
// status bar moves up, and the shown screen with it) and, because it is not an ordinary container,
// tells the import screen that it appeared (the import screen starts its work there).
//
// Main thread only.
#pragma once

#include <memory>

#include "App/LibView.h"
#include "platform/ui/ViewController.h"

class LibraryViewController : public platform::NavigationController, public platform::NavigationControllerDelegate {
public:
    explicit LibraryViewController(const platform::ViewControllerPtr& root);
    ~LibraryViewController() override;
    std::string className() const override { return "LibraryViewController"; }
    static std::shared_ptr<LibraryViewController> initWithRootViewController(const platform::ViewControllerPtr& root);

    LibView* libView() const { return _libView; }

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return false; }
    void willShowViewController(platform::NavigationController& nav, platform::ViewController& vc, bool animated) override;
    void didShowViewController(platform::NavigationController& nav, platform::ViewController& vc, bool animated) override;

private:
    LibView* _libView = nullptr;  // not retained: the root
};
