/*
 * Turns a form part's header lines into a field name and a content type, and stores its bytes in a
 * file or in memory. Headers must come first: a file part's disposition line is what opens its
 * file, and bytes before it are refused. After the bytes, commit closes the file and tells whether
 * the writes succeeded. The file is removed with its field, so it has to be moved or copied while
 * the field lives.
 */
#include "Networking/Party/MultipartField.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "Networking/Party/HTTPUtilities.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"

namespace {

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower((unsigned char)s[i]) != std::tolower((unsigned char)prefix[i])) return false;
    return true;
}

// The semicolon is part of the match, so a bare "form-data" without parameters does not count.
// Searching anywhere lets callers pass the whole header line or just its value.
bool hasFormData(const std::string& value) {
    std::string l = value;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return l.find("form-data;") != std::string::npos;
}

}  // namespace

void MultipartField::addHeader(const std::string& line) {
    partHeaders_.push_back(line);
    if (startsWithNoCase(line, "Content-Disposition:")) setContentDisposition(stringForHTTPHeaderValue(line));
    else if (startsWithNoCase(line, "Content-Type:")) contentType_ = stringForHTTPHeaderValue(line);
}

void MultipartField::addHeaders(const std::vector<std::string>& lines) {
    for (const auto& l : lines) addHeader(l);
}

void MultipartField::setContentDisposition(const std::string& value) {
    if (!hasFormData(value)) return;
    if (auto name = stringForHTTPHeaderParameter(value, "name")) fieldName_ = *name;
}

std::string MultipartField::description() const { return fieldName_ + " (" + contentType_ + ")"; }

// Closes before removing. If the file was moved elsewhere meanwhile, unlink just does not find it.
FileFormField::~FileFormField() {
    commit();
    if (!filePath_.empty()) ::unlink(filePath_.c_str());
}

bool FileFormField::isFileContentDisposition(const std::string& line) {
    return hasFormData(line) && stringForHTTPHeaderParameter(stringForHTTPHeaderValue(line), "filename").has_value();
}

void FileFormField::setContentDisposition(const std::string& value) {
    MultipartField::setContentDisposition(value);
    // A repeated disposition line must not open a second file; the path check still holds after
    // commit has cleared the handle.
    if (!hasFormData(value) || fileHandle_ || !filePath_.empty()) return;
    auto client = stringForHTTPHeaderParameter(value, "filename");
    if (!client) return;
    std::string name = *client;
    // Both separators count, so "C:\Music\a.mp3" gives "a.mp3".
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    fileName_ = platform::paths::isSafeComponent(name) ? name : "";
    if (targetDir_.empty()) return;
    // A name of our own: two uploads of the same song never share a file.
    std::string path = platform::paths::append(targetDir_, Utils::newuuid() + ".part");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fileHandle_ = ::fdopen(fd, "wb");
    // fdopen takes over the descriptor only on success, so here it is closed by hand.
    if (!fileHandle_) {
        ::close(fd);
        ::unlink(path.c_str());
        return;
    }
    filePath_ = path;
    ok_ = true;
}

bool FileFormField::addData(const char* bytes, size_t count) {
    if (!fileHandle_ || !ok_) return false;
    if (count && std::fwrite(bytes, 1, count, fileHandle_) != count) ok_ = false;
    bytesWritten_ += count;
    return ok_;
}

bool FileFormField::commit() {
    if (!fileHandle_) return ok_;
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (std::fclose(fileHandle_) != 0) ok_ = false;
    fileHandle_ = nullptr;
    return ok_;
}

std::string FileFormField::description() const { return MultipartField::description() + "filename = " + fileName_; }

bool TextFormField::addData(const char* bytes, size_t count) {
    // All or nothing: with 65000 bytes held, 536 more fit, while 537 are refused whole.
    if (fieldData_.size() + count > kMaxTextBytes) return false;
    fieldData_.append(bytes, count);
    return true;
}

std::string TextFormField::description() const { return MultipartField::description() + " = " + fieldData_; }
