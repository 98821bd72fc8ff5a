/*
 * Feeds a document to expat piece by piece and passes its callbacks on to the handlers. The two
 * entry points differ in where the pieces come from; run() does the parsing, with an expat parser
 * created and freed within the call. The callbacks reach the instance through a State on run()'s
 * stack, which also records why a callback stopped the parse. Once the loop ends, run() turns
 * those flags into the error text and calls the closing handler.
 */
#include "platform/foundation/XmlParser.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

namespace platform {

// What the callbacks share during one parse. The two refusal flags are needed because expat
// reports any stop made from a callback as a plain abort. The depth counts open elements, and
// stays 0 when maxDepth is 0.
struct XmlParser::State {
    XmlParser* self = nullptr;
    XML_Parser parser = nullptr;
    bool inCdata = false;
    bool refusedEntity = false;
    bool tooDeep = false;
    size_t depth = 0;
};

bool XmlParser::parse() {
    // XML_Parse takes its length as an int, so larger input has to be split.
    const size_t chunk = size_t(INT_MAX / 2);
    size_t offset = 0;
    return run([&](const char** piece, size_t* size) {
        // Once all bytes are handed out this is 0, the empty piece that ends the loop in run().
        size_t n = std::min(chunk, bytes_.size() - offset);
        *piece = reinterpret_cast<const char*>(bytes_.data()) + offset;
        *size = n;
        offset += n;
        return true;
    });
}

bool XmlParser::parseFile(const std::string& path) {
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // run() is not reached on this path, so the results of an earlier parse are reset here.
        aborted_ = false;
        errorLine_ = errorColumn_ = 0;
        error_ = "cannot read \"" + path + "\"";
        if (onError) onError(error_);
        return false;
    }
    // A small window on the file: memory stays the same whatever the document's size.
    std::vector<char> buffer(kFileChunkBytes);
    return run([&](const char** piece, size_t* size) {
        *piece = buffer.data();
        *size = std::fread(buffer.data(), 1, buffer.size(), file.get());
        // A short count from fread can mean the end or an error, and only ferror tells which.
        // After an error the bytes just read are not parsed.
        return !std::ferror(file.get());
    });
}

bool XmlParser::run(const std::function<bool(const char** piece, size_t* size)>& next) {
    aborted_ = false;
    error_.clear();
    errorLine_ = errorColumn_ = 0;

    XML_Parser p = XML_ParserCreate(nullptr);
    if (!p) {
        error_ = "out of memory";
        if (onError) onError(error_);
        return false;
    }
    State state{this, p};
    XML_SetUserData(p, &state);
    // Never read external DTD subsets or parameter entities.
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

    XML_SetElementHandler(
        p,
        [](void* ud, const XML_Char* name, const XML_Char** atts) {
            auto* s = static_cast<State*>(ud);
            // Expat may still deliver some callbacks after XML_StopParser, such as the end of an
            // empty element, so the handlers check the flags first.
            if (s->self->aborted_ || s->tooDeep) return;
            // With maxDepth 2, the third nested start tag raises the depth to 3 and stops the
            // parse before onStartElement sees it.
            if (s->self->maxDepth > 0 && ++s->depth > s->self->maxDepth) {
                s->tooDeep = true;
                XML_StopParser(s->parser, XML_FALSE);
                return;
            }
            if (s->self->onStartElement) {
                Attributes attributes;
                // Expat passes names and values alternately in one array that ends with a null
                // pointer.
                for (int i = 0; atts && atts[i]; i += 2) attributes.emplace_back(atts[i], atts[i + 1]);
                s->self->onStartElement(name, attributes);
            }
            if (s->self->aborted_) XML_StopParser(s->parser, XML_FALSE);
        },
        [](void* ud, const XML_Char* name) {
            auto* s = static_cast<State*>(ud);
            if (s->self->aborted_ || s->tooDeep) return;
            // Without a bound the depth was never raised, and decrementing 0 would wrap around.
            if (s->depth > 0) --s->depth;
            if (s->self->onEndElement) s->self->onEndElement(name);
            if (s->self->aborted_) XML_StopParser(s->parser, XML_FALSE);
        });
    XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char* text, int len) {
        auto* s = static_cast<State*>(ud);
        if (s->self->aborted_) return;
        // The text is not null-terminated and belongs to expat, so a handler must copy what it
        // wants to keep.
        std::string_view piece(text, size_t(len));
        if (s->inCdata) {
            if (s->self->onCdata) s->self->onCdata(piece);
        } else if (s->self->onCharacters) {
            s->self->onCharacters(piece);
        }
        if (s->self->aborted_) XML_StopParser(s->parser, XML_FALSE);
    });
    XML_SetCdataSectionHandler(
        p, [](void* ud) { static_cast<State*>(ud)->inCdata = true; },
        [](void* ud) { static_cast<State*>(ud)->inCdata = false; });
    // Any entity declaration stops the parse: entity expansion is how hostile documents blow up
    // memory, and nothing we read needs it.
    XML_SetEntityDeclHandler(p, [](void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* s = static_cast<State*>(ud);
        s->refusedEntity = true;
        XML_StopParser(s->parser, XML_FALSE);
    });

    bool ok = true;
    bool readFailed = false;
    // An empty piece is the end of the input; expat is told so with a final empty call.
    for (;;) {
        const char* piece = nullptr;
        size_t n = 0;
        if (!next(&piece, &n)) {
            readFailed = true;
            ok = false;
            break;
        }
        // The final empty call is where an incomplete document fails, for example one with an
        // unclosed element or no bytes at all.
        if (XML_Parse(p, piece, int(n), n == 0) == XML_STATUS_ERROR) {
            ok = false;
            break;
        }
        if (n == 0) break;
    }

    if (readFailed) {
        // The line and column stay 0 here, as the fault lies in the input source and not at a
        // place in the text.
        error_ = "the document could not be read to its end";
    } else if (!ok) {
        errorLine_ = int(XML_GetCurrentLineNumber(p));
        // Expat counts columns from 0 but lines from 1, so only the column is shifted.
        errorColumn_ = int(XML_GetCurrentColumnNumber(p)) + 1;
        if (aborted_) {
            error_ = "parsing aborted";
        } else {
            std::string what = state.refusedEntity ? "entity declarations are not allowed"
                               : state.tooDeep
                                   ? "elements nested deeper than " + std::to_string(maxDepth) + " levels"
                                   : std::string(XML_ErrorString(XML_GetErrorCode(p)) ? XML_ErrorString(XML_GetErrorCode(p))
                                                                                       : "unknown error");
            error_ = "XML error at line " + std::to_string(errorLine_) + ", column " + std::to_string(errorColumn_) +
                     ": " + what;
        }
    }
    // The position and error code had to be read before this; the closing handlers run after it.
    XML_ParserFree(p);

    // The outcome is settled by now: an abort() from onEndDocument no longer changes the answer.
    if (ok) {
        if (onEndDocument) onEndDocument();
    } else if (!aborted_ && onError) {
        onError(error_);
    }
    return ok;
}

}  // namespace platform
