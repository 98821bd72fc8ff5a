// Bars: bar button items, toolbars, navigation bars and items, tab bars and items.
//
// A toolbar lays its items out from left to right: fixed spaces take their width, flexible spaces
// share what is left equally, every other item gets a view (its custom view, or a button the
// toolbar makes for a title, an image or a system item) that becomes a subview of the toolbar in
// item order. An item's width, when set, is the width of its view.
//
// A navigation bar whose tint colour and background colour are both clear draws nothing of its
// own (its buttons and title still show).
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace platform {

class BarButtonItem;
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

class BarButtonItem : public Object, public Connectable {
public:
    enum class Style { Plain, Bordered, Done };
    enum class SystemItem { None, Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Trash, Action, Refresh,
                            Stop, Play, Pause, Rewind, FastForward, Search, Compose, Reply, Organize, Bookmarks, Camera };

    BarButtonItem() = default;
    static BarButtonItemPtr withTitle(const std::string& title, Style style = Style::Bordered);
    static BarButtonItemPtr withImage(ImagePtr image, Style style = Style::Plain);
    static BarButtonItemPtr withSystemItem(SystemItem item);
    static BarButtonItemPtr withCustomView(ViewPtr view);
    static BarButtonItemPtr flexibleSpace() { return withSystemItem(SystemItem::FlexibleSpace); }
    static BarButtonItemPtr fixedSpace(double width);
    std::string className() const override { return "UIBarButtonItem"; }

    const std::string& title() const { return title_; }
    virtual void setTitle(const std::string& t);
    ImagePtr image() const { return image_; }
    void setImage(ImagePtr i);
    Style style() const { return style_; }
    void setStyle(Style s) { style_ = s; changed(); }
    SystemItem systemItem() const { return systemItem_; }
    double width() const { return width_; }
    void setWidth(double w) { width_ = w; changed(); }
    const ViewPtr& customView() const { return customView_; }
    void setCustomView(ViewPtr v) { customView_ = std::move(v); changed(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    const std::set<std::string>& possibleTitles() const { return possibleTitles_; }
    virtual void setPossibleTitles(std::set<std::string> titles) { possibleTitles_ = std::move(titles); changed(); }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) { tint_ = c; changed(); }

    // Target and action (the target is not retained), or a closure.
    void setTarget(const ObjectPtr& target, const std::string& action);
    std::shared_ptr<Object> target() const { return target_.lock(); }
    const std::string& action() const { return action_; }
    void setHandler(std::function<void(BarButtonItem*)> fn) { handler_ = std::move(fn); }
    // Sends the action as a tap of the item does.
    void sendAction(Event* event = nullptr);

    // The view the bar shows for this item (null for spaces and items not on a bar).
    View* view() const { return view_.lock().get(); }
    ViewPtr viewPtr() const { return view_.lock(); }
    // Set by the bar that shows the item.
    void setView(const ViewPtr& v) { view_ = v; }
    bool isSpace() const { return systemItem_ == SystemItem::FlexibleSpace || systemItem_ == SystemItem::FixedSpace; }
    // The title a system item shows.
    std::string displayTitle() const;
    // Called whenever something that the bar shows changes.
    std::function<void()> onChange;

    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

protected:
    void changed() { if (onChange) onChange(); }

private:
    std::string title_;
    ImagePtr image_;
    Style style_ = Style::Plain;
    SystemItem systemItem_ = SystemItem::None;
    double width_ = 0;
    ViewPtr customView_;
    bool enabled_ = true;
    int tag_ = 0;
    std::set<std::string> possibleTitles_;
    std::optional<Color> tint_;
    std::weak_ptr<Object> target_;
    std::string action_;
    std::function<void(BarButtonItem*)> handler_;
    std::weak_ptr<View> view_;
};

class Toolbar : public View {
public:
    enum class BarStyle { Default, Black, BlackTranslucent };
    Toolbar();
    explicit Toolbar(const Rect& frame);
    std::string className() const override { return "UIToolbar"; }
    static constexpr double kHeight = 44;

    const std::vector<BarButtonItemPtr>& items() const { return items_; }
    void setItems(std::vector<BarButtonItemPtr> items, bool animated = false);
    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle s) { barStyle_ = s; setNeedsDisplay(); }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) { tint_ = c; setNeedsDisplay(); }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; setNeedsDisplay(); }

    void layoutSubviews() override;
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    void rebuild();
    std::vector<BarButtonItemPtr> items_;
    std::vector<ViewPtr> itemViews_;  // parallel to items_, null for spaces
    BarStyle barStyle_ = BarStyle::Default;
    std::optional<Color> tint_;
    bool translucent_ = false;
};

