/*
 * Turns JSON text into a Value tree and a Value tree back into JSON text. Parsing is recursive
 * descent over one shared cursor: value() looks at the next byte and picks the reader for it,
 * calling itself for the members of arrays and objects, and each reader leaves the cursor just
 * past what it took. A parse error is thrown from wherever it is found, and parse() turns it into
 * a result holding a message and no value. Writing walks the tree recursively and appends
 * everything to one string.
 */
#include "platform/foundation/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/foundation/Utf8.h"

namespace platform::json {
namespace {

// Good for one document: the cursor and depth are not reset, and after a failure both stay where
// the throw left them. The text is only viewed, so it must outlive the parse.
struct Parser {
    std::string_view s;
    ParseOptions options;
    size_t i = 0;
    int depth = 0;

    [[noreturn]] void fail(const std::string& what) {
        int line = 1, col = 1;
        for (size_t k = 0; k < i && k < s.size(); ++k) {
            if (s[k] == '\n') { ++line; col = 1; } else { ++col; }
        }
        throw std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + what);
    }
    void skipSpace() {
        for (;;) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
            if (options.lineComments && i + 1 < s.size() && s[i] == '/' && s[i + 1] == '/') {
                while (i < s.size() && s[i] != '\n') ++i;
                // The comment stops at its newline, so go round again for that newline, further
                // space and further comments.
                continue;
            }
            return;
        }
    }
    // Leading space is skipped even when c is not found, so a failed try can still move the
    // cursor.
    bool consume(char c) {
        skipSpace();
        if (i < s.size() && s[i] == c) { ++i; return true; }
        return false;
    }
    void expect(char c) {
        if (!consume(c)) fail(std::string("expected '") + c + "'");
    }
    // The length is checked once up front, which keeps the four reads below inside the text.
    uint32_t hex4() {
        if (i + 4 > s.size()) fail("short \\u escape");
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
            else fail("bad \\u escape");
        }
        return v;
    }
    std::string str() {
        skipSpace();
        if (i >= s.size() || s[i] != '"') fail("expected a string");
        ++i;
        std::string out;
        while (true) {
            if (i >= s.size()) fail("unterminated string");
            char c = s[i++];
            if (c == '"') break;
            // Without the cast, UTF-8 bytes of 0x80 and up would be negative where char is signed
            // and would be refused here.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
            if (c != '\\') { out += c; continue; }
            if (i >= s.size()) fail("unterminated escape");
            char e = s[i++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                        i += 2;
                        uint32_t lo = hex4();
                        if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else fail("bad surrogate pair");
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default: fail("bad escape");
            }
        }
        return out;
    }
    Value number() {
        size_t start = i;
        bool real = false;
        if (s[i] == '-') ++i;
        // Gathers any run of number characters without checking their order; the conversions below
        // must then use up the whole run, so "1-2" is refused.
        while (i < s.size() && (isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-')) {
            if (s[i] == '.' || s[i] == 'e' || s[i] == 'E') real = true;
            ++i;
        }
        // strtoll and strtod need a terminating zero, which a view does not have.
        std::string t(s.substr(start, i - start));
        char* end = nullptr;
        if (!real) {
            long long v = strtoll(t.c_str(), &end, 10);
            if (end && *end == 0 && !t.empty() && t != "-") return Value(v);
        }
        double d = strtod(t.c_str(), &end);
        // The cursor goes back so that the error points at the number's first character.
        if (!end || *end != 0 || t.empty()) { i = start; fail("bad number"); }
        return Value(d);
    }
    // Does not look at what follows the word: in "truex" the x is left for the caller to refuse.
    bool word(std::string_view w) {
        if (s.substr(i, w.size()) == w) { i += w.size(); return true; }
        return false;
    }
    Value value() {
        skipSpace();
        if (i >= s.size()) fail("unexpected end of text");
        // Bounds the recursion, and so the stack. Scalars count too: 200 nested arrays pass when
        // the innermost is empty, but not when it holds a number.
        if (++depth > 200) fail("nesting too deep");
        Value out;
        char c = s[i];
        if (c == '{') {
            ++i;
            out = Value::dict();
            if (!consume('}')) {
                // A comma commits to another member, so a trailing comma fails: str() meets the
                // brace instead of a key.
                do {
                    std::string k = str();
                    expect(':');
                    out.set(std::move(k), value());
                } while (consume(','));
                expect('}');
            }
        } else if (c == '[') {
            ++i;
            out = Value::array();
            if (!consume(']')) {
                do { out.push(value()); } while (consume(','));
                expect(']');
            }
        } else if (c == '"') {
            out = Value(str());
        } else if (c == '-' || isdigit(static_cast<unsigned char>(c))) {
            out = number();
        } else if (word("true")) {
            out = Value(true);
        } else if (word("false")) {
            out = Value(false);
        } else if (word("null")) {
            out = Value();
        } else {
            fail("unexpected character");
        }
        --depth;
        return out;
    }
};

}  // namespace

ParseResult parse(std::string_view text, ParseOptions options) {
    Parser p{text, options};
    try {
        Value v = p.value();
        p.skipSpace();
        // Only space, and comments when allowed, may follow the value; "1 2" fails here.
        if (p.i != text.size()) p.fail("text after the end of the document");
        return {std::move(v), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    // Six characters and the terminating zero fit in the eight bytes.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

namespace {
void appendValue(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::Type::Bool: out += *v.asBool() ? "true" : "false"; break;
        case Value::Type::Int: out += std::to_string(*v.asInt()); break;
        case Value::Type::Real: {
            double d = *v.asReal();
            // JSON has no form for NaN or infinity, so such a number reads back as null.
            if (!std::isfinite(d)) {
                out += "null";
                break;
            }
            // Shortest text that reads back as the same double.
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            // to_chars writes no terminating zero, so r.ptr marks the end. 3.0 arrives as "3" and
            // leaves as "3.0"; 1e+30 already has an e, which number() takes as a Real.
            std::string text(buf, r.ptr);
            // A whole number keeps a fraction so that it reads back as a Real, not an Int.
            if (text.find_first_of(".eE") == std::string::npos) text += ".0";
            out += text;
            break;
        }
        case Value::Type::String: appendString(out, *v.asString()); break;
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : *v.asArray()) {
                if (!first) out += ", ";
                first = false;
                appendValue(out, item);
            }
            out += ']';
            break;
        }
        case Value::Type::Dict: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : *v.asDict()) {
                if (!first) out += ", ";
                first = false;
                appendString(out, key);
                out += ": ";
                appendValue(out, item);
            }
            out += '}';
            break;
        }
        // Null, and whatever type has no case above, still yields valid JSON.
        default: out += "null"; break;
    }
}
}  // namespace

std::string write(const Value& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

}  // namespace platform::json
