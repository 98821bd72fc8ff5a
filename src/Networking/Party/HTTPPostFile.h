// HTTPPostFile: one file part of a multipart upload: the file name the receiver sees, its content
// type and its bytes. The bytes are either held in memory or, for files made from a path, read
// from disk piece by piece while the body is written, so a large song never sits in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class HTTPPostFile;
using HTTPPostFilePtr = std::shared_ptr<const HTTPPostFile>;

class HTTPPostFile {
public:
    // The file at path, streamed when the body is written; the file name is the path's last
    // component. None when the path names no regular file. contentType "" means not given.
    static HTTPPostFilePtr postFileWithFilePath(const std::string& path, const std::string& andContentType);
    // A part from given bytes.
    static HTTPPostFilePtr postFileWithFileName(const std::string& fileName, const std::string& contentType,
                                                std::string andData);

    const std::string& fileName() const { return fileName_; }
    const std::string& contentType() const { return contentType_; }
    // The bytes of a part made from data; none for a part streamed from a file.
    const std::optional<std::string>& fileData() const { return fileData_; }
    // The file streamed for a part made from a path ("" otherwise) and its size when made.
    const std::string& filePath() const { return filePath_; }
    uint64_t size() const { return size_; }

private:
    std::string fileName_, contentType_, filePath_;
    std::optional<std::string> fileData_;
    uint64_t size_ = 0;
};
