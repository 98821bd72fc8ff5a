/*
 * Drives the life of screens: it makes a controller's view on first use, passes appearance and
 * rotation calls down the tree, and shows controllers modally, on a navigation stack or under
 * tabs. Changes of screen follow one path: begin calls, views swapped, then end calls. A container
 * sends its own begin and end on to its shown child through forwardAppearance. Parent, presenter
 * and view-to-controller links are raw pointers, cleared by whoever set them or by the
 * destructors, while children, stacks, tabs and presented controllers are held by shared pointers.
 * The containers keep their controllers in stack_ or tabs_, not in children_.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContainerView.h"
#include "platform/ui/Layout.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Window.h"

namespace platform {

ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) {
    // Lets a layout hand over its root view by connecting it to "view". An object that is not a
    // View is refused, while a null one is accepted and clears the view.
    addOutletSetter("view", [this](const ObjectPtr& o) {
        auto v = std::dynamic_pointer_cast<View>(o);
        if (o && !v) return false;
        setView(v);
        return true;
    });
    // The application gets a raw pointer, so the destructor must take it out again.
    Application::shared().registerController(this);
}

// Views, children and presented controllers can be held elsewhere and live on, so their pointers
// back to this object are cleared. Each is tested first, because it may belong to another
// controller by now.
ViewController::~ViewController() {
    Application::shared().unregisterController(this);
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    for (auto& c : children_)
        if (c->parent_ == this) c->parent_ = nullptr;
    if (presented_ && presented_->presenting_ == this) presented_->presenting_ = nullptr;
}

// Loads on demand, and calls viewDidLoad once per load, with view_ already set so that the hook
// may call view() itself. A loadView that calls view() before setView would start itself again
// without end. Callers that must not cause a load test isViewLoaded() first.
ViewPtr ViewController::view() {
    QV_ASSERT_MAIN();
    if (!view_) {
        loadView();
        // A loadView that left no view, such as one whose layout failed, still gives callers a
        // plain view the size of the application frame, so view() does not return null here.
        if (!view_) setView(std::make_shared<View>(Application::shared().applicationFrame()));
        viewDidLoad();
    }
    return view_;
}

// Keeps the two links in step: the old view forgets this controller and the new one learns it.
// Null drops the view, and the next view() then loads again.
void ViewController::setView(ViewPtr v) {
    if (view_ == v) return;
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    view_ = std::move(v);
    if (view_) view_->controller_ = this;
}

// Without a nib name it makes an empty view that grows with its superview. With one, the layout is
// loaded with this controller as its owner, so the "view" outlet setter from the constructor may
// already have filled view_ when load returns. A failure is logged and kept in layoutError_.
void ViewController::loadView() {
    if (nibName_.empty()) {
        auto v = std::make_shared<View>(Application::shared().applicationFrame());
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        setView(v);
        return;
    }
    LayoutResult r = layout::load(nibName_, shared_from_this());
    layoutError_ = r.ok ? "" : r.error;
    if (!r.ok) QV_ERROR("%s: %s", className().c_str(), r.error.c_str());
    // A layout without a "view" outlet gives its first top-level view.
    if (!view_ && r.ok) setView(r.first<View>());
}

void ViewController::didReceiveMemoryWarning() {
    // Only a view that nobody sees is released; it is made again on the next use.
    if (view_ && !view_->window() && !view_->superview() && appearance_ == Appearance::Disappeared) {
        setView(nullptr);
        // Runs with view_ already null, so a call of view() from this hook would load a new view
        // at once.
        viewDidUnload();
    }
}

// First half of an appearance change. Asking for the state already reached or under way does
// nothing, so containers may call it twice. The opposite direction is let through in the middle of
// a change: a controller that is Appearing can turn to Disappearing, which happens when it pushes
// another from its viewWillAppear.
void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    lastAnimated_ = animated;
    if (appearing) {
        if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
        // The state is set before the hooks run, so a nested call for the same direction returns
        // early instead of calling viewWillAppear twice.
        appearance_ = Appearance::Appearing;
        // Loads the view so that viewDidLoad has run before viewWillAppear.
        view();
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
        appearance_ = Appearance::Disappearing;
        viewWillDisappear(animated);
    }
    forwardAppearance(appearing, true, animated);
}

// Second half: settles whichever change is under way and does nothing in a settled state. That
// matters for nested changes: when a screen pushes another from its viewWillAppear, the inner
// transition has already taken it to Disappeared, and the outer end call must not report it as
// appeared.
void ViewController::endAppearanceTransition() {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        // One line per screen that comes up: what a bug report needs to retrace the user's way
        // through the screens, and what a test driving the window waits for before its next tap.
        QV_LOG("screen: %s", className().c_str());
        viewDidAppear(lastAnimated_);
        forwardAppearance(true, false, lastAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(lastAnimated_);
        forwardAppearance(false, false, lastAnimated_);
    }
}

// Makes the navigation item if there is none yet, but only updates an existing tab item. A tab
// item made later takes title_ when it is created.
void ViewController::setTitle(const std::string& t) {
    title_ = t;
    navigationItem().setTitle(t);
    if (tabBarItem_) tabBarItem_->setTitle(t);
}

NavigationItem& ViewController::navigationItem() { return *navigationItemPtr(); }
NavigationItemPtr ViewController::navigationItemPtr() {
    if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
    return navigationItem_;
}
TabBarItem& ViewController::tabBarItem() { return *tabBarItemPtr(); }
TabBarItemPtr ViewController::tabBarItemPtr() {
    if (!tabBarItem_) tabBarItem_ = std::make_shared<TabBarItem>(title_, nullptr, 0);
    return tabBarItem_;
}
void ViewController::setTabBarItem(TabBarItemPtr item) {
    tabBarItem_ = std::move(item);
    // Handing the tab controller its own list again makes it rebuild the bar from each tab's item,
    // this new one included. The selected tab stays selected.
    if (auto t = tabBarController()) {
        auto vcs = t->viewControllers();
        t->setViewControllers(vcs);
    }
}

void ViewController::setToolbarItems(std::vector<BarButtonItemPtr> items, bool animated) {
    toolbarItems_ = std::move(items);
    // Only the top controller's items are on show. For one lower in the stack they are just kept,
    // and updateBars puts them up when it becomes the top.
    if (auto nav = navigationController(); nav && nav->topViewController() == this) nav->toolbar().setItems(toolbarItems_);
}

BarButtonItemPtr ViewController::editButtonItem() {
    if (!editButton_) {
        editButton_ = BarButtonItem::withTitle(editing_ ? "Done" : "Edit", editing_ ? BarButtonItem::Style::Done : BarButtonItem::Style::Bordered);
        // The item may outlive the controller (a bar holds it).
        std::weak_ptr<Object> weak = weak_from_this();
        editButton_->setHandler([weak](BarButtonItem*) {
            if (auto s = weak.lock()) {
                auto* vc = static_cast<ViewController*>(s.get());
                vc->setEditing(!vc->isEditing(), true);
            }
        });
    }
    return editButton_;
}

// Keeps the edit button in step with the state, whether the change came from the button or from
// code. The button is made lazily, and editButtonItem gives a new one the title and style of the
// current state.
void ViewController::setEditing(bool editing, bool animated) {
    editing_ = editing;
    if (editButton_) {
        editButton_->setTitle(editing ? "Done" : "Edit");
        editButton_->setStyle(editing ? BarButtonItem::Style::Done : BarButtonItem::Style::Bordered);
    }
}

void ViewController::setContentSizeForViewInPopover(Size s) {
    contentSize_ = s;
    contentSizeChanged();
}

// Climbs the parents to the nearest controller that a popover holds directly and tells that
// popover. So a screen deep in a navigation stack can make the popover around it measure again.
void ViewController::contentSizeChanged() {
    if (popover_) popover_->contentSizeChanged();
    else if (parent_) parent_->contentSizeChanged();
}

bool ViewController::shouldAutorotateToInterfaceOrientation(int o) const { return o == orientation::Portrait; }

int ViewController::interfaceOrientation() const { return Application::shared().statusBarOrientation(); }

// Each shown child and the presented controller go through their whole sequence between this
// controller's will and did calls, so a parent's didRotate comes after those of its children.
void ViewController::rotate(int from, int to) {
    willRotateToInterfaceOrientation(to, 0.3);
    willAnimateRotationToInterfaceOrientation(to, 0.3);
    for (auto* c : shownChildren()) c->rotate(from, to);
    if (presented_) presented_->rotate(from, to);
    didRotateFromInterfaceOrientation(from);
}

// Finds the controller the user is facing, going first through covering modal screens and then
// into the shown child of navigation and tab controllers. On a phone every modal style covers. On
// a pad a form or page sheet does not, so the search stays with the presenter. Example: tabs
// showing a stack [A, B] with nothing presented give B.
ViewController* ViewController::frontViewController() {
    if (presented_) {
        ModalPresentationStyle style = presented_->presentationStyle_;
        bool covers = !Application::shared().isPad() || style == ModalPresentationStyle::FullScreen ||
                      style == ModalPresentationStyle::CurrentContext;
        if (covers) return presented_->frontViewController();
    }
    if (dynamic_cast<NavigationController*>(this) || dynamic_cast<TabBarController*>(this)) {
        std::vector<ViewController*> shown = shownChildren();
        if (!shown.empty() && shown.front()) return shown.front()->frontViewController();
    }
    return this;
}

std::vector<ViewController*> ViewController::shownChildren() const {
    std::vector<ViewController*> out;
    for (auto& c : children_) out.push_back(c.get());
    return out;
}

std::vector<ViewController*> NavigationController::shownChildren() const {
    if (auto top = topViewController()) return {top};
    return {};
}

std::vector<ViewController*> TabBarController::shownChildren() const {
    if (shown_) return {shown_};
    return {};
}

// The search starts at the parent, so a navigation controller does not find itself, only one
// further out. containingPopover below starts at the controller itself, since a popover may hold
// it directly.
NavigationController* ViewController::navigationController() const {
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto n = dynamic_cast<NavigationController*>(p)) return n;
    return nullptr;
}
TabBarController* ViewController::tabBarController() const {
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto t = dynamic_cast<TabBarController*>(p)) return t;
    return nullptr;
}
PopoverController* ViewController::containingPopover() const {
    for (const ViewController* p = this; p; p = p->parent_)
        if (p->popover_) return p->popover_;
    return nullptr;
}

// Takes the child from its former parent first, so that it has one parent at a time. Null, or a
// child already here, changes nothing.
void ViewController::addChildViewController(const ViewControllerPtr& child) {
    if (!child || child->parent_ == this) return;
    child->removeFromParentViewController();
    child->parent_ = this;
    children_.push_back(child);
}

void ViewController::removeFromParentViewController() {
    ViewController* p = parent_;
    if (!p) return;
    parent_ = nullptr;
    auto it = std::find_if(p->children_.begin(), p->children_.end(), [&](auto& c) { return c.get() == this; });
    if (it != p->children_.end()) {
        // The parent's list may hold the last reference, so this one keeps the object alive until
        // the erase has finished.
        ViewControllerPtr keep = *it;
        p->children_.erase(it);
    }
}

// ---- modal presentation

void ViewController::presentModalViewController(const ViewControllerPtr& vc, bool animated) {
    presentViewController(vc, animated, nullptr);
}

// Shows vc over this controller. Each controller presents at most one other and is presented by at
// most one, otherwise the call is ignored with a warning and completion does not run. The order
// is: begin calls, view put in place, end calls, completion.
void ViewController::presentViewController(const ViewControllerPtr& vc, bool animated, std::function<void()> completion) {
    QV_ASSERT_MAIN();
    if (!vc || presented_ || vc->presenting_) {
        QV_WARN("presentViewController: already presenting; ignored");
        return;
    }
    // Hooks called below may drop the last outside reference to this controller, so it holds
    // itself until the end.
    ViewControllerPtr keep = self();
    presented_ = vc;
    vc->presenting_ = this;
    auto& app = Application::shared();
    // Prefers the window this controller is in. Testing isViewLoaded first avoids loading a view
    // just to ask for its window.
    Window* w = isViewLoaded() && view()->window() ? view()->window() : app.keyWindow();
    ModalPresentationStyle style = vc->presentationStyle_;
    // Sheets exist only on the pad; elsewhere they fill the screen. dismissViewController works
    // the style out in the same way, and the two must agree, or the presenter's appearance calls
    // would not pair up.
    if (!app.isPad() && (style == ModalPresentationStyle::FormSheet || style == ModalPresentationStyle::PageSheet))
        style = ModalPresentationStyle::FullScreen;
    bool coversPresenter = style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::CurrentContext;
    // A presenter under a sheet stays visible, so it gets no appearance calls.
    if (coversPresenter) beginAppearanceTransition(false, animated);
    vc->beginAppearanceTransition(true, animated);
    ViewPtr v = vc->view();
    if (style == ModalPresentationStyle::CurrentContext) {
        // Current-context screens go inside the presenter's own view, at its size, rather than
        // into the window.
        v->setFrame(view()->bounds());
        view()->addSubview(v);
    } else if (w) {
        Rect screen = app.applicationFrame();
        if (style == ModalPresentationStyle::FullScreen) {
            v->setFrame(screen);
        } else {
            // Added before the sheet so that it lies beneath it and darkens the rest of the
            // window.
            dimmingView_ = std::make_shared<View>(w->bounds());
            dimmingView_->setBackgroundColor(Color(0, 0, 0, 0.4));
            w->addSubview(dimmingView_);
            Size s = style == ModalPresentationStyle::FormSheet ? Size(540, 620) : Size(768, screen.height());
            // Centres the sheet on the application frame. Example: in a frame at (0, 20) of 768 by
            // 1004 the middle is (384, 522), so a form sheet of 540 by 620 starts at (114, 212).
            v->setFrame(Rect(screen.midX() - s.width / 2, screen.midY() - s.height / 2, s.width, s.height));
        }
        w->addSubview(v);
    }
    if (coversPresenter) endAppearanceTransition();
    vc->endAppearanceTransition();
    if (completion) completion();
}

void ViewController::dismissModalViewControllerAnimated(bool animated) { dismissViewController(animated, nullptr); }

// Takes down what this controller presents. If it presents nothing, the call goes to its
// presenter, so a modal screen can dismiss itself.
void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    QV_ASSERT_MAIN();
    if (!presented_) {
        if (presenting_) presenting_->dismissViewController(animated, std::move(completion));
        return;
    }
    ViewControllerPtr keep = self();
    ViewControllerPtr vc = presented_;
    // With A presenting B and B presenting C, dismissing from A first takes C off B without
    // animation, then B off A. If C covered B, B appears briefly in between and gets the matching
    // hooks.
    if (vc->presented_) vc->dismissViewController(false, nullptr);  // the whole chain goes
    ModalPresentationStyle style = vc->presentationStyle_;
    if (!Application::shared().isPad() && (style == ModalPresentationStyle::FormSheet || style == ModalPresentationStyle::PageSheet))
        style = ModalPresentationStyle::FullScreen;
    bool coversPresenter = style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::CurrentContext;
    vc->beginAppearanceTransition(false, animated);
    if (coversPresenter) beginAppearanceTransition(true, animated);
    if (vc->isViewLoaded()) vc->view()->removeFromSuperview();
    if (dimmingView_) {
        dimmingView_->removeFromSuperview();
        dimmingView_.reset();
    }
    vc->endAppearanceTransition();
    if (coversPresenter) endAppearanceTransition();
    // The links are cleared after the end hooks, so a presentation started from one of those hooks
    // is still refused as already presenting. One started from completion is accepted.
    presented_.reset();
    vc->presenting_ = nullptr;
    if (completion) completion();
}

// Reads view_ rather than calling view(), so that walking the responder chain does not load a
// view.
Responder* ViewController::nextResponder() const { return view_ ? view_->superview() : nullptr; }

// Returns true for a key it knows, even when the value is bad; a bad size is reported through the
// context. False means the key is not one of these.
bool ViewController::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "title") {
        setTitle(v.stringOr(""));
        return true;
    }
    if (key == "nibName") {
        setNibName(v.stringOr(""));
        return true;
    }
    if (key == "contentSizeForViewInPopover") {
        if (auto s = LayoutContext::size(v)) setContentSizeForViewInPopover(*s);
        else ctx.error("bad contentSizeForViewInPopover");
        return true;
    }
    if (key == "hidesBottomBarWhenPushed") {
        setHidesBottomBarWhenPushed(v.boolOr(false));
        return true;
    }
    if (key == "tabBarImage") {  // the picture of the controller's tab, above its title
        tabBarItem().setImage(ctx.image(v));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- NavigationController

NavigationController::NavigationController() {
    bar_ = std::make_shared<NavigationBar>();
    toolbar_ = std::make_shared<Toolbar>();
}

// Only fills the stack and the bars. The root's view is put in place by loadView, when this
// controller's own view is first needed.
NavigationController::NavigationController(const ViewControllerPtr& root) : NavigationController() {
    if (root) {
        adopt(root);
        stack_.push_back(root);
        updateBars();
    }
}

NavigationController::~NavigationController() {
    // The base destructor clears the parents of children_ only, and stack controllers are not in
    // that list.
    for (auto& vc : stack_)
        if (vc->parent_ == this) vc->parent_ = nullptr;
}

NavigationBar& NavigationController::navigationBar() { return *bar_; }
Toolbar& NavigationController::toolbar() { return *toolbar_; }

// A controller presented by this one comes before one presented by the top of the stack.
ViewController* NavigationController::visibleViewController() const {
    ViewController* top = topViewController();
    if (presentedViewController()) return presentedViewController();
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

// The callbacks are set here rather than in the constructor because a weak pointer to this object
// works only once a shared pointer owns it.
void NavigationController::loadView() {
    auto v = std::make_shared<ContainerView>(Application::shared().applicationFrame());
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    // The view and the bar may outlive the controller: they call back only while it exists.
    std::weak_ptr<Object> weak = weak_from_this();
    v->onLayout = [weak] {
        if (auto s = weak.lock()) static_cast<NavigationController*>(s.get())->layoutContent();
    };
    bar_->onBack = [weak] {
        if (auto s = weak.lock()) static_cast<NavigationController*>(s.get())->popViewControllerAnimated(true);
    };
    // Must come before layoutContent, which does nothing without a loaded view. The toolbar goes
    // in before the bar and the top screen's view at index 0, beneath both; transition relies on
    // this when it inserts views just below the toolbar.
    setView(v);
    v->addSubview(toolbar_);
    v->addSubview(bar_);
    if (auto top = topViewController()) v->insertSubview(top->view(), 0);
    layoutContent();
}

// The space left between the bars; a hidden bar takes none. If both bars were 44 high, bounds of
// 320 by 460 would give (0, 44, 320, 372). The height stops at zero when the bars need more than
// there is.
Rect NavigationController::contentFrame() const {
    if (!isViewLoaded()) return Rect();
    Rect b = const_cast<NavigationController*>(this)->view()->bounds();
    double top = barHidden_ ? 0 : NavigationBar::kHeight;
    double bottom = toolbarHidden_ ? 0 : Toolbar::kHeight;
    return Rect(b.x(), b.y() + top, b.width(), std::max(0.0, b.height() - top - bottom));
}

void NavigationController::layoutContent() {
    if (!isViewLoaded()) return;
    Rect b = view()->bounds();
    bar_->setFrame(Rect(b.x(), b.y(), b.width(), NavigationBar::kHeight));
    bar_->setHidden(barHidden_);
    toolbar_->setFrame(Rect(b.x(), b.maxY() - Toolbar::kHeight, b.width(), Toolbar::kHeight));
    toolbar_->setHidden(toolbarHidden_);
    // A top screen whose view is not loaded is left alone, so that a layout pass does not load it.
    if (auto top = topViewController(); top && top->isViewLoaded()) top->view()->setFrame(contentFrame());
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    barHidden_ = hidden;
    layoutContent();
    contentSizeChanged();
}

void NavigationController::setToolbarHidden(bool hidden, bool animated) {
    toolbarHidden_ = hidden;
    layoutContent();
    contentSizeChanged();
}

// The top screen's wish plus the height of each visible bar. This is why showing or hiding a bar
// also calls contentSizeChanged.
Size NavigationController::contentSizeForViewInPopover() const {
    ViewController* top = topViewController();
    if (!top) return ViewController::contentSizeForViewInPopover();
    Size s = top->contentSizeForViewInPopover();
    if (!barHidden_) s.height += NavigationBar::kHeight;
    if (!toolbarHidden_) s.height += Toolbar::kHeight;
    return s;
}

bool NavigationController::shouldAutorotateToInterfaceOrientation(int o) const {
    ViewController* top = topViewController();
    return top ? top->shouldAutorotateToInterfaceOrientation(o) : ViewController::shouldAutorotateToInterfaceOrientation(o);
}

// Sets the parent link only; the caller puts vc into stack_, which is what keeps it alive.
void NavigationController::adopt(const ViewControllerPtr& vc) {
    vc->removeFromParentViewController();
    vc->parent_ = this;
}

void NavigationController::release(const ViewControllerPtr& vc) {
    // A controller that went off the stack and came back onto it while it went (a screen that
    // pushes from its viewWillAppear, during a pop) stays this controller's.
    if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    if (vc->parent_ == this) vc->parent_ = nullptr;
}

// Call after each change of stack_ and before transition. The bar gets one item per controller,
// root first, and the toolbar the items of the top one. The tab controller lays out again because
// the new top may want the tab bar hidden.
void NavigationController::updateBars() {
    std::vector<NavigationItemPtr> items;
    for (auto& vc : stack_) items.push_back(vc->navigationItemPtr());
    bar_->setItems(items);
    if (auto top = topViewController()) toolbar_->setItems(top->toolbarItems());
    if (auto tabs = tabBarController()) tabs->updateBottomBar();
}

// Swaps the shown screen. stack_ must already be in its new state, since the top read from it
// decides which view stays. Either side may be null when a stack was or becomes empty. While this
// controller is off screen the views are still swapped but no appearance calls go out; the new top
// gets them when this controller appears.
void NavigationController::transition(ViewController* from, const ViewControllerPtr& to, bool animated) {
    if (from == to.get()) return;
    ViewControllerPtr keepFrom = from ? from->self() : nullptr;
    // Read once, so that begin and end calls match even if a hook changes this controller's own
    // state.
    bool onScreen = isAppearingOrAppeared();
    if (onScreen && from) from->beginAppearanceTransition(false, animated);
    if (onScreen && to) to->beginAppearanceTransition(true, animated);
    if (to && delegate_) delegate_->willShowViewController(*this, *to, animated);
    if (isViewLoaded()) {
        // A screen that pushed another from its viewWillAppear has made that one the top, and
        // the push has shown it: this screen's view is not put over it, and the pushed one's
        // view stays even when it is the one that went.
        ViewController* top = topViewController();
        if (from && from != top && from->isViewLoaded() && from->view()->superview() == view().get())
            from->view()->removeFromSuperview();
        if (to && to.get() == top) {
            ViewPtr v = to->view();
            v->setFrame(contentFrame());
            view()->insertSubviewBelow(v, toolbar_.get());
        }
        layoutContent();
    }
    if (onScreen && from) from->endAppearanceTransition();
    if (onScreen && to) to->endAppearanceTransition();
    if (to && delegate_) delegate_->didShowViewController(*this, *to, animated);
    contentSizeChanged();
}

// Passes this controller's own appearance on to the top screen; those lower down hear nothing. The
// top is looked up again at the end. If it was pushed during the begin half, its push has already
// completed its appearance and the end call does nothing.
void NavigationController::forwardAppearance(bool appearing, bool begin, bool animated) {
    ViewController* top = topViewController();
    if (!top) return;
    if (begin) {
        if (appearing && delegate_) delegate_->willShowViewController(*this, *top, animated);
        top->beginAppearanceTransition(appearing, animated);
    } else {
        top->endAppearanceTransition();
        if (appearing && delegate_) delegate_->didShowViewController(*this, *top, animated);
    }
}

void NavigationController::pushViewController(const ViewControllerPtr& vc, bool animated) {
    QV_ASSERT_MAIN();
    // A controller can be on the stack only once, so pushing one that is already there does
    // nothing.
    if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    ViewController* from = topViewController();
    adopt(vc);
    stack_.push_back(vc);
    updateBars();
    transition(from, vc, animated);
}

// The root cannot be popped: with fewer than two controllers it returns null and changes nothing.
ViewControllerPtr NavigationController::popViewControllerAnimated(bool animated) {
    QV_ASSERT_MAIN();
    if (stack_.size() < 2) return nullptr;
    ViewControllerPtr from = stack_.back();
    stack_.pop_back();
    updateBars();
    transition(from.get(), stack_.back(), animated);
    // Let go only after the transition, so that the leaving screen can still reach
    // navigationController() from its disappearance hooks.
    release(from);
    return from;
}

// Returns the controllers removed, lowest first, or nothing when vc is not on the stack or is
// already the top. Example: [A, B, C, D] popped to B returns [C, D]. Only D gets disappearance
// calls, as C was not showing.
std::vector<ViewControllerPtr> NavigationController::popToViewController(const ViewController* vc, bool animated) {
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](auto& c) { return c.get() == vc; });
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
    ViewControllerPtr from = stack_.back();
    stack_.erase(it + 1, stack_.end());
    updateBars();
    transition(from.get(), stack_.back(), animated);
    for (auto& p : popped) release(p);
    return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

// Replaces the whole stack, skipping nulls and repeats. If the top stays the same there is no
// transition, only new bars: going from [A, B, C] to [A, C] leaves C on screen and releases B.
void NavigationController::setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated) {
    QV_ASSERT_MAIN();
    ViewControllerPtr from = stack_.empty() ? nullptr : stack_.back();
    std::vector<ViewControllerPtr> old = std::move(stack_);
    // A moved-from vector has no guaranteed content, so it is emptied before being filled again.
    stack_.clear();
    for (auto& vc : vcs) {
        if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) continue;
        adopt(vc);
        stack_.push_back(vc);
    }
    updateBars();
    ViewControllerPtr to = stack_.empty() ? nullptr : stack_.back();
    if (from != to) transition(from.get(), to, animated);
    for (auto& o : old)
        if (std::find(stack_.begin(), stack_.end(), o) == stack_.end()) release(o);
}

// ---------------------------------------------------------------- TabBarController

TabBarController::TabBarController() {
    tabBar_ = std::make_shared<TabBar>();
}

TabBarController::~TabBarController() {
    for (auto& vc : tabs_)
        if (vc->parent_ == this) vc->parent_ = nullptr;
}

TabBar& TabBarController::tabBar() { return *tabBar_; }

void TabBarController::loadView() {
    auto v = std::make_shared<ContainerView>(Application::shared().applicationFrame());
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    std::weak_ptr<Object> weak = weak_from_this();
    tabBar_->onSelect = [weak](int i) {
        if (auto s = weak.lock()) static_cast<TabBarController*>(s.get())->userSelected(i);
    };
    v->onLayout = [weak] {
        auto s = weak.lock();
        if (s) static_cast<TabBarController*>(s.get())->layoutTabs();
    };
    // Needed before show, which asks for view() and would otherwise start loading again.
    setView(v);
    v->addSubview(tabBar_);
    show(selected_);
}

// Places the bar and the shown tab's view. The bar is hidden by tabBarHidden_ or by the top screen
// of a selected navigation controller that asks for it, and the content then gets the full height.
// If the bar were 49 high, bounds 460 high would leave 411 with it and 460 without.
void TabBarController::layoutTabs() {
    {
        Rect b = view()->bounds();
        bool hidden = tabBarHidden_;
        if (auto nav = dynamic_cast<NavigationController*>(selectedViewController()))
            if (auto top = nav->topViewController(); top && top->hidesBottomBarWhenPushed()) hidden = true;
        tabBar_->setHidden(hidden);
        tabBar_->setFrame(Rect(b.x(), b.maxY() - TabBar::kHeight, b.width(), TabBar::kHeight));
        if (shown_ && shown_->isViewLoaded())
            shown_->view()->setFrame(Rect(b.x(), b.y(), b.width(), b.height() - (hidden ? 0 : TabBar::kHeight)));
    }
}

// Forces the layout to run now instead of at the next pass, so that a push or pop sees the bar in
// its new state. Before the view is loaded there is nothing to place.
void TabBarController::updateBottomBar() {
    if (isViewLoaded()) {
        view()->setNeedsLayout();
        view()->layoutIfNeeded();
    }
}

void TabBarController::setTabBarHidden(bool h) {
    tabBarHidden_ = h;
    updateBottomBar();
}

// Replaces the tabs; entries must not be null. Old tabs lose their parent first, then each new one
// is taken from wherever it was. Example: with B selected in [A, B], a new list [A, X, B] moves
// the selection to 2. With [A, X] it stays at 1 and X is selected.
void TabBarController::setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated) {
    ViewController* before = selectedViewController();
    for (auto& t : tabs_)
        if (t->parent_ == this) t->parent_ = nullptr;
    tabs_ = std::move(vcs);
    std::vector<TabBarItemPtr> items;
    for (auto& t : tabs_) {
        t->removeFromParentViewController();
        t->parent_ = this;
        items.push_back(t->tabBarItemPtr());
    }
    tabBar_->setItems(items);
    if (selected_ >= tabs_.size()) selected_ = 0;
    // The controller that was selected stays selected when it is still in the list.
    for (size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].get() == before) selected_ = i;
    if (isViewLoaded()) show(selected_);
    else if (!tabs_.empty()) tabBar_->setSelectedItem(tabs_[selected_]->tabBarItemPtr().get());
}

ViewController* TabBarController::selectedViewController() const {
    return selected_ < tabs_.size() ? tabs_[selected_].get() : nullptr;
}

// An index out of range is ignored. Before the view is loaded only the bar is marked, and loadView
// later shows the tab at selected_.
void TabBarController::setSelectedIndex(size_t i) {
    if (i >= tabs_.size()) return;
    selected_ = i;
    if (isViewLoaded()) show(i);
    else tabBar_->setSelectedItem(tabs_[i]->tabBarItemPtr().get());
}

void TabBarController::setSelectedViewController(ViewController* vc) {
    for (size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].get() == vc) setSelectedIndex(i);
}

// Puts the tab at index on screen and marks it in the bar; an index past the end shows nothing.
// Begin calls go out before the views change and end calls after the layout, as in a navigation
// transition.
void TabBarController::show(size_t index) {
    ViewController* to = index < tabs_.size() ? tabs_[index].get() : nullptr;
    if (to) tabBar_->setSelectedItem(to->tabBarItemPtr().get());
    ViewController* from = shown_;
    bool fromStillHere = std::any_of(tabs_.begin(), tabs_.end(), [&](auto& t) { return t.get() == from; });
    ViewControllerPtr keepFrom = from && fromStillHere ? from->self() : nullptr;
    // The tab is already showing and its view is in place. If its view was replaced or taken out,
    // the code goes on and puts it in again.
    if (from == to && from && from->isViewLoaded() && from->view()->superview() == view().get()) return;
    bool onScreen = isAppearingOrAppeared();
    if (onScreen && from && fromStillHere && from != to) from->beginAppearanceTransition(false);
    if (onScreen && to) to->beginAppearanceTransition(true);
    if (from && from != to && from->isViewLoaded() && from->view()->superview() == view().get()) from->view()->removeFromSuperview();
    // Set before updateBottomBar, because layoutTabs sizes the view of shown_.
    shown_ = to;
    if (to) view()->insertSubviewBelow(to->view(), tabBar_.get());
    updateBottomBar();
    if (onScreen && from && fromStillHere && from != to) from->endAppearanceTransition();
    if (onScreen && to) to->endAppearanceTransition();
}

// Handles a tap on the bar. The delegate can refuse it, and is told afterwards even when the tab
// was already selected. Selecting from code through setSelectedIndex does not ask the delegate.
void TabBarController::userSelected(int index) {
    if (index < 0 || size_t(index) >= tabs_.size()) return;
    ViewController& vc = *tabs_[size_t(index)];
    if (delegate_ && !delegate_->shouldSelectViewController(*this, vc)) return;
    setSelectedIndex(size_t(index));
    if (delegate_) delegate_->didSelectViewController(*this, vc);
}

// Only the shown tab follows this controller's appearance. The others get their calls from show
// when they are selected.
void TabBarController::forwardAppearance(bool appearing, bool begin, bool animated) {
    if (!shown_) return;
    if (begin) shown_->beginAppearanceTransition(appearing, animated);
    else shown_->endAppearanceTransition();
}

// Every tab must allow the orientation, not just the shown one. Without tabs the base rule holds,
// which is portrait only.
bool TabBarController::shouldAutorotateToInterfaceOrientation(int o) const {
    for (auto& t : tabs_)
        if (!t->shouldAutorotateToInterfaceOrientation(o)) return false;
    return !tabs_.empty() || ViewController::shouldAutorotateToInterfaceOrientation(o);
}

}  // namespace platform
