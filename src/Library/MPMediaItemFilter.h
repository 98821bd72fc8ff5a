// MPMediaItemFilter: a test that a music-library song must pass to be answered by the queries of
// iPodLibraryUtils.
#pragma once

#include <memory>

#include "platform/media/MediaLibraryItem.h"

class MPMediaItemFilter {
public:
    virtual ~MPMediaItemFilter() = default;
    virtual bool mediaItemAccepted(const platform::media::MediaLibraryItem& item) const = 0;
};

using MPMediaItemFilterPtr = std::shared_ptr<MPMediaItemFilter>;
