// Alerts and action sheets.
//
// AlertView: a title, a message and buttons; the cancel button, when given, has index 0 and the
// other buttons follow in order. show() may be called from any thread: the alert appears on the
// main thread. Pressing a button calls, in order, the delegate's clickedButtonAtIndex,
// willDismissWithButtonIndex and didDismissWithButtonIndex (and the handler, when set, after
// them). While an alert is up, touches outside it reach nothing, and so do the keys: Return presses
// the newest alert's default button (its one answer that is not cancel) and Escape its cancel
// button (Application routes them here), typed text and Backspace are dropped. While an action
// sheet is up Escape cancels it and other keys are dropped. Tests find the visible alerts with
// AlertView::visibleAlerts() and press buttons with pressButton().
//
// ActionSheet: the destructive button first, then the other buttons, then the cancel button. A tap
// outside a sheet shown in a popover (iPad) counts as the cancel button (or index -1 without one).
//
// Both log "screen: <className> \"<title>\"" (info) when they come up in a window, as view
// controllers log theirs.
//
// The delegates are not retained. Main thread only, except AlertView::show().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/Window.h"

namespace platform {

class AlertView;
class ActionSheet;
class TabBar;
class PopoverController;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView& alert, int index) {}
    virtual void alertViewWillDismissWithButtonIndex(AlertView& alert, int index) {}
    virtual void alertViewDidDismissWithButtonIndex(AlertView& alert, int index) {}
    virtual void willPresentAlertView(AlertView& alert) {}
    virtual void didPresentAlertView(AlertView& alert) {}
};

class AlertView : public Object, public TouchInterceptor {
public:
    AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancelButtonTitle,
              std::vector<std::string> otherButtonTitles = {});
    ~AlertView() override;
    std::string className() const override { return "UIAlertView"; }

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    void setMessage(const std::string& m) { message_ = m; }
    int numberOfButtons() const { return int(buttons_.size()); }
    std::string buttonTitleAtIndex(int i) const;
    int addButtonWithTitle(const std::string& title);
    int cancelButtonIndex() const { return cancelIndex_; }
    // The button Return presses, drawn as the emphasised one: beside the cancel button, the one
    // other button ("Yes" of "No"/"Yes"); the cancel button when it is alone or there are several
    // others; without a cancel button the first; -1 for an alert without buttons.
    int defaultButtonIndex() const;
    // The button Escape presses: the cancel button, else the only button; -1 when there is no
    // such button (Escape then leaves the alert up).
    int escapeButtonIndex() const;
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    void setDelegate(AlertViewDelegate* d) { delegate_ = d; }
    AlertViewDelegate* delegate() const { return delegate_; }
    // Called after the delegate with the pressed index.
    std::function<void(int index)> handler;

    // Any thread: shows the alert on the main thread.
    void show();
    bool isVisible() const { return visible_; }
    // Presses a button: the delegate calls of the file comment, then the alert goes.
    void pressButton(int index);
    void dismissWithClickedButtonIndex(int index, bool animated);

    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    static std::shared_ptr<AlertView> topAlert();
    bool interceptTouchBegan(View* hitView, Point windowPoint) override;
    View* alertView() const { return box_.get(); }

private:
    void showOnMain();
    void close(int index, bool clicked);
    std::string title_, message_;
    AlertViewDelegate* delegate_;
    std::vector<std::string> buttons_;
    int cancelIndex_ = -1;
    int tag_ = 0;
    bool visible_ = false;
    WindowRef window_;
    ViewPtr dim_, box_;
};
using AlertViewPtr = std::shared_ptr<AlertView>;

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {}
    virtual void actionSheetWillDismissWithButtonIndex(ActionSheet& sheet, int index) {}
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet& sheet, int index) {}
    virtual void actionSheetCancel(ActionSheet& sheet) {}
};

class ActionSheet : public Object, public TouchInterceptor {
public:
    ActionSheet(std::string title, ActionSheetDelegate* delegate, std::string cancelButtonTitle,
                std::string destructiveButtonTitle, std::vector<std::string> otherButtonTitles = {});
    ~ActionSheet() override;
    std::string className() const override { return "UIActionSheet"; }

    const std::string& title() const { return title_; }
    int numberOfButtons() const { return int(buttons_.size()); }
    std::string buttonTitleAtIndex(int i) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    int destructiveButtonIndex() const { return destructiveIndex_; }
    int firstOtherButtonIndex() const { return firstOther_; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    void setDelegate(ActionSheetDelegate* d) { delegate_ = d; }
    std::function<void(int index)> handler;

    void showFromTabBar(TabBar* tabBar);
    void showInView(View* view);
    void showFromRect(const Rect& rect, View* inView, bool animated);
    void showFromBarButtonItem(class BarButtonItem* item, bool animated);
    bool isVisible() const { return visible_; }
    void pressButton(int index);
    void dismissWithClickedButtonIndex(int index, bool animated);

    static std::vector<std::shared_ptr<ActionSheet>> visibleSheets();
    // The newest visible sheet; none when no sheet is up.
    static std::shared_ptr<ActionSheet> topSheet();
    // Escape: the cancel button pressed (index -1 for a sheet without one); the sheet goes.
    void cancel();
    bool interceptTouchBegan(View* hitView, Point windowPoint) override;
    View* sheetView() const { return box_.get(); }

private:
    void present(Window* w, const Rect& box);
    void close(int index, bool clicked);
    std::string title_;
    ActionSheetDelegate* delegate_;
    std::vector<std::string> buttons_;
    int cancelIndex_ = -1, destructiveIndex_ = -1, firstOther_ = -1;
    int tag_ = 0;
    bool visible_ = false;
    bool inPopover_ = false;
    WindowRef window_;
    ViewPtr box_;
};
using ActionSheetPtr = std::shared_ptr<ActionSheet>;

}  // namespace platform
