// MultipartBodyReader: splits a multipart/form-data body into fields as its bytes arrive, in
// pieces of any size, without ever holding a whole part in memory.
//
// The delimiter is "--" and the boundary. Exactly one CR LF in front of a delimiter belongs to it
// and is removed from the part before it when it is there (so a body written with or without
// those line breaks gives the same parts). A part's header lines run up to its first empty line;
// the delimiter line itself and empty lines before the first header line are not header lines.
// After the closing delimiter ("--" boundary "--") the rest of the body is ignored.
//
// At most boundary length + 3 bytes of a part are held back at any time (a possible delimiter
// and the line break before it); a header block longer than kMaxHeaderBytes breaks the body.
//
// Threads: one reader per request, used by one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Networking/Party/MultipartField.h"

class MultipartBodyReader {
public:
    static constexpr size_t kMaxHeaderBytes = 8 * 1024;
    // Parts in one body at most; further parts break the body.
    static constexpr size_t kMaxParts = 8;
    // The error of a body that ended before its closing delimiter.
    static constexpr const char* kUnfinishedBody = "The body ends before its closing delimiter";

    // targetDir: where file parts are written. onHeaderBlock: called when a part's header block
    // ends, before its bytes arrive.
    MultipartBodyReader(std::string boundary, std::string targetDir, std::function<void()> onHeaderBlock = {});

    // The next bytes of the body. False once the body is broken (a field could not be written,
    // a header block or text part too long, too many parts, no boundary); later bytes are
    // ignored.
    bool addData(const char* bytes, size_t count);
    // The body ended: true when the closing delimiter was read and nothing broke. A part that was
    // still open stays incomplete (and is dropped).
    bool finish();

    // The complete fields in body order.
    const std::vector<MultipartFieldPtr>& fields() const { return fields_; }
    // The last complete field of that name, or none.
    MultipartFieldPtr namedField(const std::string& name) const;
    bool broken() const { return broken_; }
    bool sawClosingDelimiter() const { return closed_; }
    const std::string& error() const { return error_; }

private:
    void fail(std::string why);
    void headerMode();
    void bodyMode();
    void setupCurrentField();
    bool closeCurrentField();

    std::string delimiter_;  // "--" + boundary
    std::string targetDir_;
    std::function<void()> onHeaderBlock_;
    std::string pending_;    // bytes not yet handed to a header line or a field
    bool lookingForPartHeaders = true;
    bool afterDelimiter_ = false;  // the next bytes follow a delimiter ("--" there closes the body)
    bool closed_ = false;
    bool broken_ = false;
    std::string error_;
    std::vector<std::string> _currentPartHeaders;
    MultipartFieldPtr _currentField;
    std::vector<MultipartFieldPtr> fields_;
    size_t partsStarted_ = 0;
};
