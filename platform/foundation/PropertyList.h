// Property lists: the binary format ("bplist00", the files "data.bin", "playlists.bin",
// "videos.dat") and the XML format (Info.plist, exports).
//
// The binary reader and writer are our own: dates are 64-bit floats in the file, and the
// library's distant past (-63114076800 s) must survive a round trip, which libplist's 32-bit
// date interface cannot carry. XML is read through libplist and written by us.
//
// Every Value type except Object can be stored; null is refused by the writer (property lists
// have no null). Reading never throws: a damaged file answers nullopt with an error text (an XML
// file holding a NUL byte among them: no XML holds one, and libplist ends the process over it).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform::plist {

std::optional<Data> writeBinary(const Value& v, std::string* error = nullptr);
// As writeBinary(v), with the elements of the list under listKey of v's top dictionary (v holds
// a placeholder there, which must be present) made one by one by element(0 .. count - 1): each is
// let go once written into the tables, so a long list of records is never held whole as values.
// The bytes are those writeBinary gives for v with that list in place.
std::optional<Data> writeBinary(const Value& v, const std::string& listKey, size_t count,
                                const std::function<Value(size_t)>& element, std::string* error = nullptr);
// A dictionary given entry by entry, in the order of its keys (as a dictionary Value holds them:
// ascending, each once), without being made into a Value first.
class RecordSink {
public:
    virtual void text(std::string_view key, std::string_view text) = 0;
    virtual void value(std::string_view key, const Value& v) = 0;
    // A list of texts under key: exactly count calls of listText, giving its texts in order, follow
    // before the next entry (or the record's end); a list given more or fewer texts fails the write
    // (with *error). Its texts need not outlive the calls.
    virtual void textList(std::string_view key, size_t count) = 0;
    virtual void listText(std::string_view text) = 0;

protected:
    ~RecordSink() = default;
};
// As the streamed writeBinary above, with each element a dictionary that record(i, sink) gives
// entry by entry, in order, on the calling thread: the bytes are those of the dictionary Value
// with the same entries. Keys out of order fail the write (with *error); what record() throws
// goes to the caller.
std::optional<Data> writeBinary(const Value& v, const std::string& listKey, size_t count,
                                const std::function<void(size_t, RecordSink&)>& record, std::string* error = nullptr);
