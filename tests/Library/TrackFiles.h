// Files of the library's tracks that the track tests lay out by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"

namespace tracktest {

// A path in the folder of the library's tracks.
inline std::string tracks(const std::string& name) { return platform::paths::append(MediaItem::documentsPath(), name); }

// Writes a file (and its folders) with the text.
inline void touch(const std::string& path, std::string_view text = "x") {
    platform::files::createDirectory(platform::paths::deletingLastComponent(path));
    ASSERT_TRUE(platform::files::writeAtomically(path, text)) << path;
}

}  // namespace tracktest
