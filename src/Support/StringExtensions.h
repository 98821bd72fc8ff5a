// Letter-pair similarity of two texts (the string group "NSStringExtensions"): how alike two
// titles are, used to match music videos to songs. Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace NSStringExtensions {

// The Sorensen-Dice coefficient over adjacent character pairs of the upper-cased words of both
// texts, 0..1. Texts without a single pair between them are not alike at all: 0.
float similarityWithString(const std::string& receiver, const std::string& other);
// The pairs of every word (split at single blanks), word after word. Pairs are UTF-8 text.
std::vector<std::string> _wordLetterPairs(const std::string& text);
// The adjacent two-character pieces of one word (none for 0 or 1 characters).
std::vector<std::string> _letterPairs(const std::string& word);

}  // namespace NSStringExtensions
