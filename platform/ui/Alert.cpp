/*
 * Builds modal alerts and action sheets out of plain views and tracks the ones on screen. Showing
 * one adds it to a file-level list, which owns it while it is up, then lays out a box of buttons
 * and registers the object as the window's touch interceptor. A button tap, a key or a program
 * call ends in that class's close(), which tells the delegate, removes the views and the
 * interceptor, drops the list entry and runs the handler last. The lists are unlocked, so
 * everything but AlertView::show() must run on the main thread.
 */
#include "platform/ui/Alert.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/MainThread.h"

namespace platform {

namespace {
std::vector<AlertViewPtr> gAlerts;    // visible, oldest first; main thread only
std::vector<ActionSheetPtr> gSheets;  // visible; main thread only

// The bold flag picks only the background colour, the darker one marking the emphasised button;
// the title font stays the same. fn is copied into the tap handler, so it must not own the box
// that will hold the button.
ButtonPtr makeBoxButton(const std::string& title, bool bold, std::function<void()> fn) {
    auto b = std::make_shared<Button>();
    b->setTitle(title);
    b->setTitleColor(Color::whiteColor());
    b->setBackgroundColor(bold ? Color(0.25, 0.3, 0.45, 1) : Color(0.35, 0.4, 0.55, 1));
    b->layer().setCornerRadius(6);
    b->addHandler([fn](Control*, Event*) { fn(); }, TouchUpInside);
    return b;
}
}  // namespace

AlertView::AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancelButtonTitle,
                     std::vector<std::string> others)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    // An empty cancel title means no cancel button: cancelIndex_ stays -1 and the others start at
    // 0. With "No" and {"Yes"}, "No" is 0 and "Yes" is 1.
    if (!cancelButtonTitle.empty()) {
        buttons_.push_back(cancelButtonTitle);
        cancelIndex_ = 0;
    }
    for (auto& o : others) buttons_.push_back(o);
}

AlertView::~AlertView() {
    // The window was given a bare pointer to this object, so it must be taken back before the
    // memory goes.
    if (window_) window_->removeTouchInterceptor(this);
}

std::string AlertView::buttonTitleAtIndex(int i) const {
    return i >= 0 && size_t(i) < buttons_.size() ? buttons_[size_t(i)] : std::string();
}

// Returns the new button's index. Buttons are laid out once, in showOnMain(), so one added later
// gets no view in a box already up.
int AlertView::addButtonWithTitle(const std::string& title) {
    buttons_.push_back(title);
    return int(buttons_.size()) - 1;
}

void AlertView::show() {
    // The alert must already be held by a shared_ptr. The strong reference keeps it alive until
    // the main thread runs the call, even if the caller lets go at once.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (RunLoop::isMainThread()) showOnMain();
    else performOnMainThread([self] { self->showOnMain(); }, false);
}

