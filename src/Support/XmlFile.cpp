/*
 * Takes XML bytes from memory or from a blocking HTTP GET and builds an XmlDocument from the
 * parser's callbacks. A failed fetch still yields a loader, with the error set and no bytes, so
 * callers go on to beginParsing() either way and learn the outcome from "done". While parsing,
 * arrRootElements is the stack of open elements, its back being the innermost, and currentString
 * gathers that element's text.
 */
#include "Support/XmlFile.h"

#include <cstdlib>

#include "Support/Utils.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/XmlParser.h"

XmlFilePtr XmlFile::initWithData(platform::Data bytes) {
    auto f = std::make_shared<XmlFile>();
    f->bytes_ = std::move(bytes);
    f->currentString.reserve(10);
    return f;
}

XmlFilePtr XmlFile::initWithData(std::string_view bytes) {
    return initWithData(platform::Data(bytes.begin(), bytes.end()));
}

size_t XmlFile::maxReplyBytes() {
    static const size_t bytes = [] {
        const char* v = std::getenv("QUORVANE_MAX_REPLY_BYTES");
        if (!v || !*v) return kMaxReplyBytes;
        const std::string text = v;
        // At most nine digits keeps the value within even a 32-bit unsigned long, so std::stoul
        // cannot throw; anything else becomes 0, which the range test below refuses.
        const bool digits = text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
        const size_t n = digits ? size_t(std::stoul(text)) : 0;
        if (n >= kMinReplyBytes && n <= kMaxReplyBytes) return n;
        QV_WARN("QUORVANE_MAX_REPLY_BYTES takes a number of bytes from %zu to %zu, not \"%s\": replies are read up to %zu bytes",
                kMinReplyBytes, kMaxReplyBytes, platform::escapeControlCharacters(text).c_str(), kMaxReplyBytes);
        return kMaxReplyBytes;
    }();
    return bytes;
}

XmlFilePtr XmlFile::initWithUrlString(const std::string& url, const std::atomic<bool>* cancel) {
    auto result = platform::httpGetSync(url, 10.0, false, maxReplyBytes(), platform::kDocumentDeadlineSec, cancel);
    if (result.ok && result.status >= 200 && result.status < 300) return initWithData(std::move(result.body));
    auto f = std::make_shared<XmlFile>();
    f->error_ = true;
    if (result.ok) f->errorMessage_ = "Failed to load XML: the server answered " + std::to_string(result.status);
    else f->errorMessage_ = result.error.empty() ? "Failed to load XML" : result.error;
    return f;
}

namespace {

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    // Text of white space alone becomes the empty string; otherwise " ab " has b = 1 and e = 2,
    // and two characters are kept.
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace

void XmlFile::beginParsing() {
    // Holds a reference for the whole parse and for the notifications; the loader must therefore
    // be owned by a shared_ptr, as the init methods make it.
    auto self = std::static_pointer_cast<XmlFile>(shared_from_this());
    if (error_ && !responseDoc_ && bytes_.empty()) {
        // The fetch failed: tell the observers once, as a failed parse would.
        Utils::sendNotification("done", self, platform::Value(platform::Value::Dict{{"errorMessage", errorMessage_}}),
                                false);
        return;
    }

    platform::XmlParser parser(std::move(bytes_));
    parser.maxDepth = kMaxDepth;
    bytes_.clear();
    elements_ = 0;
    bool tooMany = false;
    parser.onStartElement = [this, &parser, &tooMany](const std::string& name, const platform::XmlParser::Attributes&) {
        // kMaxElements is 16 MiB / 64 = 262144, so the element numbered 262145 aborts the parse
        // before it is created.
        if (++elements_ > kMaxElements) {
            tooMany = true;
            parser.abort();
            return;
        }
        currentString.clear();
        storingCharacters = true;
        auto element = XmlElement::elementWithName(name);
        // The first element becomes the root; later ones are appended to the innermost open
        // element, which must happen before they are pushed themselves.
        if (!responseDoc_) responseDoc_ = XmlDocument::initWithRootElement(element);
        if (!arrRootElements.empty()) arrRootElements.back()->appendChildElt(element);
        arrRootElements.push_back(element);
    };
    parser.onCharacters = [this](std::string_view text) {
        if (storingCharacters) currentString.append(text);
    };
    parser.onEndElement = [this](const std::string&) {
        storingCharacters = false;
        // For "<a> <b>x</b> </a>", b gets "x" and the buffer is emptied; the space after it is not
        // gathered, so at the end of a the buffer is empty and a keeps no text. An element holding
        // only white space gets the empty text instead.
        if (!currentString.empty() && !arrRootElements.empty()) {
            arrRootElements.back()->setInnerText(trimmed(currentString));
            currentString.clear();
        }
        if (!arrRootElements.empty()) arrRootElements.pop_back();
    };
    parser.onEndDocument = [self] { Utils::sendNotification("done", self, std::nullopt, false); };
    parser.onError = [this, self](const std::string& message) {
        error_ = true;
        errorMessage_ = message;
        Utils::sendNotification("done", self, platform::Value(platform::Value::Dict{{"errorMessage", message}}), false);
    };
    // tooMany singles out the abort made by the start handler; other failures are reported through
    // onError, not here.
    if (!parser.parse() && tooMany) {
        // What was read is dropped at once, not kept until the loader goes.
        responseDoc_.reset();
        arrRootElements.clear();
        error_ = true;
        errorMessage_ = "The document holds more than " + std::to_string(kMaxElements) + " elements";
        Utils::sendNotification("done", self, platform::Value(platform::Value::Dict{{"errorMessage", errorMessage_}}), false);
    }
}
