/*
 * Shows a bar item's title through a label made when the item wakes from its layout. The base
 * class keeps the title as given, while the label receives the text after processTitle has applied
 * the case rule.
 */
#include "Mixer/LabelToolbarButton.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/Layout.h"

void LabelToolbarButton::awakeFromNib() {
    // No label exists yet, so font() answers the 14 point system font here.
    platform::Font f = font();
    platform::Size s = platform::text::measure(title(), f);
    _label = std::make_shared<platform::Label>(platform::Rect{0, 0, s.width, s.height});
    _label->setFont(f);
    _label->setText(processTitle(title()));
    _label->setBackgroundColor(platform::Color::clear());
    setCustomView(_label);
    // The width set in the layout acts as a minimum.
    setWidth(std::max(s.width, width()));
}

platform::Font LabelToolbarButton::font() const { return _label ? _label->font() : platform::Font::systemFont(14); }

// Ignored until the label exists. A larger font can widen the item, but a smaller one does not
// narrow it again.
void LabelToolbarButton::setFont(const platform::Font& f) {
    if (!_label || _label->font() == f) return;
    _label->setFont(f);
    platform::Size s = platform::text::measure(_label->text(), f);
    platform::Rect b = _label->bounds();
    _label->setBounds({b.origin.x, b.origin.y, s.width, s.height});
    setWidth(std::max(s.width, width()));
}

// Upper case wins when both flags are set. Capitalising also lowers the rest of each word, so
// "hELLO wORLD" becomes "Hello World".
std::string LabelToolbarButton::processTitle(const std::string& text) const {
    std::string out = text;
    if (_uppercase) {
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    } else if (_capitalize) {
        bool start = true;
        for (auto& ch : out) {
            // The character functions are undefined for negative values, which a plain char can
            // hold, hence the unsigned cast.
            unsigned char c = static_cast<unsigned char>(ch);
            if (std::isspace(c)) {
                start = true;
            } else {
                ch = char(start ? std::toupper(c) : std::tolower(c));
                start = false;
            }
        }
    }
    return out;
}

void LabelToolbarButton::setTitle(const std::string& t) {
    platform::BarButtonItem::setTitle(t);
    std::string processed = processTitle(t);
    if (_label && _label->text() != processed) _label->setText(processed);
}

void LabelToolbarButton::setPossibleTitles(std::set<std::string> titles) {
    double widest = 0;
    // Measures the processed titles, since changing case changes their width.
    for (auto& t : titles) widest = std::max(widest, platform::text::measure(processTitle(t), font()).width);
    platform::BarButtonItem::setPossibleTitles(std::move(titles));
    if (widest > width()) setWidth(widest);
}

bool LabelToolbarButton::setLayoutProperty(std::string_view key, const platform::Value& v, platform::LayoutContext& ctx) {
    if (key == "uppercase") { _uppercase = v.boolOr(false); return true; }
    if (key == "capitalize") { _capitalize = v.boolOr(false); return true; }
    return platform::BarButtonItem::setLayoutProperty(key, v, ctx);
}