void AlertView::showOnMain() {
    QV_ASSERT_MAIN();
    if (visible_) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    visible_ = true;
    gAlerts.push_back(self);
    // Runs before anything is measured, so a delegate can still change the message or add buttons
    // here and see them laid out.
    if (delegate_) delegate_->willPresentAlertView(*this);
    window_ = Application::shared().keyWindow();
    // Without a key window the alert still counts as visible and can be answered through
    // pressButton(); it just has no box.
    if (window_) {
        Rect wb = window_->bounds();
        dim_ = std::make_shared<View>(wb);
        dim_->setBackgroundColor(Color(0, 0, 0, 0.45));
        const double w = 284, pad = 12, bh = 44;
        // A long title wraps onto more lines rather than losing its end.
        Font tf = Font::boldSystemFont(17);
        // Measured at the label's width, 284 - 2 * 12 = 260 points. Rounded up so that a fraction
        // of a point cannot cut the last line, and at least 24 unless there is no title.
        double th = title_.empty() ? 0 : std::max(24.0, std::ceil(text::measure(title_, tf, Size(w - 2 * pad, 0), LineBreakMode::WordWrap).height));
        auto titleL = std::make_shared<Label>(Rect(pad, pad, w - 2 * pad, th));
        titleL->setText(title_);
        titleL->setFont(tf);
        titleL->setNumberOfLines(0);
        titleL->setLineBreakMode(LineBreakMode::WordWrap);
        titleL->setTextColor(Color::whiteColor());
        titleL->setBackgroundColor(std::nullopt);
        titleL->setTextAlignment(TextAlignment::Center);
        Font mf = Font::systemFont(15);
        double mh = message_.empty() ? 0 : text::measure(message_, mf, Size(w - 2 * pad, 0), LineBreakMode::WordWrap).height;
        auto msgL = std::make_shared<Label>(Rect(pad, pad + th + 4, w - 2 * pad, mh));
        msgL->setText(message_);
        msgL->setFont(mf);
        msgL->setNumberOfLines(0);
        msgL->setLineBreakMode(LineBreakMode::WordWrap);
        msgL->setTextColor(Color::whiteColor());
        msgL->setBackgroundColor(std::nullopt);
        msgL->setTextAlignment(TextAlignment::Center);
        double y = pad + th + 4 + mh + pad;
        bool sideBySide = buttons_.size() == 2;
        // Two buttons share one row; any other count is stacked, 44 points each plus a gap of 6.
        // With a 24 point title and no message y is 52, so two buttons give 52 + 44 + 12 = 108 and
        // three give 52 + 150 + 12 = 214.
        double h = y + (sideBySide ? bh : bh * double(buttons_.size()) + 6 * double(buttons_.size())) + pad;
        box_ = std::make_shared<View>(Rect(wb.midX() - w / 2, wb.midY() - h / 2, w, h));
        box_->setBackgroundColor(Color(0.1, 0.15, 0.3, 0.95));
        box_->layer().setCornerRadius(10);
        box_->addSubview(titleL);
        box_->addSubview(msgL);
        // The alert owns the box and the box its buttons, so a strong reference in their handlers
        // would form a cycle and the alert would never be freed.
        std::weak_ptr<AlertView> weak = self;
        for (size_t i = 0; i < buttons_.size(); ++i) {
            auto b = makeBoxButton(buttons_[i], int(i) == defaultButtonIndex(), [weak, i] {
                if (auto a = weak.lock()) a->pressButton(int(i));
            });
            if (sideBySide) {
                // The cancel button sits on the left, as the original shows two buttons.
                double bw = (w - 3 * pad) / 2;
                // Each button is (284 - 36) / 2 = 124 wide: the first starts at 12, the second at
                // 148 and ends at 272, leaving the same margin on the right.
                b->setFrame(Rect(pad + double(i) * (bw + pad), y, bw, bh));
            } else {
                b->setFrame(Rect(pad, y + double(i) * (bh + 6), w - 2 * pad, bh));
            }
            box_->addSubview(b);
        }
        // The dimming view goes in first so that it lies beneath the box.
        window_->addSubview(dim_);
        window_->addSubview(box_);
        window_->addTouchInterceptor(this);
    }
    QV_LOG("screen: %s \"%s\"", className().c_str(), title_.c_str());
    if (delegate_) delegate_->didPresentAlertView(*this);
}

int AlertView::defaultButtonIndex() const {
    // Beside a cancel button, the one other answer ("Yes" of "No"/"Yes"): Return confirms, as
    // Escape cancels. Among several other answers none is chosen for the user: the cancel button.
    if (cancelIndex_ >= 0) return buttons_.size() == 2 ? 1 - cancelIndex_ : cancelIndex_;
    return buttons_.empty() ? -1 : 0;
}

int AlertView::escapeButtonIndex() const {
    if (cancelIndex_ >= 0) return cancelIndex_;
    return buttons_.size() == 1 ? 0 : -1;
}

void AlertView::pressButton(int index) { close(index, true); }

void AlertView::dismissWithClickedButtonIndex(int index, bool) { close(index, false); }

// Both ways of closing meet here; clicked only decides whether the delegate also hears of a click.
// A second call after the alert has gone does nothing. delegate_ is tested anew before each call,
// so a callback may clear it.
void AlertView::close(int index, bool clicked) {
    QV_ASSERT_MAIN();
    if (!visible_) return;
    // Erasing the list entry below may drop the last other reference; this one keeps the object
    // alive through the remaining callbacks.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (clicked && delegate_) delegate_->alertViewClickedButtonAtIndex(*this, index);
    if (delegate_) delegate_->alertViewWillDismissWithButtonIndex(*this, index);
    // Cleared, and the list entry removed, before the last callbacks, so a delegate or handler
    // that shows another alert there finds this one gone.
    visible_ = false;
    if (box_) box_->removeFromSuperview();
    if (dim_) dim_->removeFromSuperview();
    if (window_) window_->removeTouchInterceptor(this);
    window_ = nullptr;
    gAlerts.erase(std::remove(gAlerts.begin(), gAlerts.end(), self), gAlerts.end());
    QV_LOG("alert closed: \"%s\" button %d", title_.c_str(), index);
    if (delegate_) delegate_->alertViewDidDismissWithButtonIndex(*this, index);
    if (handler) handler(index);
}

