/*
 * Collects the base names of a library's own-file tracks into a set once, then answers exact,
 * split-at-dot and near-match questions from it. The set is filled only in the constructor, so
 * later changes to the library go unseen; a null library leaves it empty and every answer false.
 */
#include "Networking/LibraryBaseNames.h"

#include "Library/MediaItem.h"
#include "Library/Playlists.h"

#include <algorithm>
#include <vector>

LibraryBaseNames::LibraryBaseNames(const Playlists* library) {
    if (!library) return;
    for (const auto& [hash, item] : library->mediaItems())
        if (item && !item->fileInResourceBundle())
            if (std::string base = item->baseName(); !base.empty()) names_.insert(std::move(base));
}

bool LibraryBaseNames::namesFileOfATrack(std::string_view fileName) const {
    // The search starts at 1, so a leading dot makes no empty base: "My.Song.cover.png" is tried
    // as "My", then as "My.Song".
    for (size_t dot = fileName.find('.', 1); dot != std::string_view::npos; dot = fileName.find('.', dot + 1))
        if (dot + 1 < fileName.size() && contains(fileName.substr(0, dot))) return true;
    return false;
}

namespace {

// Whether a and b are at most two edits apart (bytes changed, added or removed).
bool withinTwoEdits(std::string_view a, std::string_view b) {
    constexpr size_t kMost = 2;
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > kMost) return false;
    std::vector<size_t> row(b.size() + 1), next(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        size_t least = next[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            least = std::min(least, next[j]);
        }
        // The least value never falls from one row to the next, so once past 2 the result cannot
        // come back.
        if (least > kMost) return false;
        row.swap(next);
    }
    return row[b.size()] <= kMost;
}

}  // namespace

bool LibraryBaseNames::mayBeNameOf(std::string_view base) const {
    if (contains(base)) return true;
    for (const std::string& name : names_)
        if (withinTwoEdits(name, base)) return true;
    return false;
}
