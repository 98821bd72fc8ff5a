// The keys of a stored dictionary whose shape is known ("playlists.bin"'s top and its playlists,
// "videos.dat"'s top): a binary property list keeps each key's text once for every dictionary
// that uses it, so one damaged byte there renames the key everywhere. Such a key is told from a
// key of another version (kept as read) by its likeness to a key the shape holds that is missing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform::storedkeys {

// The keys a dictionary's shape holds (an array of them).
using Known = std::span<const std::string_view>;

inline bool isKnown(std::string_view key, Known known) {
    for (std::string_view k : known)
        if (k == key) return true;
    return false;
}

// A key damage may have made of `key`: as long, with at most two bytes changed.
inline bool looksRenamedFrom(std::string_view other, std::string_view key) {
    if (other.size() != key.size() || other == key) return false;
    int changed = 0;
    for (size_t i = 0; i < key.size(); ++i)
        if (other[i] != key[i] && ++changed > 2) return false;
    return true;
}

// The entry under key; when the dictionary lacks it, the entry under the one key that no key of
// `known` is and that looks renamed from it (*renamed then names that key), else null.
inline const Value* find(const Value& dict, std::string_view key, Known known, std::string* renamed) {
    if (renamed) renamed->clear();
    const Value::Dict* d = dict.asDict();
    if (!d) return nullptr;
    if (auto it = d->find(key); it != d->end()) return &it->second;
    const Value* found = nullptr;
    std::string from;
    for (const auto& [k, v] : *d) {
        if (isKnown(k, known) || !looksRenamedFrom(k, key)) continue;
        if (found) return nullptr;  // two alike: neither is taken for it
        found = &v;
        from = k;
    }
    if (found && renamed) *renamed = from;
    return found;
}

// The entries under keys that no key of `known` is, nor any of `taken` (keys read as renamed
// known ones), in the keys' order: what another version stored, to be written back as read.
inline Value::Dict others(const Value& dict, Known known, const std::vector<std::string>& taken = {}) {
    Value::Dict out;
    const Value::Dict* d = dict.asDict();
    if (!d) return out;
    for (const auto& [k, v] : *d) {
        if (isKnown(k, known)) continue;
        bool wasTaken = false;
        for (const std::string& t : taken) wasTaken = wasTaken || t == k;
        if (!wasTaken) out.emplace_hint(out.end(), k, v);
    }
    return out;
}

}  // namespace platform::storedkeys