// A copy, so a caller can close alerts while walking it.
std::vector<AlertViewPtr> AlertView::visibleAlerts() { return gAlerts; }
AlertViewPtr AlertView::topAlert() { return gAlerts.empty() ? nullptr : gAlerts.back(); }

bool AlertView::interceptTouchBegan(View* hit, Point) {
    if (!visible_) return false;
    // Only the newest alert takes touches.
    if (topAlert().get() != this) return true;
    // True swallows the touch. A touch that hit no view counts as outside the box.
    return !(hit && box_ && hit->isDescendantOfView(box_.get()));
}

// ---------------------------------------------------------------- ActionSheet

ActionSheet::ActionSheet(std::string title, ActionSheetDelegate* delegate, std::string cancel, std::string destructive,
                         std::vector<std::string> others)
    : title_(std::move(title)), delegate_(delegate) {
    // Each index is the list's size just before its title is added, so absent buttons leave no
    // holes. Destructive, two others and cancel give 0, 1 and 2, and 3; without the destructive
    // one, cancel becomes 2.
    if (!destructive.empty()) {
        destructiveIndex_ = int(buttons_.size());
        buttons_.push_back(destructive);
    }
    if (!others.empty()) firstOther_ = int(buttons_.size());
    for (auto& o : others) buttons_.push_back(o);
    if (!cancel.empty()) {
        cancelIndex_ = int(buttons_.size());
        buttons_.push_back(cancel);
    }
}

ActionSheet::~ActionSheet() {
    if (window_) window_->removeTouchInterceptor(this);
}

std::string ActionSheet::buttonTitleAtIndex(int i) const {
    return i >= 0 && size_t(i) < buttons_.size() ? buttons_[size_t(i)] : std::string();
}

// Only the position and width of boxFrame count; the height follows from the buttons. inPopover_
// must be set beforehand, as it decides the corners, the cancel button and the placing.
void ActionSheet::present(Window* w, const Rect& boxFrame) {
    QV_ASSERT_MAIN();
    if (visible_) return;
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    visible_ = true;
    gSheets.push_back(self);
    window_ = w;
    if (!w) return;
    box_ = std::make_shared<View>(boxFrame);
    box_->setBackgroundColor(Color(0.15, 0.15, 0.18, 0.95));
    box_->layer().setCornerRadius(inPopover_ ? 8 : 0);
    const double pad = 10, bh = 44;
    double y = pad;
    if (!title_.empty()) {
        auto t = std::make_shared<Label>(Rect(pad, y, boxFrame.width() - 2 * pad, 22));
        t->setText(title_);
        t->setTextColor(Color::lightGray());
        t->setBackgroundColor(std::nullopt);
        t->setTextAlignment(TextAlignment::Center);
        t->setFont(Font::systemFont(13));
        box_->addSubview(t);
        y += 28;
    }
    std::weak_ptr<ActionSheet> weak = self;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        // In a popover the cancel button is not shown: a tap outside stands for it.
        if (inPopover_ && int(i) == cancelIndex_) continue;
        // The handler carries the index into buttons_, not the position on screen, so skipping the
        // cancel button does not shift the numbers the delegate gets.
        auto b = makeBoxButton(buttons_[i], int(i) == cancelIndex_, [weak, i] {
            if (auto s = weak.lock()) s->pressButton(int(i));
        });
        if (int(i) == destructiveIndex_) b->setBackgroundColor(Color(0.75, 0.1, 0.1, 1));
        b->setFrame(Rect(pad, y, boxFrame.width() - 2 * pad, bh));
        box_->addSubview(b);
        y += bh + 6;
    }
    Rect f = box_->frame();
    // The height is known only now. Three buttons without a title leave y at 10 + 3 * 50 = 160, so
    // the box is 170 high and, in a 480 point window, starts at 310. A popover keeps the top it
    // was given.
    box_->setFrame(Rect(f.x(), inPopover_ ? f.y() : w->bounds().maxY() - (y + pad), f.width(), y + pad));
    w->addSubview(box_);
    w->addTouchInterceptor(this);
    QV_LOG("screen: %s \"%s\"", className().c_str(), title_.c_str());
}

