/*
 * Adjusts views and their layers in place, either one layer at a time (border, pulse, actions,
 * background) or over a whole view tree. The tree walks test for a button, label or text field
 * first and stop there; other views hand the call on to their subviews, so the recursion ends at
 * those controls or at views without children.
 */
#include "Support/ViewLayerAdditions.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/Control.h"
#include "platform/ui/TextInput.h"

using namespace platform;

namespace QZRAdditions {

namespace {
std::string upper(std::string s) {
    // ASCII letters only: other bytes (UTF-8 sequences) are left as they are.
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}
}  // namespace

// The starting colour is read once, at the call. The layer's own border colour is not changed
// here, only animated.
void pulseBorderColor(View& view, const Color& color, double durationSec) {
    Layer& layer = view.layer();
    BasicAnimation a;
    a.keyPath = "borderColor";
    a.from = AnimatedValue(layer.borderColor());
    a.to = AnimatedValue(color);
    a.durationSec = durationSec;
    a.autoreverses = true;
    a.repeatCount = BasicAnimation::forever();
    a.timing = TimingFunction::EaseInEaseOut;
    layer.addAnimation(a, kBorderPulseKey);
}

void stopBorderColorPulseAndSetToColor(View& view, const Color& color) {
    view.layer().removeAnimation(kBorderPulseKey);
    view.layer().setBorderColor(color);
}

void setBorderWidth(View& view, double width, const Color& borderColor, double cornerRadius) {
    Layer& l = view.layer();
    l.setBorderWidth(width);
    l.setBorderColor(borderColor);
    l.setCornerRadius(cornerRadius);
}

void disableActions(Layer& layer, const std::vector<std::string>& names) {
    // Starts from an empty dictionary when the layer has none, since the whole dictionary is
    // written back below.
    Value actions = layer.actions().isDict() ? layer.actions() : Value::dict();
    for (auto& n : names) actions.set(n, Value());
    layer.setActions(std::move(actions));
}

void uppercaseView(View& view) {
    if (auto* b = dynamic_cast<Button*>(&view)) {
        // A state without a title is skipped, so none is created for it.
        for (unsigned s : {unsigned(StateNormal), unsigned(StateHighlighted), unsigned(StateDisabled), unsigned(StateSelected)})
            if (auto t = b->titleForState(s)) b->setTitle(upper(*t), s);
        return;
    }
    if (auto* l = dynamic_cast<Label*>(&view)) {
        l->setText(upper(l->text()));
        return;
    }
    if (auto* f = dynamic_cast<TextField*>(&view)) {
        f->setText(upper(f->text()));
        return;
    }
    uppercaseSubviews(view);
}

void uppercaseSubviews(View& view) {
    // Walks a copy of the list, so the loop does not depend on the view's own list staying
    // unchanged.
    auto subs = view.subviews();
    for (auto& s : subs) uppercaseView(*s);
}

void setFontOnView(View& view, const Font& font) {
    if (auto* b = dynamic_cast<Button*>(&view)) {
        if (!b->currentTitle().empty()) b->titleLabel()->setFont(font);
        return;
    }
    if (auto* l = dynamic_cast<Label*>(&view)) {
        l->setFont(Font(font.name, l->font().size));
        // A 20-point font given to a 12-point label sets the new face at 12 points.
        return;
    }
    if (auto* f = dynamic_cast<TextField*>(&view)) {
        f->setFont(font);
        return;
    }
    setFontOnSubviews(view, font);
}

void setFontOnSubviews(View& view, const Font& font) {
    auto subs = view.subviews();
    for (auto& s : subs) setFontOnView(*s, font);
}

void resizeLabels(View& view) {
    if (auto* l = dynamic_cast<Label*>(&view)) {
        double w = text::measure(l->text(), l->font()).width;
        Rect f = l->frame();
        // Text 130 wide in a 100-wide frame widens it to 130; text 80 wide leaves it at 100. The
        // origin stays, so the growth is on one side.
        if (w > f.width()) l->setFrame(Rect(f.origin, Size(w, f.height())));
        return;
    }
    auto subs = view.subviews();
    for (auto& s : subs) resizeLabels(*s);
}

LayerPtr insertBackgroundLayerColor(View& view, const Color& color, double opacity) {
    Layer& layer = view.layer();
    if (layer.sublayers().empty()) return nullptr;
    auto bg = Layer::layer();
    // With the anchor at the corner, the position below places that corner; a centred anchor would
    // shift the layer by half its size. The size is taken once, from the present bounds.
    bg->setAnchorPoint(Point(0, 0));
    bg->setBounds(Rect(Point(), view.bounds().size));
    bg->setPosition(view.bounds().origin);
    bg->setBackgroundColor(color);
    bg->setOpacity(opacity);
    layer.insertSublayer(bg, 0);
    return bg;
}

}  // namespace QZRAdditions
