// VolumeBarSublayerDelegate: answers every layer of a volume bar by asking the bar (its container,
// which owns the delegate) for the layer's image.
#pragma once

#include "platform/ui/Layer.h"

class VolumeBarBase;

class VolumeBarSublayerDelegate : public platform::LayerDelegate {
public:
    explicit VolumeBarSublayerDelegate(VolumeBarBase* container) : container_(container) {}
    bool displayLayer(platform::Layer& layer) override;
    VolumeBarBase* container() const { return container_; }

private:
    VolumeBarBase* container_;
};
