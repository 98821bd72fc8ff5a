/*
 * Gives buttons a shared look. customizeButton restyles an existing button, and whiteButton builds
 * a new one through that same path before adding the title and action; the black look is left to a
 * toolbar helper.
 */
#include "Mixer/Controls.h"

#include "Mixer/ButtonAdditions.h"

void Controls::customizeButton(platform::Button& button, bool darkTextColor, platform::ImagePtr image) {
    button.setContentHorizontalAlignment(platform::ContentHorizontalAlignment::Center);
    button.setContentVerticalAlignment(platform::ContentVerticalAlignment::Center);
    platform::ImagePtr bcg = platform::Image::imageNamed("op_white_button.png");
    // The left cap of 14 points keeps that end unstretched at any button width, and a top cap of 0
    // means no vertical stretching zone. If the picture can't be loaded, the background image is
    // set to null.
    button.setBackgroundImage(bcg ? bcg->stretchableImage(kWhiteButtonCapWidth, 0) : nullptr, platform::StateNormal);
    button.setTitleColor(platform::Color::black(), platform::StateNormal);
    if (darkTextColor) button.setTitleColor(platform::Color::whiteColor(), platform::StateHighlighted);
    if (image) button.setImage(image, platform::StateNormal);
    button.setBackgroundColor(platform::Color::clear());
}

void Controls::makeBlack(platform::Button& button) {
    appearAsToolbarButtonWithNormalBackgroundImage(button, platform::Image::imageNamed("black_button_bcg.png"));
}

platform::ButtonPtr Controls::whiteButton(const platform::Rect& frame, const platform::ObjectPtr& target,
                                          const std::string& action, platform::ImagePtr image,
                                          const std::string& title, bool darkTextColor) {
    auto button = std::make_shared<platform::Button>(frame);
    customizeButton(*button, darkTextColor, std::move(image));
    button->setTitle(title, platform::StateNormal);
    // Without a target or an action name the button is still returned, with no touch action
    // attached.
    if (target && !action.empty()) button->addTarget(target, action, platform::TouchUpInside);
    return button;
}
