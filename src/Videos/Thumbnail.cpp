#include "Videos/Thumbnail.h"

#include <mutex>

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
    // Asked for again while missing, so that a process that starts before its resources are in
    // place still finds the picture later; once found it is kept.
    static std::mutex mutex;
    static platform::ImagePtr image;
    std::lock_guard lock(mutex);
    if (!image) image = platform::Image::imageNamed("default_video_thumbnail.png");
    return image;
}
