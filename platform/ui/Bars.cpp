#include "platform/ui/Bars.h"

#include <algorithm>

#include "platform/ui/Layout.h"

namespace platform {

// ---------------------------------------------------------------- BarButtonItem

BarButtonItemPtr BarButtonItem::withTitle(const std::string& title, Style style) {
    auto i = std::make_shared<BarButtonItem>();
    i->title_ = title;
    i->style_ = style;
    return i;
}
BarButtonItemPtr BarButtonItem::withImage(ImagePtr image, Style style) {
    auto i = std::make_shared<BarButtonItem>();
    i->image_ = std::move(image);
    i->style_ = style;
    return i;
}
BarButtonItemPtr BarButtonItem::withSystemItem(SystemItem item) {
    auto i = std::make_shared<BarButtonItem>();
    i->systemItem_ = item;
    i->style_ = item == SystemItem::Done ? Style::Done : Style::Bordered;
    return i;
}
BarButtonItemPtr BarButtonItem::withCustomView(ViewPtr view) {
    auto i = std::make_shared<BarButtonItem>();
    i->customView_ = std::move(view);
    return i;
}
BarButtonItemPtr BarButtonItem::fixedSpace(double width) {
    auto i = withSystemItem(SystemItem::FixedSpace);
    i->width_ = width;
    return i;
}

// An item told what it already is changes nothing: screens set their items on every interface
// tick, and a change rebuilds the bar and redraws the window.
void BarButtonItem::setTitle(const std::string& t) {
    if (t == title_) return;
    title_ = t;
    changed();
}
void BarButtonItem::setImage(ImagePtr i) {
    if (i == image_) return;
    image_ = std::move(i);
    changed();
}
void BarButtonItem::setEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    if (auto c = std::dynamic_pointer_cast<Control>(view_.lock())) c->setEnabled(e);
    changed();
}

void BarButtonItem::setTarget(const ObjectPtr& target, const std::string& action) {
    target_ = target;
    action_ = action;
}

void BarButtonItem::sendAction(Event* event) {
    auto keep = shared_from_this();
    if (handler_) handler_(this);
    if (auto t = target_.lock(); t && !action_.empty())
        if (auto c = dynamic_cast<Connectable*>(t.get())) c->performAction(action_, this, event);
}

std::string BarButtonItem::displayTitle() const {
    switch (systemItem_) {
        case SystemItem::Done: return "Done";
        case SystemItem::Cancel: return "Cancel";
        case SystemItem::Edit: return "Edit";
        case SystemItem::Save: return "Save";
        case SystemItem::Add: return "+";
        case SystemItem::Trash: return "Trash";
        case SystemItem::Action: return "Action";
        case SystemItem::Refresh: return "Refresh";
        case SystemItem::Stop: return "Stop";
        case SystemItem::Play: return "Play";
        case SystemItem::Pause: return "Pause";
        case SystemItem::Search: return "Search";
        default: return title_;
    }
}

static std::optional<BarButtonItem::SystemItem> systemItemFromName(const std::string& s) {
    using S = BarButtonItem::SystemItem;
    static const std::pair<const char*, S> names[] = {
        {"done", S::Done}, {"cancel", S::Cancel}, {"edit", S::Edit}, {"save", S::Save}, {"add", S::Add},
        {"flexibleSpace", S::FlexibleSpace}, {"fixedSpace", S::FixedSpace}, {"trash", S::Trash},
        {"action", S::Action}, {"refresh", S::Refresh}, {"stop", S::Stop}, {"play", S::Play}, {"pause", S::Pause},
        {"rewind", S::Rewind}, {"fastForward", S::FastForward}, {"search", S::Search}, {"compose", S::Compose},
        {"reply", S::Reply}, {"organize", S::Organize}, {"bookmarks", S::Bookmarks}, {"camera", S::Camera}};
    for (auto& [n, v] : names)
        if (s == n) return v;
    return std::nullopt;
}

