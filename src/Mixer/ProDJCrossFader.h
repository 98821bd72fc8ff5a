// ProDJCrossFader: the crossfader of the iPad pro DJ screen, with arrow buttons that ask
// the mixer for an animated move to either end.
#pragma once

#include "Mixer/CrossFader.h"

class ProDJCrossFader : public CrossFader {
public:
    using CrossFader::CrossFader;
    std::string className() const override { return "ProDJCrossFader"; }

protected:
    void setImages() override;
    void setMargins() override;
    bool useButtons() const override { return true; }
    platform::ImagePtr leftButtonImage() const override;
    platform::ImagePtr rightButtonImage() const override;
};
