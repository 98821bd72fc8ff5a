// ImageSubLayerDelegate: shows one image of a list in a layer (the crossfader's thumb and track).
// It becomes the layer's delegate; the layer is kept, the delegate clears itself from the layer
// when it goes. Main thread only.
#pragma once

#include <vector>

#include "platform/ui/Layer.h"

class ImageSubLayerDelegate : public platform::LayerDelegate {
public:
    ImageSubLayerDelegate(std::vector<platform::ImagePtr> images, platform::LayerPtr layer);  // initWithImages:forLayer:
    ImageSubLayerDelegate(platform::ImagePtr image, platform::LayerPtr layer);                // initWithImage:forLayer:
    ~ImageSubLayerDelegate() override;
    ImageSubLayerDelegate(const ImageSubLayerDelegate&) = delete;
    ImageSubLayerDelegate& operator=(const ImageSubLayerDelegate&) = delete;

    // Sets the contents of its own layer to the current image (none for an empty list).
    bool displayLayer(platform::Layer& layer) override;
    // The image at the current state; null for an empty list.
    platform::ImagePtr currentImage() const;
    // Limited to the last index (0 for an empty list); asks for a redraw.
    void setCurrentState(unsigned index);
    unsigned currentState() const { return _currentState; }
    platform::Layer& layer() const { return *_theLayer; }

private:
    platform::LayerPtr _theLayer;
    std::vector<platform::ImagePtr> _aImages;
    unsigned _currentState = 0;
};
