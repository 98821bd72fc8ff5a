// CompactText: an optional text in one word, for records a library holds by the hundred thousand.
// A std::optional<std::string> takes 40 bytes whether set or not; a record has eight of them,
// most unset or short. Here a text of up to kInline bytes lies in the word itself, a longer one
// in a block of its own (its length, then its bytes), and an unset one is a zero word.
//
// Not thread-safe by itself: its owner guards it as it would a std::optional<std::string>.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

class CompactText {
public:
    // The longest text held in the word itself (its first byte tells the length).
    static constexpr size_t kInline = 7;

    CompactText() = default;
    explicit CompactText(std::string_view text) { assign(text); }
    explicit CompactText(const std::string& text) { assign(text); }
    explicit CompactText(const char* text) { assign(text); }
    CompactText(const std::optional<std::string>& text) {
        if (text) assign(*text);
    }
    CompactText(const CompactText& other) {
        if (other) assign(*other);
    }
    CompactText(CompactText&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    CompactText& operator=(const CompactText& other) {
        if (this != &other) *this = other.optional();
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        if (this != &other) {
            reset();
            word_ = std::exchange(other.word_, 0);
        }
        return *this;
    }
    CompactText& operator=(const std::optional<std::string>& text) {
        if (text)
            assign(*text);
        else
            reset();
        return *this;
    }
    ~CompactText() { reset(); }

    bool has_value() const { return word_ != 0; }
    explicit operator bool() const { return word_ != 0; }
    // The text ("" when unset); valid until the text is changed.
    std::string_view operator*() const {
        if (word_ & 1) return std::string_view(reinterpret_cast<const char*>(&word_) + 1, size_t((word_ & 0xFF) >> 1));
        if (!word_) return {};
        const char* block = reinterpret_cast<const char*>(uintptr_t(word_));
        uint32_t size;
        std::memcpy(&size, block, sizeof size);
        return std::string_view(block + sizeof size, size);
    }
    std::string value_or(std::string_view fallback) const { return std::string(word_ ? **this : fallback); }
    std::optional<std::string> optional() const {
        if (!word_) return std::nullopt;
        return std::string(**this);
    }
    operator std::optional<std::string>() const { return optional(); }
    void reset() {
        if (word_ && !(word_ & 1)) std::free(reinterpret_cast<void*>(uintptr_t(word_)));
        word_ = 0;
    }
    void assign(std::string_view text) {
        reset();
        if (text.size() <= kInline) {
            // The length (shifted, with the low bit set) in the first byte, the text after it.
            uint64_t word = uint64_t(text.size() << 1 | 1);
            if (!text.empty()) std::memcpy(reinterpret_cast<char*>(&word) + 1, text.data(), text.size());
            word_ = word;
            return;
        }
        if (text.size() > UINT32_MAX) throw std::length_error("text too long");
        uint32_t size = uint32_t(text.size());
        char* block = static_cast<char*>(std::malloc(sizeof size + text.size()));
        if (!block) throw std::bad_alloc();
        std::memcpy(block, &size, sizeof size);
        std::memcpy(block + sizeof size, text.data(), text.size());
        word_ = uint64_t(uintptr_t(block));
    }

private:
    // The first byte in memory is the low byte of the word, and a block's address is even.
    static_assert(std::endian::native == std::endian::little, "the length byte is the word's low byte");
    static_assert(alignof(std::max_align_t) >= 2, "a block's address leaves the low bit free");
    uint64_t word_ = 0;
};
