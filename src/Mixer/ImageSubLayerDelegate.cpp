/*
 * Supplies a layer's contents from a list of images, chosen by an index. Changing the index only
 * marks the layer as needing display; the image is set when displayLayer is called.
 */
#include "Mixer/ImageSubLayerDelegate.h"

#include <algorithm>

ImageSubLayerDelegate::ImageSubLayerDelegate(std::vector<platform::ImagePtr> images, platform::LayerPtr layer)
    : _theLayer(std::move(layer)), _aImages(std::move(images)) {
    if (_theLayer) _theLayer->setDelegate(this);
}

ImageSubLayerDelegate::ImageSubLayerDelegate(platform::ImagePtr image, platform::LayerPtr layer)
    : ImageSubLayerDelegate(std::vector<platform::ImagePtr>{std::move(image)}, std::move(layer)) {}

ImageSubLayerDelegate::~ImageSubLayerDelegate() {
    // Clears the link only if it still points here, so a delegate installed later on the same
    // layer is kept.
    if (_theLayer && _theLayer->delegate() == this) _theLayer->setDelegate(nullptr);
}

bool ImageSubLayerDelegate::displayLayer(platform::Layer& layer) {
    if (&layer != _theLayer.get()) return false;
    layer.setContents(currentImage());
    return true;
}

platform::ImagePtr ImageSubLayerDelegate::currentImage() const {
    // An empty list has no current image (the last index would underflow).
    if (_aImages.empty()) return nullptr;
    return _aImages[std::min<size_t>(_currentState, _aImages.size() - 1)];
}

void ImageSubLayerDelegate::setCurrentState(unsigned index) {
    // With three images, index 7 becomes 2.
    _currentState = _aImages.empty() ? 0 : std::min<unsigned>(index, unsigned(_aImages.size() - 1));
    if (_theLayer) _theLayer->setNeedsDisplay();
}
