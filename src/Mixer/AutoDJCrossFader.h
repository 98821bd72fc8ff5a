// AutoDJCrossFader: the crossfader of the iPad Auto DJ screen.
#pragma once

#include "Mixer/CrossFader.h"

class AutoDJCrossFader : public CrossFader {
public:
    using CrossFader::CrossFader;
    std::string className() const override { return "AutoDJCrossFader"; }

protected:
    void setImages() override;
    void setMargins() override;
};