// A list of the top dictionary given record by record (see the record-streaming writeBinary).
struct RecordList {
    std::string key;
    size_t count = 0;
    std::function<void(size_t, RecordSink&)> record;
    // record() may be called for several records at once on helper threads (each with a sink of
    // its own; the records still go into the file in order, the bytes the same). What one throws
    // still goes to the caller. For long lists whose records are apart from one another.
    bool concurrent = false;
};
// A binary property list entered into the writer's tables but not yet made into bytes: writeTo
// then makes its bytes in order through one small buffer, so a large file is never held whole in
// memory. It refers to the value it was made from (and to what its records gave), which must
// outlive it. The bytes are those writeBinary gives for the same arguments.
class BinaryEncoding {
public:
    ~BinaryEncoding();
    BinaryEncoding(const BinaryEncoding&) = delete;
    BinaryEncoding& operator=(const BinaryEncoding&) = delete;
    // Gives the bytes in order, a piece of about a megabyte at a time, to put; stops and answers
    // false as soon as put answers false. Once only.
    bool writeTo(const std::function<bool(const void* bytes, size_t size)>& put);

private:
    struct Impl;
    explicit BinaryEncoding(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend std::unique_ptr<BinaryEncoding> encodeBinary(const Value&, std::string*);
    friend std::unique_ptr<BinaryEncoding> encodeBinary(const Value&, const std::vector<RecordList>&,
                                                        std::string*);
};
// As writeBinary(v) and the record-streaming writeBinary, without making the bytes yet; nullptr
// with *error when v cannot be stored.
std::unique_ptr<BinaryEncoding> encodeBinary(const Value& v, std::string* error = nullptr);
std::unique_ptr<BinaryEncoding> encodeBinary(const Value& v, const std::string& listKey, size_t count,
                                             const std::function<void(size_t, RecordSink&)>& record,
                                             std::string* error = nullptr);
// As above, for several lists of v's top dictionary at once, each under its own key (v holds a
// placeholder there; a list whose key v lacks is not asked for). The lists are asked for in the
// order of their keys. The lists (and what their functions refer to) must outlive the encoding's
// making only, not its writeTo.
std::unique_ptr<BinaryEncoding> encodeBinary(const Value& v, const std::vector<RecordList>& lists,
                                             std::string* error = nullptr);
std::optional<std::string> writeXml(const Value& v, std::string* error = nullptr);
// Reads either format (binary when it starts with "bplist00").
std::optional<Value> read(const Data& bytes, std::string* error = nullptr);
std::optional<Value> read(std::string_view bytes, std::string* error = nullptr);
// Reads a file of either format.
std::optional<Value> readFile(const std::string& path, std::string* error = nullptr);
// What a binary read took although no writer makes it, each the mark of damaged bytes: texts
// marked ASCII that hold other bytes (read as Latin-1), keys a dictionary gives twice (the last
// value kept) and a keyed archive's UIDs (read as integers), which no file of ours holds. The
// readers below count them (each time an object is decoded) for a caller that weighs them; none
// in an XML file.
struct ReadNotes {
    uint64_t nonAsciiTexts = 0;
    uint64_t repeatedKeys = 0;
    uint64_t uids = 0;
    bool any() const { return nonAsciiTexts > 0 || repeatedKeys > 0 || uids > 0; }
    // One line for each kind noted, for a log.
    std::vector<std::string> lines() const;
};
std::optional<Value> read(std::string_view bytes, std::string* error, ReadNotes* notes);
std::optional<Value> readFile(const std::string& path, std::string* error, ReadNotes* notes);
// A property list read with the lists of chosen keys of its top dictionary left undecoded until
// their elements are asked for, one at a time (from several threads at once if need be): a large
// file's records are then never all held as values together. The other entries are read as read()
// reads them, and the same faults fail read() (a deferred list's own elements are checked when
// asked for). An XML file, or an entry that is not a list, is read whole and not deferred.
class PartialRead {
public:
    PartialRead(Data bytes, std::vector<std::string> deferredKeys);
    ~PartialRead();
    PartialRead(const PartialRead&) = delete;
    PartialRead& operator=(const PartialRead&) = delete;
    // False with *error when the file cannot be read.
    bool read(std::string* error = nullptr);
    // A regular file read so (readFile's checks and texts); nullptr with *error when it cannot be.
    static std::unique_ptr<PartialRead> readFile(const std::string& path, std::vector<std::string> deferredKeys,
                                                 std::string* error = nullptr);
    // The value read; a deferred list's key holds an empty list in it.
    Value& top();
    // Noted so far: by the read and by the deferred elements decoded until now.
    ReadNotes notes() const;
    bool isDeferred(std::string_view key) const;
    size_t deferredSize(std::string_view key) const;
    // One element of a deferred list; nullopt with *error when it cannot be decoded.
    std::optional<Value> deferredElement(std::string_view key, size_t index, std::string* error = nullptr) const;
    // The same element when it is a dictionary, handed to entry() entry by entry in the file's
    // order instead of made into a Value (each key a view that lasts for the call; a key given
    // twice is handed twice): Entries. Anything else is decoded into *other: Other. Failed with
    // *error where deferredElement would fail (entries handed before that are not taken back).
    enum class Read { Failed, Entries, Other };
    Read deferredEntries(std::string_view key, size_t index, const std::function<void(std::string_view, Value&&)>& entry,
                         Value* other, std::string* error = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes a binary property list atomically.
bool writeBinaryFile(const std::string& path, const Value& v, mode_t mode = 0644, std::string* error = nullptr);

}  // namespace platform::plist
