// View controllers: a screen's controller, the navigation and tab bar containers, and modal
// presentation.
//
// The view is made on first use: from the layout named by nibName() with the controller as owner
// (the layout connects the owner outlet "view"), else a plain view of the application frame; then
// viewDidLoad runs. A memory warning releases the view of a controller that is not on screen
// (viewDidUnload runs); the next use of view() builds it again.
//
// Appearance: will/did appear and will/did disappear are called exactly once per transition, in
// that order, by whoever shows or hides the view (window root, containers, modal presentation,
// popovers). Transitions are instant, whatever the animated flags say; the order of callbacks is
// what an animated transition would give. Each controller that has appeared logs
// "screen: <className>" (info) just before its viewDidAppear.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"

namespace platform {

class ViewController;
class NavigationController;
class TabBarController;
class PopoverController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, CurrentContext };
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };

class ViewController : public Responder {
public:
    explicit ViewController(std::string nibName = "");
    ~ViewController() override;
    std::string className() const override { return "UIViewController"; }
    ViewControllerPtr self() { return std::static_pointer_cast<ViewController>(shared_from_this()); }

    const std::string& nibName() const { return nibName_; }
    void setNibName(std::string n) { nibName_ = std::move(n); }
    // The view, made when needed (see the file comment).
    ViewPtr view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(ViewPtr v);
    // Makes the view: the default loads the layout or a plain view. Overrides call setView.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void didReceiveMemoryWarning();
    // The error of the last layout load, empty when it went well.
    const std::string& layoutError() const { return layoutError_; }

    // Appearance transitions; containers and presenters call them.
    void beginAppearanceTransition(bool appearing, bool animated = false);
    void endAppearanceTransition();
    bool isAppeared() const { return appearance_ == Appearance::Appeared; }
    bool isAppearingOrAppeared() const { return appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing; }

    // Title and items.
    const std::string& title() const { return title_; }
    virtual void setTitle(const std::string& t);
    NavigationItem& navigationItem();
    NavigationItemPtr navigationItemPtr();
    TabBarItem& tabBarItem();
    TabBarItemPtr tabBarItemPtr();
    void setTabBarItem(TabBarItemPtr item);
    const std::vector<BarButtonItemPtr>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<BarButtonItemPtr> items, bool animated = false);
    bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
    void setHidesBottomBarWhenPushed(bool h) { hidesBottomBar_ = h; }
    // The standard edit button: toggles setEditing; titled "Edit" or "Done".
    BarButtonItemPtr editButtonItem();
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);

    // Popover content size (points).
    virtual Size contentSizeForViewInPopover() const { return contentSize_; }
    void setContentSizeForViewInPopover(Size s);

    // Orientation.
    virtual bool shouldAutorotateToInterfaceOrientation(int orientation) const;
    virtual void willRotateToInterfaceOrientation(int orientation, double durationSec) {}
    virtual void willAnimateRotationToInterfaceOrientation(int orientation, double durationSec) {}
    virtual void didRotateFromInterfaceOrientation(int fromOrientation) {}
    int interfaceOrientation() const;
    // Tells this controller and its children about a turn of the interface.
    void rotate(int from, int to);
    // The controller whose screen is in front: followed down from this one through what it
    // presents over its whole screen and through the shown child of a navigation or tab bar
    // controller; this one when there is nothing to follow.
    ViewController* frontViewController();

    // Relations.
    ViewController* parentViewController() const { return parent_; }
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;
    PopoverController* containingPopover() const;
    void setContainingPopover(PopoverController* p) { popover_ = p; }
    const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
    void addChildViewController(const ViewControllerPtr& child);
    void removeFromParentViewController();

    // Modal presentation.
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle s) { transitionStyle_ = s; }
    void presentModalViewController(const ViewControllerPtr& vc, bool animated);
    void presentViewController(const ViewControllerPtr& vc, bool animated, std::function<void()> completion = nullptr);
    // Dismisses what this controller presents, or when it presents nothing, itself from its
    // presenter.
    void dismissModalViewControllerAnimated(bool animated);
    void dismissViewController(bool animated, std::function<void()> completion = nullptr);
    ViewController* modalViewController() const { return presented_.get(); }
    ViewController* presentedViewController() const { return presented_.get(); }
    ViewController* presentingViewController() const { return presenting_; }

    Responder* nextResponder() const override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