class NavigationItem : public Object, public Connectable {
public:
    NavigationItem() = default;
    explicit NavigationItem(std::string title) : title_(std::move(title)) {}
    std::string className() const override { return "UINavigationItem"; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; changed(); }
    const ViewPtr& titleView() const { return titleView_; }
    void setTitleView(ViewPtr v) { titleView_ = std::move(v); changed(); }
    const BarButtonItemPtr& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(BarButtonItemPtr i, bool animated = false) { left_ = std::move(i); changed(); }
    const BarButtonItemPtr& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(BarButtonItemPtr i, bool animated = false) { right_ = std::move(i); changed(); }
    const BarButtonItemPtr& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(BarButtonItemPtr i) { back_ = std::move(i); changed(); }
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool h, bool animated = false) { hidesBack_ = h; changed(); }
    const std::string& prompt() const { return prompt_; }
    void setPrompt(const std::string& p) { prompt_ = p; changed(); }
    std::function<void()> onChange;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    void changed() { if (onChange) onChange(); }
    std::string title_, prompt_;
    ViewPtr titleView_;
    BarButtonItemPtr left_, right_, back_;
    bool hidesBack_ = false;
};
using NavigationItemPtr = std::shared_ptr<NavigationItem>;

class NavigationBar : public View {
public:
    NavigationBar();
    explicit NavigationBar(const Rect& frame);
    std::string className() const override { return "UINavigationBar"; }
    static constexpr double kHeight = 44;

    const std::vector<NavigationItemPtr>& items() const { return items_; }
    void setItems(std::vector<NavigationItemPtr> items);
    void pushNavigationItem(NavigationItemPtr item, bool animated = false);
    NavigationItemPtr popNavigationItem(bool animated = false);
    NavigationItem* topItem() const { return items_.empty() ? nullptr : items_.back().get(); }
    NavigationItem* backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2].get(); }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) { tint_ = c; setNeedsDisplay(); }
    Toolbar::BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(Toolbar::BarStyle s) { barStyle_ = s; setNeedsDisplay(); }
    // Called when the back button is tapped (a navigation controller pops); without it the bar pops
    // its own top item.
    std::function<void()> onBack;
    // The back button the bar shows, or null.
    const ButtonPtr& backButton() const { return backButton_; }
    const LabelPtr& titleLabel() const { return titleLabel_; }
    // True when the bar draws nothing of its own (clear tint and clear background).
    bool drawsNothing() const;

    void layoutSubviews() override;
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    void rebuild();
    std::vector<NavigationItemPtr> items_;
    std::optional<Color> tint_;
    Toolbar::BarStyle barStyle_ = Toolbar::BarStyle::Default;
    ButtonPtr backButton_;
    LabelPtr titleLabel_;
    ViewPtr leftView_, rightView_, titleView_;
};
using NavigationBarPtr = std::shared_ptr<NavigationBar>;

class TabBarItem : public Object, public Connectable {
public:
    TabBarItem() = default;
    TabBarItem(std::string title, ImagePtr image, int tag) : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}
    std::string className() const override { return "UITabBarItem"; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; if (onChange) onChange(); }
    ImagePtr image() const { return image_; }
    void setImage(ImagePtr i) { image_ = std::move(i); if (onChange) onChange(); }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    const std::string& badgeValue() const { return badge_; }
    void setBadgeValue(const std::string& b) { badge_ = b; if (onChange) onChange(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    std::function<void()> onChange;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    std::string title_, badge_;
    ImagePtr image_;
    int tag_ = 0;
    bool enabled_ = true;
};
using TabBarItemPtr = std::shared_ptr<TabBarItem>;

class TabBar : public View {
public:
    TabBar();
    std::string className() const override { return "UITabBar"; }
    static constexpr double kHeight = 49;
    const std::vector<TabBarItemPtr>& items() const { return items_; }
    void setItems(std::vector<TabBarItemPtr> items);
    TabBarItem* selectedItem() const { return selected_; }
    void setSelectedItem(TabBarItem* item);
    // A tap on an item's place.
    std::function<void(int index)> onSelect;
    // The frame of the index-th item in the bar.
    Rect frameForItem(size_t index) const;

    void layoutSubviews() override;
    void drawRect(Context& context, const Rect& rect) override;
    void touchesEnded(const TouchSet& touches, Event* event) override;
    void touchesBegan(const TouchSet& touches, Event* event) override {}
    void touchesMoved(const TouchSet& touches, Event* event) override {}

private:
    std::vector<TabBarItemPtr> items_;
    TabBarItem* selected_ = nullptr;
};
using TabBarPtr = std::shared_ptr<TabBar>;

}  // namespace platform
