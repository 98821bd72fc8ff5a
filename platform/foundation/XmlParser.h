// XmlParser: an event-driven XML reader over expat, the stand-in for the platform's event parser.
//
// parse() runs synchronously on the calling thread and calls the handlers in document order:
// onStartElement for each start tag (with its attributes), onCharacters for text (predefined and
// character references already resolved; one run of text may arrive in several pieces),
// onCdata for the text of CDATA sections (kept apart, so readers that only gather onCharacters
// skip them), onEndElement for each end tag, then onEndDocument after a complete document, or
// onError once with a description when the bytes are not well-formed XML.
//
// Input from outside is safe to parse: external entities are never loaded, and a document that
// declares entities in its DTD is refused (no entity expansion, so no "billion laughs"). Elements
// nested deeper than maxDepth stop the parse with an error: nothing we read nests more than a
// few levels, and a reader that builds a tree (or walks one recursively) must not be handed
// hundreds of thousands of levels by a peer.
//
// A handler may call abort() to stop the parse; parse() then answers false with the error
// "parsing aborted" and onError is not called.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

class XmlParser {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    // The deepest nesting of elements a parse accepts unless its caller sets another (the root
    // element is at depth 1).
    static constexpr size_t kDefaultMaxDepth = 256;

    std::function<void(const std::string& name, const Attributes& attributes)> onStartElement;
    std::function<void(std::string_view text)> onCharacters;
    std::function<void(std::string_view text)> onCdata;
    std::function<void(const std::string& name)> onEndElement;
    std::function<void()> onEndDocument;
    std::function<void(const std::string& message)> onError;

    // A start tag deeper than this fails the parse ("elements nested deeper than N"); 0: no bound.
    size_t maxDepth = kDefaultMaxDepth;

    explicit XmlParser(Data bytes) : bytes_(std::move(bytes)) {}
    explicit XmlParser(std::string_view text) : bytes_(text.begin(), text.end()) {}
    // For parseFile().
    XmlParser() = default;

    // Parses the whole input; answers true when the document was complete and well formed.
    bool parse();
    // Parses the file at `path` instead of the bytes given at construction, reading it a piece at
    // a time (kFileChunkBytes), so a large document costs no more memory than a small one. A
    // file that cannot be opened or read fails the parse like bad XML (onError is told).
    bool parseFile(const std::string& path);
    static constexpr size_t kFileChunkBytes = 64 * 1024;
    // Stops a parse in progress; call from a handler.
    void abort() { aborted_ = true; }

    // After a failed parse: the description, and where it happened (1-based line and column).
    const std::string& errorDescription() const { return error_; }
    int errorLine() const { return errorLine_; }
    int errorColumn() const { return errorColumn_; }

private:
    struct State;
    // Feeds expat the pieces `next` hands out until it hands out an empty one; `next` answers
    // false when the input cannot be read.
    bool run(const std::function<bool(const char** piece, size_t* size)>& next);
    Data bytes_;
    bool aborted_ = false;
    std::string error_;
    int errorLine_ = 0;
    int errorColumn_ = 0;
};

}  // namespace platform
