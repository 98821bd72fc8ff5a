// ImageToolbarToggleButton: a picture bar item that steps through a list of images on each tap
// (besides sending its own action). Main thread only.
#pragma once

#include <vector>

#include "Mixer/ImageToolbarButton.h"

class ImageToolbarToggleButton : public ImageToolbarButton {
public:
    ImageToolbarToggleButton() = default;
    // initWithImages:target:action:
    static std::shared_ptr<ImageToolbarToggleButton> initWithImages(std::vector<platform::ImagePtr> images,
                                                                    const platform::ObjectPtr& target,
                                                                    const std::string& action);
    std::string className() const override { return "ImageToolbarToggleButton"; }

    void setImages(std::vector<platform::ImagePtr> images);
    const std::vector<platform::ImagePtr>& images() const { return images_; }
    int currentState() const { return currentState_; }
    void setState(int index);
    void setupButton(const platform::ButtonPtr& button) override;
    void onClick();

private:
    std::vector<platform::ImagePtr> images_;
    int currentState_ = 0;
};