void ActionSheet::showFromTabBar(TabBar* tabBar) {
    Window* w = tabBar && tabBar->window() ? tabBar->window() : Application::shared().keyWindow();
    inPopover_ = false;
    // The fallback size only fills in the arithmetic: without a window present() returns before it
    // draws.
    Rect wb = w ? w->bounds() : Rect(0, 0, 320, 480);
    present(w, Rect(0, 0, wb.width(), 0));
}

void ActionSheet::showInView(View* view) {
    Window* w = view && view->window() ? view->window() : Application::shared().keyWindow();
    inPopover_ = false;
    Rect wb = w ? w->bounds() : Rect(0, 0, 320, 480);
    present(w, Rect(0, 0, wb.width(), 0));
}

void ActionSheet::showFromRect(const Rect& rect, View* inView, bool animated) {
    Window* w = inView && inView->window() ? inView->window() : Application::shared().keyWindow();
    // Popovers exist only on the iPad; elsewhere the rectangle is ignored and the sheet rises from
    // the bottom edge.
    if (!Application::shared().isPad()) return showInView(inView);
    inPopover_ = true;
    Rect r = w && inView ? inView->convertRectToView(rect, w) : rect;
    // 136 is half the width of 272, so the box is centred under the rectangle with a gap of 13. A
    // rectangle spanning 400 to 440 puts it from 284 to 556.
    present(w, Rect(r.midX() - 136, r.maxY() + 13, 272, 0));
}

void ActionSheet::showFromBarButtonItem(BarButtonItem* item, bool animated) {
    View* v = item ? item->view() : nullptr;
    // showFromRect() expects the rectangle in the view's own coordinates, hence bounds and not
    // frame.
    if (v) showFromRect(v->bounds(), v, animated);
    else showInView(nullptr);
}

void ActionSheet::pressButton(int index) { close(index, true); }
void ActionSheet::dismissWithClickedButtonIndex(int index, bool) { close(index, false); }

void ActionSheet::close(int index, bool clicked) {
    QV_ASSERT_MAIN();
    if (!visible_) return;
    // Keeps the sheet alive once its list entry is erased, as the last delegate call and the
    // handler still use it.
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    if (clicked && delegate_) delegate_->actionSheetClickedButtonAtIndex(*this, index);
    if (delegate_) delegate_->actionSheetWillDismissWithButtonIndex(*this, index);
    visible_ = false;
    if (box_) box_->removeFromSuperview();
    if (window_) window_->removeTouchInterceptor(this);
    window_ = nullptr;
    gSheets.erase(std::remove(gSheets.begin(), gSheets.end(), self), gSheets.end());
    QV_LOG("action sheet closed: \"%s\" button %d", title_.c_str(), index);
    if (delegate_) delegate_->actionSheetDidDismissWithButtonIndex(*this, index);
    if (handler) handler(index);
}

std::vector<ActionSheetPtr> ActionSheet::visibleSheets() { return gSheets; }
ActionSheetPtr ActionSheet::topSheet() { return gSheets.empty() ? nullptr : gSheets.back(); }

void ActionSheet::cancel() {
    // As a tap outside a sheet in a popover: the cancel button, or -1 for a sheet without one.
    auto self = shared_from_this();
    // Passed as a click, so the delegate gets the clicked call too, with -1 when there is no
    // cancel button.
    close(cancelIndex_, true);
}

bool ActionSheet::interceptTouchBegan(View* hit, Point) {
    if (!visible_) return false;
    if (hit && box_ && hit->isDescendantOfView(box_.get())) return false;
    if (inPopover_) {
        auto self = shared_from_this();
        close(cancelIndex_, true);
    }
    // The outside touch is swallowed in both cases, so the tap that closes a popover does not also
    // press what lies behind it. A sheet at the bottom edge stays up.
    return true;
}

}  // namespace platform
