#include "Videos/Thumbnail.h"

#include "Videos/VideoServices.h"

ThumbnailPtr Thumbnail::initWithUrl(std::string url, uint32_t width, uint32_t height, std::string idVideo) {
    auto t = std::make_shared<Thumbnail>();
    t->url = std::move(url);
    t->width = width;
    t->height = height;
    t->idVideo = std::move(idVideo);
    return t;
}

AsyncWebImagePtr Thumbnail::getWebImage() {
    if (!webImage)
        webImage = AsyncWebImage::initWithUrl(url, VideoServices::cacheKeyForVideoId(idVideo), defaultImage());
    return webImage;
}

platform::ImagePtr Thumbnail::defaultImage() {
    static platform::ImagePtr image = platform::Image::imageNamed("default_video_thumbnail.png");
    return image;
}
