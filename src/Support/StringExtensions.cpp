/*
 * Scores two texts by the adjacent character pairs they share. Both are upper-cased, cut into
 * words at blanks and turned into pairs, so no pair spans two words; the score is twice the
 * matches over the pairs of both sides.
 */
#include "Support/StringExtensions.h"

#include <string_view>

#include "platform/foundation/Utf8.h"

namespace NSStringExtensions {

namespace {

// Upper case for ASCII and the Latin-1 letters (song titles are mostly these), locale-free.
char32_t upper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    // 0xf7 is the division sign, which sits among the letters and has no capital.
    if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return c - 32;
    // The capital of this letter lies outside Latin-1, so subtracting 32 would give the wrong
    // character.
    if (c == 0xff) return 0x178;
    return c;
}

std::vector<std::string> pairsOf(const std::u32string& word) {
    std::vector<std::string> pairs;
    // This also keeps size() - 1 below from wrapping round for an empty word.
    if (word.size() < 2) return pairs;
    pairs.reserve(word.size() - 1);
    for (size_t i = 0; i + 1 < word.size(); ++i) {
        std::string p;
        platform::appendUtf8(p, word[i]);
        platform::appendUtf8(p, word[i + 1]);
        pairs.push_back(std::move(p));
    }
    return pairs;
}

}  // namespace

std::vector<std::string> _letterPairs(const std::string& word) { return pairsOf(platform::decodeUtf8Lenient(word)); }

std::vector<std::string> _wordLetterPairs(const std::string& text) {
    std::vector<std::string> all;
    std::u32string word;
    auto flush = [&] {
        for (auto& p : pairsOf(word)) all.push_back(std::move(p));
        word.clear();
    };
    for (char32_t c : platform::decodeUtf8Lenient(text)) {
        if (c == U' ') flush();
        else word.push_back(c);
    }
    // The last word has no blank after it, so it is flushed here.
    flush();
    return all;
}

float similarityWithString(const std::string& receiver, const std::string& other) {
    auto upperText = [](const std::string& s) {
        std::string out;
        for (char32_t c : platform::decodeUtf8Lenient(s)) platform::appendUtf8(out, upper(c));
        return out;
    };
    std::vector<std::string> mine = _wordLetterPairs(upperText(receiver));
    std::vector<std::string> theirs = _wordLetterPairs(upperText(other));
    // Counted before the loop below removes entries from theirs.
    const size_t total = mine.size() + theirs.size();
    if (total == 0) return 0.0f;  // nothing to compare: not alike (avoids 0 / 0)
    size_t matches = 0;
    for (const auto& p : mine) {
        for (size_t j = 0; j < theirs.size(); ++j) {
            if (theirs[j] == p) {
                ++matches;
                // A matched pair is used up, so repeats count only as often as both sides have
                // them: "AAA" against "AA" gives one match out of three pairs, 2/3.
                theirs.erase(theirs.begin() + long(j));
                break;
            }
        }
    }
    return float(2.0 * double(matches) / double(total));
}

}  // namespace NSStringExtensions
