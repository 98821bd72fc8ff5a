// MultipartField: one part of a multipart form body as the party server receives it: its header
// lines, its field name and content type, and where its bytes go. A FileFormField (a part with a
// "filename" parameter) writes its bytes to a new file of its own in the server's upload folder;
// a TextFormField keeps a short text in memory.
//
// Threads: used by one connection on the HTTP kit's server thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class MultipartField {
public:
    virtual ~MultipartField() = default;

    const std::string& fieldName() const { return fieldName_; }
    const std::string& contentType() const { return contentType_; }
    const std::vector<std::string>& partHeaders() const { return partHeaders_; }

    // Stores the line; "Content-Disposition:" and "Content-Type:" lines (any case) set the name
    // and the type.
    void addHeader(const std::string& line);
    void addHeaders(const std::vector<std::string>& lines);
    virtual void setContentDisposition(const std::string& value);
    // The next bytes of the part; false when they could not be kept (the part is then broken).
    virtual bool addData(const char* bytes, size_t count) { return true; }
    // The part is complete.
    virtual bool commit() { return true; }
    virtual std::string description() const;

protected:
    std::string fieldName_, contentType_;
    std::vector<std::string> partHeaders_;
};

class FileFormField : public MultipartField {
public:
    explicit FileFormField(std::string targetDir) : targetDir_(std::move(targetDir)) {}
    ~FileFormField() override;  // commits and removes the file when it is still there

    // The line is a form-data disposition with a "filename" parameter.
    static bool isFileContentDisposition(const std::string& line);

    // Takes the name and the client's file name; the bytes go to a new file with a name of its
    // own (never the client's) in the target folder.
    void setContentDisposition(const std::string& value) override;
    bool addData(const char* bytes, size_t count) override;
    bool commit() override;
    std::string description() const override;

    // The client's file name reduced to its last path component ("" when unusable).
    const std::string& fileName() const { return fileName_; }
    const std::string& filePath() const { return filePath_; }
    uint64_t bytesWritten() const { return bytesWritten_; }
    // False when the file could not be made or written.
    bool ok() const { return ok_; }

private:
    std::string targetDir_, fileName_, filePath_;
    FILE* fileHandle_ = nullptr;
    uint64_t bytesWritten_ = 0;
    bool ok_ = false;
};

class TextFormField : public MultipartField {
public:
    // Text parts are small; bytes beyond this break the part.
    static constexpr size_t kMaxTextBytes = 64 * 1024;
    bool addData(const char* bytes, size_t count) override;
    std::string description() const override;
    const std::string& fieldData() const { return fieldData_; }

private:
    std::string fieldData_;
};

using MultipartFieldPtr = std::shared_ptr<MultipartField>;
