/*
 * Splits a multipart body that arrives in chunks of arbitrary size into stored fields. Bytes
 * gather in one buffer, and addData alternates between reading header lines and passing part bytes
 * to the current field until more input is needed or the closing delimiter is seen. A field joins
 * the finished ones once its part has ended and been committed. The first failure is final and
 * drops the part in progress. Call finish after the last chunk, as it is what reports a body that
 * never closed.
 */
#include "Networking/Party/MultipartBodyReader.h"

#include <algorithm>

#include "platform/net/HttpConnection.h"

MultipartBodyReader::MultipartBodyReader(std::string boundary, std::string targetDir, std::function<void()> onHeaderBlock)
    : targetDir_(std::move(targetDir)), onHeaderBlock_(std::move(onHeaderBlock)) {
    // Without a usable delimiter the body cannot be divided, so the reader starts out broken and
    // addData refuses whatever comes.
    if (boundary.empty()) fail("The request names no multipart boundary");
    else if (boundary.size() > platform::net::HttpRequest::kMaxMultipartBoundaryLength) fail("The multipart boundary is too long");
    else delimiter_ = "--" + boundary;
    _currentPartHeaders.reserve(3);
}

void MultipartBodyReader::fail(std::string why) {
    // The first reason is kept; failures that follow from it do not replace it.
    if (broken_) return;
    broken_ = true;
    error_ = std::move(why);
    _currentField.reset();  // its file goes with it
    pending_.clear();
}

MultipartFieldPtr MultipartBodyReader::namedField(const std::string& name) const {
    // Searched from the newest, so the last part with a repeated name wins.
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
        if ((*it)->fieldName() == name) return *it;
    return nullptr;
}

bool MultipartBodyReader::addData(const char* bytes, size_t count) {
    // Bytes after the closing delimiter are accepted and ignored.
    if (broken_ || closed_) return !broken_;
    pending_.append(bytes, count);
    while (!broken_ && !closed_) {
        size_t before = pending_.size();
        bool mode = lookingForPartHeaders;
        if (lookingForPartHeaders) headerMode();
        else bodyMode();
        // A round that neither takes bytes nor changes mode cannot get further with what is
        // buffered.
        if (pending_.size() == before && mode == lookingForPartHeaders) break;  // needs more bytes
    }
    if (closed_) pending_.clear();
    return !broken_;
}

void MultipartBodyReader::headerMode() {
    if (afterDelimiter_) {
        // Right after a delimiter: "--" closes the body, CR LF ends the delimiter line.
        if (pending_.size() < 2) return;
        afterDelimiter_ = false;
        if (pending_.compare(0, 2, "--") == 0) {
            closed_ = true;
            return;
        }
    }
    // The lines read are dropped from the front once, when this returns: erasing each one as it
    // was read moved the rest of the buffer every time (a flood of empty lines cost its square).
    size_t pos = 0;
    struct Consume {
        std::string& pending;
        size_t& pos;
        ~Consume() { pending.erase(0, std::min(pos, pending.size())); }  // a failure empties it
    } consume{pending_, pos};
    for (;;) {
        // Empty lines before a header block are passed over in one sweep.
        if (_currentPartHeaders.empty())
            while (pos + 1 < pending_.size() && pending_[pos] == '\r' && pending_[pos + 1] == '\n') pos += 2;
        size_t nl = pending_.find("\r\n", pos);
        if (nl == std::string::npos) {
            if (pending_.size() - pos > kMaxHeaderBytes) fail("A part's header block is too long");
            return;
        }
        // The view points into the buffer, which is why it is copied into the header list before
        // anything is erased.
        std::string_view line(pending_.data() + pos, nl - pos);
        pos = nl + 2;
        if (line.empty()) {
            if (_currentPartHeaders.empty()) continue;  // the end of a delimiter line
            setupCurrentField();
            return;
        }
        if (line == delimiter_) {  // the opening delimiter line
            if (!_currentPartHeaders.empty()) {
                fail("A part has no header block end");
                return;
            }
            continue;
        }
        // Stored lines count with their CR LF: with lines of 30 and 40 bytes held, a new one of 50
        // makes 50 + 32 + 42 = 124.
        size_t total = line.size();
        for (const auto& h : _currentPartHeaders) total += h.size() + 2;
        if (total > kMaxHeaderBytes) {
            fail("A part's header block is too long");
            return;
        }
        _currentPartHeaders.emplace_back(line);
    }
}

void MultipartBodyReader::setupCurrentField() {
    // The count includes this part, so part number kMaxParts is still accepted and the next one
    // fails.
    if (++partsStarted_ > kMaxParts) {
        fail("The body has too many parts");
        return;
    }
    if (onHeaderBlock_) onHeaderBlock_();
    // One file disposition line among the headers is enough to make the part a file, stored under
    // targetDir_.
    bool file = std::any_of(_currentPartHeaders.begin(), _currentPartHeaders.end(),
                            [](const std::string& l) { return FileFormField::isFileContentDisposition(l); });
    if (file) _currentField = std::make_shared<FileFormField>(targetDir_);
    else _currentField = std::make_shared<TextFormField>();
    _currentField->addHeaders(_currentPartHeaders);
    _currentPartHeaders.clear();
    lookingForPartHeaders = false;
}

// The part counts as stored when its commit succeeds and, for a file, when its own state is good
// as well; otherwise the whole body fails.
bool MultipartBodyReader::closeCurrentField() {
    if (!_currentField) return true;
    bool ok = _currentField->commit();
    if (auto* f = dynamic_cast<FileFormField*>(_currentField.get()); f && !f->ok()) ok = false;
    if (!ok) {
        fail("A part could not be stored");
        return false;
    }
    fields_.push_back(std::move(_currentField));
    _currentField.reset();
    return true;
}

void MultipartBodyReader::bodyMode() {
    const size_t m = delimiter_.size();
    size_t at = pending_.find(delimiter_);
    if (at != std::string::npos) {
        size_t end = at;
        // With the delimiter --B, the buffer abc CR LF --B has it at 5; end drops to 3, the field
        // gets abc, and 8 bytes are erased.
        if (end >= 2 && pending_[end - 2] == '\r' && pending_[end - 1] == '\n') end -= 2;
        if (end && !_currentField->addData(pending_.data(), end)) {
            fail("A part could not be stored");
            return;
        }
        pending_.erase(0, at + m);
        if (!closeCurrentField()) return;
        lookingForPartHeaders = true;
        afterDelimiter_ = true;
        return;
    }
    // Keep what may still become a line break and a delimiter.
    const size_t keep = m + 1;
    if (pending_.size() <= keep) return;
    size_t out = pending_.size() - keep;
    if (!_currentField->addData(pending_.data(), out)) {
        fail("A part could not be stored");
        return;
    }
    pending_.erase(0, out);
}

// A body cut short loses its open part, while fields committed earlier stay in the list; an error
// already recorded is kept.
bool MultipartBodyReader::finish() {
    if (!closed_) {
        _currentField.reset();
        if (!broken_) fail(kUnfinishedBody);
    }
    return !broken_;
}
