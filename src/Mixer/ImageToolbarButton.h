// ImageToolbarButton: a bar item whose view is a custom button showing the item's image, or a
// title over the image stretched between its caps. Main thread only.
#pragma once

#include "platform/ui/Bars.h"

class ImageToolbarButton : public platform::BarButtonItem {
public:
    ImageToolbarButton() = default;  // from a layout: the button is made at awakeFromNib
    // initWithImage:style:target:action:
    static std::shared_ptr<ImageToolbarButton> initWithImage(platform::ImagePtr image, Style style,
                                                             const platform::ObjectPtr& target, const std::string& action);
    // initWithTitle:font:textColor:backgroundImage:style:target:action:
    static std::shared_ptr<ImageToolbarButton> initWithTitle(const std::string& title, const platform::Font& font,
                                                             const platform::Color& textColor, platform::ImagePtr background,
                                                             Style style, const platform::ObjectPtr& target,
                                                             const std::string& action);
    std::string className() const override { return "ImageToolbarButton"; }
    void awakeFromNib() override;

    virtual void setupButton(const platform::ButtonPtr& button);
    void setupTitledButton(const std::string& title, platform::ImagePtr image, const platform::Font& font,
                           const platform::Color& color);
    bool hasTitle() const;
    platform::Size size() const;
    void setSize(double width, double height);
    const platform::ButtonPtr& button() const { return button_; }

protected:
    void makeButton();
    platform::ButtonPtr button_;
};