protected:
    // Containers pass appearance to the children they show.
    virtual void forwardAppearance(bool appearing, bool begin, bool animated) {}
    // The children that are on screen now (rotation reaches them).
    virtual std::vector<ViewController*> shownChildren() const;
    virtual void contentSizeChanged();
    friend class NavigationController;
    friend class TabBarController;
    friend class PopoverController;
    ViewController* parent_ = nullptr;

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    std::string nibName_;
    std::string layoutError_;
    ViewPtr view_;
    std::string title_;
    NavigationItemPtr navigationItem_;
    TabBarItemPtr tabBarItem_;
    std::vector<BarButtonItemPtr> toolbarItems_;
    BarButtonItemPtr editButton_;
    bool editing_ = false;
    bool hidesBottomBar_ = false;
    Size contentSize_{320, 1100};
    Appearance appearance_ = Appearance::Disappeared;
    bool lastAnimated_ = false;
    std::vector<ViewControllerPtr> children_;
    PopoverController* popover_ = nullptr;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    ViewControllerPtr presented_;
    ViewController* presenting_ = nullptr;
    ViewPtr dimmingView_;
};

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& nav, ViewController& vc, bool animated) {}
    virtual void didShowViewController(NavigationController& nav, ViewController& vc, bool animated) {}
};

class NavigationController : public ViewController {
public:
    NavigationController();
    explicit NavigationController(const ViewControllerPtr& root);
    ~NavigationController() override;
    std::string className() const override { return "UINavigationController"; }

    const std::vector<ViewControllerPtr>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated = false);
    void pushViewController(const ViewControllerPtr& vc, bool animated);
    ViewControllerPtr popViewControllerAnimated(bool animated);
    std::vector<ViewControllerPtr> popToRootViewControllerAnimated(bool animated);
    std::vector<ViewControllerPtr> popToViewController(const ViewController* vc, bool animated);
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    ViewController* visibleViewController() const;

    NavigationBar& navigationBar();
    Toolbar& toolbar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);
    // Not retained.
    void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }
    NavigationControllerDelegate* delegate() const { return delegate_; }

    Size contentSizeForViewInPopover() const override;
    void loadView() override;
    bool shouldAutorotateToInterfaceOrientation(int o) const override;
    // Where the top controller's view goes.
    Rect contentFrame() const;
    void layoutContent();

protected:
    void forwardAppearance(bool appearing, bool begin, bool animated) override;
    std::vector<ViewController*> shownChildren() const override;

private:
    void transition(ViewController* from, const ViewControllerPtr& to, bool animated);
    void adopt(const ViewControllerPtr& vc);
    void release(const ViewControllerPtr& vc);
    void updateBars();
    std::vector<ViewControllerPtr> stack_;
    NavigationBarPtr bar_;
    std::shared_ptr<Toolbar> toolbar_;
    bool barHidden_ = false, toolbarHidden_ = true;
    NavigationControllerDelegate* delegate_ = nullptr;
};
using NavigationControllerPtr = std::shared_ptr<NavigationController>;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool shouldSelectViewController(TabBarController& tabs, ViewController& vc) { return true; }
    virtual void didSelectViewController(TabBarController& tabs, ViewController& vc) {}
};

class TabBarController : public ViewController {
public:
    TabBarController();
    ~TabBarController() override;
    std::string className() const override { return "UITabBarController"; }

    const std::vector<ViewControllerPtr>& viewControllers() const { return tabs_; }
    void setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated = false);
    size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(size_t i);
    ViewController* selectedViewController() const;
    void setSelectedViewController(ViewController* vc);
    TabBar& tabBar();
    bool isTabBarHidden() const { return tabBarHidden_; }
    void setTabBarHidden(bool h);
    // Not retained.
    void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }
    TabBarControllerDelegate* delegate() const { return delegate_; }
    // Re-reads whether the selected navigation's top controller hides the bottom bar.
    void updateBottomBar();

    void loadView() override;
    bool shouldAutorotateToInterfaceOrientation(int o) const override;

protected:
    void forwardAppearance(bool appearing, bool begin, bool animated) override;
    std::vector<ViewController*> shownChildren() const override;

private:
    void show(size_t index);
    void userSelected(int index);
    void layoutTabs();
    std::vector<ViewControllerPtr> tabs_;
    size_t selected_ = 0;
    TabBarPtr tabBar_;
    bool tabBarHidden_ = false;
    TabBarControllerDelegate* delegate_ = nullptr;
    ViewController* shown_ = nullptr;
};
using TabBarControllerPtr = std::shared_ptr<TabBarController>;

}  // namespace platform