bool BarButtonItem::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "title") { title_ = v.stringOr(""); return true; }
    if (key == "image") { image_ = ctx.image(v); return true; }
    if (key == "width") { width_ = v.realOr(0); return true; }
    if (key == "tag") { tag_ = int(v.intOr(0)); return true; }
    if (key == "enabled") { enabled_ = v.boolOr(true); return true; }
    if (key == "style") {
        std::string s = v.stringOr("");
        if (s == "plain") style_ = Style::Plain;
        else if (s == "bordered") style_ = Style::Bordered;
        else if (s == "done") style_ = Style::Done;
        else ctx.error("unknown bar item style " + v.describe());
        return true;
    }
    if (key == "systemItem") {
        if (auto s = systemItemFromName(v.stringOr(""))) {
            systemItem_ = *s;
            if (*s == SystemItem::Done) style_ = Style::Done;
        } else {
            ctx.error("unknown system item " + v.describe());
        }
        return true;
    }
    if (key == "customView") {
        customView_ = std::dynamic_pointer_cast<View>(ctx.build(v));
        if (!customView_) ctx.error("customView is not a view");
        return true;
    }
    if (key == "possibleTitles") {
        std::set<std::string> titles;
        if (auto a = v.asArray())
            for (auto& t : *a) titles.insert(t.stringOr(""));
        setPossibleTitles(std::move(titles));
        return true;
    }
    if (key == "tintColor") {
        tint_ = LayoutContext::color(v);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- Toolbar

namespace {
// The button a bar makes for a plain item.
ButtonPtr makeItemButton(BarButtonItem& item, Font font) {
    auto b = std::make_shared<Button>();
    std::string title = item.displayTitle();
    if (item.image()) b->setImage(item.image());
    if (!title.empty() && !item.image()) b->setTitle(title);
    b->titleLabel()->setFont(font);
    b->setTitleColor(Color::whiteColor());
    b->setTitleColor(Color::lightGray(), StateDisabled);
    b->setEnabled(item.isEnabled());
    if (item.style() != BarButtonItem::Style::Plain) {
        b->setBackgroundColor(item.style() == BarButtonItem::Style::Done ? Color(0.2, 0.35, 0.8, 1) : Color(0.3, 0.3, 0.33, 1));
        b->layer().setCornerRadius(5);
        b->layer().setBorderWidth(1);
        b->layer().setBorderColor(Color(0, 0, 0, 0.5));
    }
    std::weak_ptr<BarButtonItem> weak = std::static_pointer_cast<BarButtonItem>(item.shared_from_this());
    b->addHandler([weak](Control*, Event* e) {
        if (auto i = weak.lock()) i->sendAction(e);
    }, TouchUpInside);
    return b;
}

double itemWidth(const BarButtonItem& item, const View* view, Font font) {
    if (item.width() > 0) return item.width();
    if (item.customView()) return item.customView()->frame().width();
    if (item.image()) return item.image()->size().width + (item.style() == BarButtonItem::Style::Plain ? 8 : 14);
    double w = text::measure(item.displayTitle(), font).width;
    for (auto& t : item.possibleTitles()) w = std::max(w, text::measure(t, font).width);
    return w + 20;
}
}  // namespace

Toolbar::Toolbar() : Toolbar(Rect(0, 0, 320, kHeight)) {}
Toolbar::Toolbar(const Rect& frame) : View(frame) {}

void Toolbar::setItems(std::vector<BarButtonItemPtr> items, bool) {
    for (auto& i : items_) i->onChange = nullptr;
    items_ = std::move(items);
    // The items may outlive the bar: they call back only while it exists.
    std::weak_ptr<Object> weak = weak_from_this();
    for (auto& i : items_)
        i->onChange = [weak] {
            if (auto s = weak.lock()) static_cast<Toolbar*>(s.get())->rebuild();
        };
    rebuild();
}

void Toolbar::rebuild() {
    for (auto& v : itemViews_)
        if (v && v->superview() == this) v->removeFromSuperview();
    itemViews_.clear();
    Font font = Font::boldSystemFont(12);
    for (auto& item : items_) {
        ViewPtr v;
        if (!item->isSpace()) v = item->customView() ? item->customView() : makeItemButton(*item, font);
        if (v) addSubview(v);
        item->setView(v);
        itemViews_.push_back(v);
    }
    setNeedsLayout();
    layoutIfNeeded();
}

void Toolbar::layoutSubviews() {
    const double margin = 6, gap = 10;
    Font font = Font::boldSystemFont(12);
    Rect b = bounds();
    double used = 0;
    int flexible = 0;
    std::vector<double> widths;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        double w = item->systemItem() == BarButtonItem::SystemItem::FlexibleSpace ? 0 : itemWidth(*item, itemViews_[i].get(), font);
        if (item->systemItem() == BarButtonItem::SystemItem::FlexibleSpace) ++flexible;
        widths.push_back(w);
        used += w;
    }
    double gaps = items_.empty() ? 0 : gap * double(items_.size() - 1);
    // Items that do not fit: the widest titled items (no width, view or image of their own, such
    // as a long playlist name) give up width, the widest first, down to kMinTitleWidth; their
    // titles end in an ellipsis instead of running under the items beside them.
    double over = used + gaps + 2 * margin - b.width();
    while (over > 0.5) {
        const double kMinTitleWidth = 44;
        size_t widest = items_.size();
        for (size_t i = 0; i < items_.size(); ++i) {
            const auto& item = items_[i];
            bool titled = !item->isSpace() && item->width() <= 0 && !item->customView() && !item->image();
            if (titled && widths[i] > kMinTitleWidth && (widest == items_.size() || widths[i] > widths[widest])) widest = i;
        }
        if (widest == items_.size()) break;
        double next = kMinTitleWidth;  // the next widest titled item, so that the widest come down together
        for (size_t i = 0; i < items_.size(); ++i) {
            const auto& item = items_[i];
            bool titled = !item->isSpace() && item->width() <= 0 && !item->customView() && !item->image();
            if (titled && i != widest && widths[i] < widths[widest]) next = std::max(next, widths[i]);
        }
        double cut = std::min(over, widths[widest] - next);
        if (cut <= 0) cut = std::min(over, widths[widest] - kMinTitleWidth);
        widths[widest] -= cut;
        used -= cut;
        over -= cut;
    }
    double free = std::max(0.0, b.width() - 2 * margin - used - gaps);
    double x = b.x() + margin;
    for (size_t i = 0; i < items_.size(); ++i) {
        double w = widths[i];
        if (items_[i]->systemItem() == BarButtonItem::SystemItem::FlexibleSpace) w = free / flexible;
        if (auto& v = itemViews_[i]) {
            double h = items_[i]->customView() ? v->frame().height() : std::min(30.0, b.height());
            v->setFrame(Rect(x, b.y() + (b.height() - h) / 2, w, h));
        }
        x += w + gap;
    }
}

