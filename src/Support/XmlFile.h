// XmlFile: reads XML bytes (from memory, or fetched from a URL) into an XmlDocument tree and
// reports the end with the notification "done" (object: the loader; no userInfo after a complete
// parse, {"errorMessage": text} after a failure).
//
// Threads: one thread at a time uses a loader. A fetch blocks the constructing thread for up to
// 10 s; beginParsing() parses synchronously on the calling thread; "done" is posted through Utils
// without waiting, so its observers run on the main thread (after beginParsing() has returned
// when it ran there).
//
// Only elements without child elements keep text: the gathered text is emptied at every start
// tag and gathering stops at every end tag, so indentation never becomes text. CDATA sections are
// not gathered. Attributes are ignored. External entities are never loaded. A document nesting
// elements deeper than kMaxDepth, or holding more than kMaxElements, fails like a malformed one.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Support/XmlDocument.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class XmlFile;
using XmlFilePtr = std::shared_ptr<XmlFile>;

class XmlFile : public platform::Object {
public:
    static XmlFilePtr initWithData(platform::Data bytes);
    static XmlFilePtr initWithData(std::string_view bytes);
    // Replies longer than this are abandoned while they arrive (a full party playlist is a few MiB).
    static constexpr size_t kMaxReplyBytes = 16u << 20;
    // The longest reply read here, and the longest the party server answers its playlist with
    // (guest and DJ bound replies alike): kMaxReplyBytes, or less for a test when
    // QUORVANE_MAX_REPLY_BYTES names a number of bytes from kMinReplyBytes to kMaxReplyBytes, so
    // that votes reach the bound in a test's time. Read once, at the first call (the application
    // calls it at its start); another value is warned of and left aside.
    static size_t maxReplyBytes();
    static constexpr size_t kMinReplyBytes = 4096;
    // Elements nested deeper than this make the document a parse error: the documents read here
    // nest three or four levels, and a peer's endless nesting must not become an endless tree.
    static constexpr size_t kMaxDepth = 256;
    // Elements in one document at most: a tree's element costs some hundred bytes however short
    // its text, so a reply of millions of empty elements would cost a hundred times its size. A
    // document of more is a parse error. The longest document read here (a party playlist at
    // the reply cap, a vote of the longest id in well over a hundred bytes) has far fewer.
    static constexpr size_t kMaxElements = kMaxReplyBytes / 64;

    // Fetches the URL at once, blocking the calling thread for up to 10 s without data and
    // platform::kDocumentDeadlineSec in all (a server trickling its reply is given up on). A
    // failed fetch sets error() with the reason ("Failed to load XML" when there is none). Only a
    // 2xx reply is parsed: the body of an error status is the server's, not the document asked
    // for. A reply longer than maxReplyBytes() fails the fetch. Setting *cancel from another
    // thread ends the fetch early, as failed.
    static XmlFilePtr initWithUrlString(const std::string& url, const std::atomic<bool>* cancel = nullptr);
    static XmlFilePtr initWithUrl(const std::string& url) { return initWithUrlString(url); }
    std::string className() const override { return "XmlFile"; }

    // Parses, then posts one "done". When the loader's fetch failed there is nothing to parse:
    // it posts one "done" with the fetch's error message.
    void beginParsing();

    XmlDocumentPtr responseDoc() const { return responseDoc_; }
    bool error() const { return error_; }
    const std::string& errorMessage() const { return errorMessage_; }

protected:
    XmlDocumentPtr responseDoc_;
    bool error_ = false;
    std::string errorMessage_;
    platform::Data bytes_;
    std::string currentString;
    bool storingCharacters = false;
    std::vector<XmlElementPtr> arrRootElements;
    size_t elements_ = 0;
};
