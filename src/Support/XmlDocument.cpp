/*
 * Wraps a root element and turns its tree into the bytes of a whole XML document. The tree first
 * becomes one UTF-8 string behind the declaration, and that string is then converted code point by
 * code point into the wanted encoding, or copied as it is for UTF-8. Writing to a file builds on
 * that conversion, so a character the encoding cannot hold stops the write before the file is
 * touched.
 */
#include "Support/XmlDocument.h"

#include "platform/foundation/Files.h"

XmlDocumentPtr XmlDocument::initWithRootElementName(std::string name) {
    return initWithRootElement(XmlElement::elementWithName(std::move(name)));
}

XmlDocumentPtr XmlDocument::initWithRootElement(XmlElementPtr root) {
    auto doc = std::make_shared<XmlDocument>();
    doc->rootElement_ = std::move(root);
    return doc;
}

std::string XmlDocument::documentString() const {
    std::string out;
    if (rootElement_) rootElement_->appendToString(out);
    return out;
}

std::string XmlDocument::xmlEncodingString(int encoding) {
    switch (encoding) {
        case kEncodingISOLatin1: return "ISO-8859-1";
        case kEncodingUTF16: return "UTF-16";
        // ASCII is declared as UTF-8 too, which stays true of the bytes because ASCII is a subset
        // of UTF-8.
        default: return "UTF-8";
    }
}

namespace {

// Decodes the UTF-8 that the serialiser produced (already cleaned of invalid sequences).
template <typename Fn>
bool forEachCodePoint(const std::string& s, Fn fn) {
    size_t i = 0;
    while (i < s.size()) {
        auto b0 = uint8_t(s[i]);
        uint32_t cp;
        size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : 4;
        if (i + len > s.size()) return false;
        cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
        // fn can stop the walk by answering false; the caller sees the same false as for a
        // sequence cut off at the end.
        if (!fn(cp)) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::optional<platform::Data> XmlDocument::documentDataWithEncoding(int encoding) const {
    std::string text = "<?xml version='1.0' encoding='" + xmlEncodingString(encoding) + "'?>\r\n" + documentString();
    platform::Data out;
    switch (encoding) {
        case kEncodingISOLatin1:
        case kEncodingASCII: {
            // ISO Latin-1 maps its bytes one to one to U+0000 to U+00FF, so below the limit the
            // code point is itself the output byte. U+20AC exceeds both limits and makes the whole
            // conversion fail; the bytes gathered so far are discarded.
            uint32_t limit = encoding == kEncodingASCII ? 0x7F : 0xFF;
            bool ok = forEachCodePoint(text, [&](uint32_t cp) {
                if (cp > limit) return false;
                out.push_back(uint8_t(cp));
                return true;
            });
            if (!ok) return std::nullopt;
            return out;
        }
        case kEncodingUTF16: {
            out.push_back(0xFF);
            out.push_back(0xFE);
            auto put = [&](uint16_t u) {
                out.push_back(uint8_t(u & 0xFF));
                out.push_back(uint8_t(u >> 8));
            };
            bool ok = forEachCodePoint(text, [&](uint32_t cp) {
                // Code points from 0x10000 need a surrogate pair: U+1F600 leaves 0xF600, whose
                // upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00, written as 3D
                // D8 00 DE.
                if (cp >= 0x10000) {
                    cp -= 0x10000;
                    put(uint16_t(0xD800 + (cp >> 10)));
                    put(uint16_t(0xDC00 + (cp & 0x3FF)));
                } else {
                    put(uint16_t(cp));
                }
                return true;
            });
            if (!ok) return std::nullopt;
            return out;
        }
        default:
            return platform::Data(text.begin(), text.end());
    }
}

bool XmlDocument::writeToFile(const std::optional<std::string>& path, int encoding) const {
    if (!rootElement_) return false;
    auto data = documentDataWithEncoding(encoding);
    // Tested before the data, so a call without a path answers true whatever the conversion gave.
    if (!path) return true;
    if (!data) return false;
    return platform::files::writeAtomically(*path, *data);
}