void Toolbar::drawRect(Context& c, const Rect&) {
    if (backgroundColor() && backgroundColor()->a == 0 && translucent_) return;
    Color top = tint_.value_or(barStyle_ == BarStyle::Default ? Color(0.55, 0.6, 0.68, 1) : Color(0.15, 0.15, 0.15, 1));
    Color bottom(top.r * 0.7, top.g * 0.7, top.b * 0.7, top.a);
    Rect b = bounds();
    c.saveGState();
    c.clipToRect(b);
    c.drawLinearGradient(Point(0, b.minY()), Point(0, b.maxY()), {{0, top}, {1, bottom}});
    c.restoreGState();
}

bool Toolbar::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "items") {
        std::vector<BarButtonItemPtr> items;
        if (auto a = v.asArray()) {
            for (auto& spec : *a) {
                auto item = std::dynamic_pointer_cast<BarButtonItem>(ctx.build(spec));
                if (item) items.push_back(item);
                else ctx.error("toolbar item is not a bar button item");
            }
        }
        setItems(items);
        return true;
    }
    if (key == "barStyle") {
        std::string s = v.stringOr("");
        setBarStyle(s == "black" ? BarStyle::Black : s == "blackTranslucent" ? BarStyle::BlackTranslucent : BarStyle::Default);
        return true;
    }
    if (key == "tintColor") { setTintColor(LayoutContext::color(v)); return true; }
    if (key == "translucent") { setTranslucent(v.boolOr(false)); return true; }
    return View::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- NavigationItem

