// The keys of a stored dictionary whose shape is known ("playlists.bin"'s top and its playlists,
// "videos.dat"'s top): a binary property list keeps each key's text once for every dictionary
// that uses it, so one damaged byte there renames the key everywhere. Such a key is told from a
// key of another version (kept as read) by its likeness to a key the shape holds that is missing.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform::storedkeys {

// What a stored field holds, as every writer stores it.
enum class Kind {
    Text,      // a text
    Date,      // a date of a finite time
    Flag,      // a boolean
    Number,    // an integer or a real
    Count,     // a whole number of 0 .. 2^32-1
    Float,     // a number that a float holds
    List,      // a list
    TextList,  // a list of texts
};

inline bool holds(Kind kind, const Value& v) {
    switch (kind) {
        case Kind::Text: return v.isString();
        case Kind::Date: return v.isDate() && std::isfinite(v.asDate()->secondsSinceReferenceDate);
        case Kind::Flag: return v.isBool();
        case Kind::Number: return v.isInt() || v.isReal();
        case Kind::Count: return v.isInt() && *v.asInt() >= 0 && *v.asInt() <= int64_t(UINT32_MAX);
        case Kind::Float:
            return (v.isReal() || v.isInt()) && std::isfinite(*v.asReal()) &&
                   std::fabs(*v.asReal()) <= double(std::numeric_limits<float>::max());
        case Kind::List: return v.isArray();
        case Kind::TextList:
            if (!v.isArray()) return false;
            for (const Value& e : *v.asArray())
                if (!e.isString()) return false;
            return true;
    }
    return false;
}

// "a text", "a date" ...: the kind as a message names it.
inline const char* kindText(Kind kind) {
    switch (kind) {
        case Kind::Text: return "a text";
        case Kind::Date: return "a date";
        case Kind::Flag: return "a boolean";
        case Kind::Number: return "a number";
        case Kind::Count: return "a count";
        case Kind::Float: return "a real";
        case Kind::List: return "a list";
        case Kind::TextList: return "a list of texts";
    }
    return "";
}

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

// What is said when the entry under `from` is read as `key`'s.
inline std::string renamedLine(std::string_view key, std::string_view from) {
    return "\"" + std::string(key) + "\" is missing; the entry under \"" + std::string(from) +
           "\", a damaged form of it, is read in its place";
}

// When the dictionary lacks key and holds it renamed (as find tells), that entry is moved under
// key: answers the line that says so, else "".
inline std::string putBackRenamed(Value& dict, std::string_view key, Known known) {
    std::string from;
    const Value* found = find(dict, key, known, &from);
    if (!found || from.empty()) return "";
    Value moved = *found;
    dict.remove(from);
    dict.set(std::string(key), std::move(moved));
    return renamedLine(key, from);
}

// Reads the entries of a dictionary of a known shape, saying in `problems` what is wrong: an entry
// read from the key damage renamed it to (the renamed keys are kept for others()), a key every
// version writes that is missing beside keys this version does not know (one may be it, too
// damaged to tell), and a key without which nothing of its part can be read.
class EntryReader {
public:
    EntryReader(const Value& dict, Known known, std::vector<std::string>& problems)
        : dict_(dict), known_(known), problems_(problems), unknownKeys_(!others(dict, known).empty()) {}
    // `always`: every version writes the key. `lost`: what its lack costs, when nothing of its
    // part can be read without it (said whether unknown keys are there or not).
    const Value* entry(std::string_view key, bool always, const char* lost = nullptr) {
        std::string from;
        const Value* v = find(dict_, key, known_, &from);
        if (!from.empty()) {
            problems_.push_back(renamedLine(key, from));
            renamed_.push_back(std::move(from));
        } else if (!v && lost) {
            problems_.push_back("\"" + std::string(key) + "\", which every version writes, is missing; " + lost);
        } else if (!v && always && unknownKeys_) {
            problems_.push_back("\"" + std::string(key) +
                                "\" is missing beside keys this version does not know (one may be it, damaged); they "
                                "are kept as read");
        }
        return v;
    }
    // The keys read as renamed known ones.
    const std::vector<std::string>& renamed() const { return renamed_; }

private:
    const Value& dict_;
    Known known_;
    std::vector<std::string>& problems_;
    const bool unknownKeys_;
    std::vector<std::string> renamed_;
};

}  // namespace platform::storedkeys
