// LabelToolbarButton: a bar item whose view is a label, optionally upper-cased or capitalised.
// Main thread only.
#pragma once

#include "platform/ui/Bars.h"

// Describes a bar item that displays its title in a label, with the case flags applied to the
// displayed text only. The flags can come from the layout or the setters; changing one does not
// rewrite a label already shown, which picks up the new rule at the next setTitle that alters its
// text.
class LabelToolbarButton : public platform::BarButtonItem {
public:
    std::string className() const override { return "LabelToolbarButton"; }
    void awakeFromNib() override;

    platform::Font font() const;
    void setFont(const platform::Font& font);
    std::string processTitle(const std::string& text) const;
    void setTitle(const std::string& t) override;
    void setPossibleTitles(std::set<std::string> titles) override;
    bool uppercase() const { return _uppercase; }
    void setUppercase(bool u) { _uppercase = u; }
    bool capitalize() const { return _capitalize; }
    void setCapitalize(bool c) { _capitalize = c; }
    const platform::LabelPtr& label() const { return _label; }
    bool setLayoutProperty(std::string_view key, const platform::Value& value, platform::LayoutContext& context) override;

private:
    platform::LabelPtr _label;
    bool _capitalize = false;
    bool _uppercase = false;
};
