#include "App/LibraryViewController.h"

using namespace platform;

LibraryViewController::LibraryViewController(const ViewControllerPtr& root) : NavigationController(root) {
    _libView = dynamic_cast<LibView*>(root.get());
}

LibraryViewController::~LibraryViewController() { setDelegate(nullptr); }

std::shared_ptr<LibraryViewController> LibraryViewController::initWithRootViewController(const ViewControllerPtr& root) {
    return std::make_shared<LibraryViewController>(root);
}

void LibraryViewController::viewDidLoad() {
    setDelegate(this);
    view()->layer().setBorderWidth(1);
    view()->layer().setBorderColor(Color::black());
    navigationBar().setBarStyle(Toolbar::BarStyle::Black);
}

void LibraryViewController::willShowViewController(NavigationController&, ViewController& vc, bool) {
    // Flush with the top edge: a bar placed below the status bar moves up, the screen with it.
    Rect bar = navigationBar().frame();
    double d = bar.origin.y;
    if (d == 0) return;
    bar.origin.y = 0;
    navigationBar().setFrame(bar);
    Rect f = vc.view()->frame();
    f.origin.y -= d;
    f.size.height += d;
    vc.view()->setFrame(f);
}

void LibraryViewController::didShowViewController(NavigationController&, ViewController& vc, bool animated) {
    // The import screen starts its work when it appears; this container tells it so when the
    // view tree it sits in did not.
    if (_libView && _libView->iPodImporterVC() && &vc == _libView->iPodImporterVC().get() && !vc.isAppeared())
        vc.viewDidAppear(animated);
    view()->layoutIfNeeded();
}
