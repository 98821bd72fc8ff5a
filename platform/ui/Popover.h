// Popover: a controller's view shown over the screen next to a rectangle or a bar item, with an
// arrow. One touch rule decides what a tap outside does: a tap inside the popover, on one of its
// passthrough views, or on a toolbar or navigation bar of the presenting screen (the screen whose
// view holds the rectangle or bar item) reaches that view and the popover stays (the item's action
// may then dismiss or replace it); any other tap, on a control beneath or not, asks the delegate's
// shouldDismiss and, when allowed, dismisses the popover and tells didDismiss; that tap reaches
// nothing else.
// Placement: inside the window below the status bar, beside the anchor (an allowed direction with
// room first, else any direction with room), never over the anchor; a popover larger than every
// side's room takes the side that shows most of it and is cut to that room (never taller or wider
// than the window). The arrow fills the gap between the popover and the anchor, its tip on the
// anchor's edge facing the popover, in line with the anchor's middle as far as the popover's
// rounded corners allow.
// Dismissing from code calls no delegate method. Content appearance callbacks run on present and
// dismiss. The content size follows the content controller (a navigation content re-reads it on
// every push and pop) unless set explicitly.
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {

class PopoverController;

class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(PopoverController& p) { return true; }
    virtual void popoverControllerDidDismissPopover(PopoverController& p) {}
};

enum PopoverArrowDirection : unsigned { ArrowUp = 1, ArrowDown = 2, ArrowLeft = 4, ArrowRight = 8, ArrowAny = 15,
                                        ArrowUnknown = 0xFFFFFFFF };

class PopoverController : public Object, public TouchInterceptor {
public:
    explicit PopoverController(ViewControllerPtr content);
    ~PopoverController() override;
    std::string className() const override { return "UIPopoverController"; }

    const ViewControllerPtr& contentViewController() const { return content_; }
    void setContentViewController(ViewControllerPtr vc, bool animated = false);
    Size popoverContentSize() const;
    void setPopoverContentSize(Size s, bool animated = false);
    // Not retained.
    void setDelegate(PopoverControllerDelegate* d) { delegate_ = d; }
    PopoverControllerDelegate* delegate() const { return delegate_; }
    void setPassthroughViews(std::vector<std::weak_ptr<View>> views) { passthrough_ = std::move(views); }
    // The part of the window the popover may stand in, as margins from the window's edges (after
    // the status bar); the bottom keeps at least the usual few points. A screen whose popovers
    // must leave a row of its own controls uncovered sets them.
    EdgeInsets popoverLayoutMargins() const { return layoutMargins_; }
    void setPopoverLayoutMargins(EdgeInsets m);

    void presentFromRect(const Rect& rect, View* inView, unsigned arrows, bool animated);
    void presentFromBarButtonItem(BarButtonItem* item, unsigned arrows, bool animated);
    void dismissPopoverAnimated(bool animated);
    bool isPopoverVisible() const { return visible_; }
    unsigned popoverArrowDirection() const { return arrow_; }
    // The frame of the popover (content plus border) in window points.
    Rect popoverFrame() const;
    View* popoverView() const { return frameView_.get(); }
    // The arrow's box in window points (empty while hidden); its tip lies on the box's side that
    // faces the anchor.
    Rect arrowFrame() const;

    // Ends the popover as a tap outside it does: the delegate may keep it (answers false then),
    // else it goes and the delegate hears of it. Escape does this to the newest popover.
    bool dismissAsOutsideTap();
    // The newest visible popover; none when no popover is up. Main thread only.
    static std::shared_ptr<PopoverController> topPopover();

    // Called by the content when its size changes.
    void contentSizeChanged();
    bool interceptTouchBegan(View* hitView, Point windowPoint) override;

    static constexpr double kBorderPoints = 8;
    static constexpr double kArrowPoints = 13;

private:
    void place();
    void placeArrow(const Rect& popover);
    ViewControllerPtr content_;
    PopoverControllerDelegate* delegate_ = nullptr;
    std::vector<std::weak_ptr<View>> passthrough_;
    std::optional<Size> explicitSize_;
    EdgeInsets layoutMargins_;
    bool visible_ = false;
    unsigned arrow_ = ArrowUnknown;
    unsigned allowedArrows_ = ArrowAny;
    Rect anchorRect_;             // window points
    std::weak_ptr<View> screenView_;  // the presenting screen
    WindowRef window_;
    ViewPtr frameView_;
    ViewPtr arrowView_;
    std::shared_ptr<Object> keepAlive_;  // a visible popover lives until it is dismissed
};
using PopoverControllerPtr = std::shared_ptr<PopoverController>;

// A screen that shows at most one popover: whoever opens a popover over it (the screen itself or
// a link such as the remote headphones) takes it from here, and the one before is dismissed.
class PopoverHost {
public:
    virtual ~PopoverHost() = default;
    virtual PopoverControllerPtr getPopoverController(const ViewControllerPtr& content) = 0;
};

}  // namespace platform