bool NavigationItem::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "title") { setTitle(v.stringOr("")); return true; }
    if (key == "prompt") { setPrompt(v.stringOr("")); return true; }
    if (key == "leftBarButtonItem" || key == "rightBarButtonItem" || key == "backBarButtonItem") {
        auto item = std::dynamic_pointer_cast<BarButtonItem>(ctx.build(v));
        if (!item) { ctx.error(std::string(key) + " is not a bar button item"); return true; }
        if (key == "leftBarButtonItem") setLeftBarButtonItem(item);
        else if (key == "rightBarButtonItem") setRightBarButtonItem(item);
        else setBackBarButtonItem(item);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- NavigationBar

NavigationBar::NavigationBar() : NavigationBar(Rect(0, 0, 320, kHeight)) {}

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setBackgroundColor(std::nullopt);
    titleLabel_->setTextColor(Color::whiteColor());
    titleLabel_->setFont(Font::boldSystemFont(20));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    // A title wider than the room between the bar's items is set smaller, down to 14 points,
    // before it loses its end ("Add iPod Library Music" between Cancel and Done on the phone).
    titleLabel_->setAdjustsFontSizeToFitWidth(true);
    titleLabel_->setMinimumFontSize(14);
    addSubview(titleLabel_);
}

void NavigationBar::setItems(std::vector<NavigationItemPtr> items) {
    for (auto& i : items_) i->onChange = nullptr;
    items_ = std::move(items);
    std::weak_ptr<Object> weak = weak_from_this();
    for (auto& i : items_)
        i->onChange = [weak] {
            if (auto s = weak.lock()) static_cast<NavigationBar*>(s.get())->rebuild();
        };
    rebuild();
}

void NavigationBar::pushNavigationItem(NavigationItemPtr item, bool) {
    auto items = items_;
    items.push_back(std::move(item));
    setItems(items);
}

NavigationItemPtr NavigationBar::popNavigationItem(bool) {
    if (items_.empty()) return nullptr;
    auto items = items_;
    auto top = items.back();
    items.pop_back();
    setItems(items);
    return top;
}

void NavigationBar::rebuild() {
    for (auto* v : {&leftView_, &rightView_, &titleView_})
        if (*v && (*v)->superview() == this) (*v)->removeFromSuperview();
    if (backButton_) backButton_->removeFromSuperview();
    leftView_ = rightView_ = titleView_ = nullptr;
    backButton_ = nullptr;
    NavigationItem* top = topItem();
    Font font = Font::boldSystemFont(12);
    std::weak_ptr<Object> weak = weak_from_this();
    auto viewFor = [&](const BarButtonItemPtr& item) -> ViewPtr {
        if (!item) return nullptr;
        // A changed item (Edit turning into Done) is drawn anew, as a toolbar's is.
        item->onChange = [weak] {
            if (auto s = weak.lock()) static_cast<NavigationBar*>(s.get())->rebuild();
        };
        ViewPtr v = item->customView() ? item->customView() : makeItemButton(*item, font);
        item->setView(v);
        v->setFrame(Rect(0, 0, itemWidth(*item, v.get(), font), item->customView() ? v->frame().height() : 30));
        return v;
    };
    if (top) {
        leftView_ = viewFor(top->leftBarButtonItem());
        rightView_ = viewFor(top->rightBarButtonItem());
        if (!leftView_ && backItem() && !top->hidesBackButton()) {
            NavigationItem* back = backItem();
            std::string t = back->backBarButtonItem() ? back->backBarButtonItem()->title()
                                                      : (back->title().empty() ? "Back" : back->title());
            // A back title longer than the button may be gives way to "Back", as the platform's
            // bars do, rather than a title cut in its middle.
            const double maxBack = std::max(120.0, bounds().width() / 3);
            if (text::measure(t, font).width + 24 > maxBack) t = "Back";
            backButton_ = std::make_shared<Button>();
            backButton_->setTitle(t);
            backButton_->titleLabel()->setFont(font);
            backButton_->setBackgroundColor(Color(0.3, 0.3, 0.33, 1));
            backButton_->layer().setCornerRadius(5);
            backButton_->addHandler([this](Control*, Event*) {
                if (onBack) onBack();
                else popNavigationItem(true);
            }, TouchUpInside);
            backButton_->setFrame(Rect(0, 0, std::min(maxBack, text::measure(t, font).width + 24), 30));
        }
        titleView_ = top->titleView();
        titleLabel_->setText(top->title());
    } else {
        titleLabel_->setText("");
    }
    for (auto& v : {leftView_, rightView_, titleView_, ViewPtr(backButton_)})
        if (v) addSubview(v);
    titleLabel_->setHidden(titleView_ != nullptr);
    setNeedsLayout();
    layoutIfNeeded();
}

