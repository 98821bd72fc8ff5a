/*
 * Makes parts of two shapes: one from a path leaves fileData_ unset, one from bytes leaves
 * filePath_ empty, and the multipart builder tells them apart by that.
 */
#include "Networking/Party/HTTPPostFile.h"

#include "platform/foundation/Files.h"

HTTPPostFilePtr HTTPPostFile::postFileWithFilePath(const std::string& path, const std::string& andContentType) {
    if (!platform::files::isRegularFile(path)) return nullptr;
    auto size = platform::files::size(path);
    // This tests whether a size was obtained, so a file of zero bytes still makes a part.
    if (!size) return nullptr;
    auto f = std::make_shared<HTTPPostFile>();
    f->fileName_ = platform::paths::lastComponent(path);
    f->contentType_ = andContentType;
    f->filePath_ = path;
    f->size_ = uint64_t(*size);
    return f;
}

HTTPPostFilePtr HTTPPostFile::postFileWithFileName(const std::string& fileName, const std::string& contentType,
                                                   std::string andData) {
    auto f = std::make_shared<HTTPPostFile>();
    f->fileName_ = fileName;
    f->contentType_ = contentType;
    f->size_ = andData.size();
    f->fileData_ = std::move(andData);
    return f;
}