void NavigationBar::layoutSubviews() {
    Rect b = bounds();
    const double m = 5;
    double left = b.x() + m, right = b.maxX() - m;
    auto placeV = [&](const ViewPtr& v, bool atLeft) {
        if (!v) return;
        Rect f = v->frame();
        double x = atLeft ? left : right - f.width();
        v->setFrame(Rect(x, b.y() + (b.height() - f.height()) / 2, f.width(), f.height()));
        if (atLeft) left += f.width() + m;
        else right -= f.width() + m;
    };
    placeV(backButton_ ? ViewPtr(backButton_) : leftView_, true);
    placeV(rightView_, false);
    double side = std::max(left - b.x(), b.maxX() - right);
    Rect t(b.x() + side, b.y(), std::max(0.0, b.width() - 2 * side), b.height());
    // A title too wide for the centred space takes all the room between the items instead of
    // losing its end.
    if (!titleLabel_->text().empty() && right - left > t.width() &&
        text::measure(titleLabel_->text(), titleLabel_->font()).width > t.width())
        t = Rect(left, b.y(), right - left, b.height());
    if (titleView_) {
        // Centred, but never under the items beside it: narrowed to the room between them, and
        // moved off centre within it when that room is not centred.
        Rect f = titleView_->frame();
        double w = std::min(f.width(), std::max(0.0, right - left));
        double x = std::clamp(b.midX() - w / 2, left, std::max(left, right - w));
        titleView_->setFrame(Rect(x, b.midY() - f.height() / 2, w, f.height()));
    }
    titleLabel_->setFrame(t);
}

bool NavigationBar::drawsNothing() const {
    bool clearTint = tint_ && tint_->a == 0;
    bool clearBg = !backgroundColor() || backgroundColor()->a == 0;
    return clearTint && clearBg;
}

void NavigationBar::drawRect(Context& c, const Rect&) {
    if (tint_ && tint_->a == 0) return;  // a clear tint: the bar is invisible apart from its items
    Color top = tint_.value_or(barStyle_ == Toolbar::BarStyle::Default ? Color(0.45, 0.52, 0.62, 1) : Color(0.12, 0.12, 0.12, 1));
    Color bottom(top.r * 0.7, top.g * 0.7, top.b * 0.7, top.a);
    Rect b = bounds();
    c.saveGState();
    c.clipToRect(b);
    c.drawLinearGradient(Point(0, b.minY()), Point(0, b.maxY()), {{0, top}, {1, bottom}});
    c.restoreGState();
}

bool NavigationBar::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "tintColor") { setTintColor(LayoutContext::color(v)); return true; }
    if (key == "barStyle") {
        std::string s = v.stringOr("");
        setBarStyle(s == "black" ? Toolbar::BarStyle::Black : s == "blackTranslucent" ? Toolbar::BarStyle::BlackTranslucent
                                                                                       : Toolbar::BarStyle::Default);
        return true;
    }
    if (key == "items") {
        std::vector<NavigationItemPtr> items;
        if (auto a = v.asArray())
            for (auto& spec : *a)
                if (auto i = std::dynamic_pointer_cast<NavigationItem>(ctx.build(spec))) items.push_back(i);
        setItems(items);
        return true;
    }
    return View::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- TabBar

bool TabBarItem::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "title") { title_ = v.stringOr(""); return true; }
    if (key == "image") { image_ = ctx.image(v); return true; }
    if (key == "tag") { tag_ = int(v.intOr(0)); return true; }
    if (key == "badgeValue") { badge_ = v.stringOr(""); return true; }
    return false;
}

TabBar::TabBar() : View(Rect(0, 0, 320, kHeight)) {}

void TabBar::setItems(std::vector<TabBarItemPtr> items) {
    items_ = std::move(items);
    std::weak_ptr<Object> weak = weak_from_this();
    for (auto& i : items_)
        i->onChange = [weak] {
            if (auto s = weak.lock()) static_cast<TabBar*>(s.get())->setNeedsDisplay();
        };
    if (selected_ && std::none_of(items_.begin(), items_.end(), [&](auto& i) { return i.get() == selected_; }))
        selected_ = nullptr;
    setNeedsDisplay();
}

void TabBar::setSelectedItem(TabBarItem* item) {
    selected_ = item;
    setNeedsDisplay();
}

Rect TabBar::frameForItem(size_t index) const {
    Rect b = bounds();
    if (items_.empty()) return Rect();
    double w = b.width() / double(items_.size());
    return Rect(b.x() + w * double(index), b.y(), w, b.height());
}

void TabBar::layoutSubviews() {}

void TabBar::drawRect(Context& c, const Rect&) {
    Rect b = bounds();
    c.setFillColor(Color(0.1, 0.1, 0.1, 1));
    c.fillRect(b);
    Font f = Font::boldSystemFont(10);
    for (size_t i = 0; i < items_.size(); ++i) {
        Rect r = frameForItem(i);
        bool sel = items_[i].get() == selected_;
        if (sel) {
            c.setFillColor(Color(1, 1, 1, 0.15));
            c.fillRoundedRect(rectInset(r, 2, 2), 4);
        }
        if (auto img = items_[i]->image()) {
            Size s = img->size();
            Rect ir(r.midX() - s.width / 2, r.y() + 4, s.width, s.height);
            if (sel) {
                // The selected tab's picture is tinted, as a tab bar does: its shape (the image's
                // alpha) filled with the selection's blue, lighter at the top.
                c.saveGState();
                c.clipToMask(ir, img, MaskMode::Alpha);
                c.drawLinearGradient(Point(0, ir.minY()), Point(0, ir.maxY()),
                                     {{0, Color(0.6, 0.85, 1, 1)}, {1, Color(0.2, 0.55, 1, 1)}});
                c.restoreGState();
            } else {
                c.drawImage(ir, img);
            }
        }
        c.setFillColor(sel ? Color(0.4, 0.7, 1, 1) : Color::lightGray());
        c.drawText(items_[i]->title(), Rect(r.x(), r.maxY() - 14, r.width(), 14), f, TextAlignment::Center, LineBreakMode::TailTruncation);
        if (!items_[i]->badgeValue().empty()) {
            c.setFillColor(Color::red());
            c.fillEllipse(Rect(r.maxX() - 26, r.y() + 2, 18, 18));
            c.setFillColor(Color::whiteColor());
            c.drawText(items_[i]->badgeValue(), Rect(r.maxX() - 26, r.y() + 4, 18, 14), f, TextAlignment::Center);
        }
    }
}

void TabBar::touchesEnded(const TouchSet& touches, Event*) {
    Touch* t = touches.anyObject();
    if (!t || items_.empty()) return;
    Point p = t->locationInView(this);
    if (!rectContainsPoint(bounds(), p)) return;
    int index = int((p.x - bounds().x()) / (bounds().width() / double(items_.size())));
    index = std::clamp(index, 0, int(items_.size()) - 1);
    if (!items_[size_t(index)]->isEnabled()) return;
    if (onSelect) onSelect(index);
}

}  // namespace platform
