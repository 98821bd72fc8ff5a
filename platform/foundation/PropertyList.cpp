#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/LargeTables.h"
#include "platform/foundation/Parallel.h"
#include "platform/foundation/Utf8.h"

namespace platform::plist {

namespace {

// ---- UTF-8 <-> UTF-16 -------------------------------------------------------------------

bool utf8ToUtf16(std::string_view s, std::vector<uint16_t>& out) {
    size_t i = 0;
    while (i < s.size()) {
        uint32_t c = uint8_t(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= s.size() + (extra == 0 ? 1 : 0)) return false;
        if (extra > 0) {
            c &= (0x3F >> extra);
            for (int k = 1; k <= extra; ++k) {
                uint8_t b = uint8_t(s[i + k]);
                if ((b & 0xC0) != 0x80) return false;
                c = (c << 6) | (b & 0x3F);
            }
        }
        // An overlong form, an encoded surrogate or a code point past U+10FFFF is no UTF-8: a lone
        // surrogate written to UTF-16 would make the whole file unreadable to a strict reader.
        static constexpr uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += size_t(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(uint16_t(0xD800 + (c >> 10)));
            out.push_back(uint16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(uint16_t(c));
        }
    }
    return true;
}

// ---- binary writer ----------------------------------------------------------------------

using platform::Table;
using platform::TableAllocator;
using platform::TableMemory;
using Bytes = Table<uint8_t>;

// An open-addressing table of Slots (each with `hash` and `idPlusOne`, 0 for a free slot: a fresh
// table is all zeros), kept at most half full. The stored hash is the low half of the full one:
// enough for the place in a table of fewer than four billion slots.
template <typename Slot>
class ProbedTable {
public:
    ProbedTable() = default;
    ProbedTable(const ProbedTable&) = delete;
    ProbedTable& operator=(const ProbedTable&) = delete;
    ~ProbedTable() { TableMemory::release(slots_, capacity_ * sizeof(Slot)); }

    // The first slot on hash's probe path for which matches(slot) holds, or none at a free slot.
    template <typename Matches>
    const Slot* find(size_t hash, Matches matches) const {
        if (!slots_) return nullptr;
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.idPlusOne) return nullptr;
            if (s.hash == uint32_t(hash) && matches(s)) return &s;
        }
    }
    // The slot must not be there yet.
    const Slot& insert(size_t hash, const Slot& slot) {
        if ((used_ + 1) * 2 > capacity_) grow(std::max<size_t>(1024, capacity_ * 2));
        size_t i = hash & mask_;
        while (slots_[i].idPlusOne) i = (i + 1) & mask_;
        slots_[i] = slot;
        ++used_;
        return slots_[i];
    }
    size_t size() const { return used_; }
    // Room for this many slots in all without growing (each growth makes the table anew).
    void reserve(size_t count) {
        size_t want = 1024;
        while (want < count * 2) want *= 2;
        if (want > capacity_) grow(want);
    }

private:
    void grow(size_t size) {
        Slot* old = slots_;
        size_t oldCapacity = capacity_;
        slots_ = static_cast<Slot*>(TableMemory::allocate(size * sizeof(Slot)));
        capacity_ = size;
        mask_ = size - 1;
        for (size_t k = 0; k < oldCapacity; ++k) {
            const Slot& s = old[k];
            if (!s.idPlusOne) continue;
            size_t i = s.hash & mask_;
            while (slots_[i].idPlusOne) i = (i + 1) & mask_;
            slots_[i] = s;
        }
        TableMemory::release(old, oldCapacity * sizeof(Slot));
    }
    Slot* slots_ = nullptr;
    size_t capacity_ = 0, mask_ = 0, used_ = 0;
};

// The texts written so far (keys and text values alike, one object encodes either), each with its
// object's number: open addressing over the objects' numbers, with their texts' hashes. A large
// library names a few hundred thousand texts; a node of a standard map for each made the writer
// mostly allocation and cache misses. A slot holds no text: the writer tells whether an object is
// a text from where that object's characters lie (a copy of each kept for the index was a tenth
// of a large library's save).
class TextIndex {
public:
    struct Slot {
        uint32_t hash;
        uint32_t idPlusOne;  // 0: a free slot
        uint32_t id() const { return idPlusOne - 1; }
    };

    // The hash the index files a text under: a word at a time (the texts are mostly short: keys,
    // hashes of tracks, titles), mixed at the end so that the low bits place it.
    static size_t hashOf(std::string_view text) {
        constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
        const char* p = text.data();
        size_t n = text.size();
        uint64_t h = uint64_t(n) * kOdd;
        auto mix = [&h](uint64_t w) {
            h = (h ^ w) * kOdd;
            h ^= h >> 32;
        };
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            mix(w);
        }
        if (n) {
            uint64_t w = 0;
            for (size_t k = 0; k < n; ++k) w |= uint64_t(uint8_t(p[k])) << (8 * k);
            mix(w);
        }
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return size_t(h);
    }

    // The first object filed under hash for which is(id) holds, or none.
    template <typename Is>
    const Slot* find(size_t hash, Is is) const {
        return table_.find(hash, [&](const Slot& s) { return is(s.id()); });
    }
    // The text must not be there yet.
    void insert(size_t hash, uint32_t id) { table_.insert(hash, Slot{uint32_t(hash), id + 1}); }
    size_t size() const { return table_.size(); }
    // Room for this many texts in all without growing.
    void reserve(size_t texts) { table_.reserve(texts); }

private:
    ProbedTable<Slot> table_;
};

// The numbers, dates, booleans and short data written so far, by their encoded bytes (which tell
// the value and its type apart: 1 and 1.0 and true are three objects), each with its object's
// number. A library's records repeat most of theirs (a rating of 0, a play count, the date a
// track was never played): each is written once and referred to again, as the texts are.
// The bytes lie in the writer's staged bytes; a slot keeps where.
class ScalarIndex {
public:
    struct Slot {
        uint64_t at;  // in the staged bytes
        uint32_t size;
        uint32_t hash;
        uint32_t idPlusOne;  // 0: a free slot
        uint32_t id() const { return idPlusOne - 1; }
    };

    // The object of these encoded bytes, or none; `staged` is where the slots' bytes lie.
    const Slot* find(const uint8_t* bytes, size_t size, size_t hash, const uint8_t* staged) const {
        return table_.find(hash, [&](const Slot& s) { return s.size == size && std::memcmp(staged + s.at, bytes, size) == 0; });
    }
    void insert(uint64_t at, size_t size, size_t hash, uint32_t id) {
        table_.insert(hash, Slot{at, uint32_t(size), uint32_t(hash), id + 1});
    }

private:
    ProbedTable<Slot> table_;
};

class BinaryWriter {
public:
    BinaryWriter() = default;
    BinaryWriter(const BinaryWriter&) = delete;
    BinaryWriter& operator=(const BinaryWriter&) = delete;
    ~BinaryWriter() = default;

    // The list under `key` of the top dictionary is made element by element by `source` (the top
    // holds a placeholder there): each element is entered into the tables, its texts and numbers
    // encoded at once, and let go before the next is made, so the list is never held whole.
    struct Stream {
        std::string key;
        size_t count = 0;
        const std::function<Value(size_t)>* source = nullptr;            // elements as values
        const std::function<void(size_t, RecordSink&)>* records = nullptr;  // or as entries
        bool concurrent = false;  // records may be given on several threads at once
    };
    // Streams for several lists of the top dictionary (each under its own key); null ends them.
    void streamTopList(const Stream* stream) {
        streams_.clear();
        if (stream) streams_.push_back(stream);
    }
    void streamTopLists(std::vector<const Stream*> streams) { streams_ = std::move(streams); }

    // Where the bytes go: all into one buffer (put null), or through a small reused buffer handed
    // to put whenever it holds a piece, so a large file is never held whole.
    static constexpr size_t kPiece = size_t(1) << 20;
    template <class Buf>
    struct Output {
        Buf& buf;
        const std::function<bool(const void*, size_t)>* put = nullptr;
        uint64_t handed = 0;  // bytes given to put so far
        bool failed = false;  // put answered false: nothing more is given

        uint64_t at() const { return handed + buf.size(); }
        void give(const void* bytes, size_t size) {
            if (!failed && size && !(*put)(bytes, size)) failed = true;
            handed += size;
        }
        void flush() {
            if (!put) return;
            give(buf.data(), buf.size());
            buf.clear();
        }
        void flushWhenFull() {
            if (put && buf.size() >= kPiece) flush();
        }
        void append(const uint8_t* from, const uint8_t* to) {
            if (put && size_t(to - from) >= kPiece) {
                // A long run goes straight from where it lies.
                flush();
                give(from, size_t(to - from));
                return;
            }
            buf.insert(buf.end(), from, to);
            flushWhenFull();
        }
    };

    bool write(const Value& top, Data& out, std::string& error) {
        if (!prepare(top, error)) return false;
        out.clear();
        out.reserve(8 + objects_.size() * 8 + refs_.size() * size_t(refSize_) + stringBytes_ + staged_.size() + 32);
        Output<Data> o{out};
        emit(o);
        return true;
    }

    // Enters top into the tables; the bytes are then made by emit().
    bool prepare(const Value& top, std::string& error) {
        // Sized first: growing the tables of a large library copied them over and over. Room
        // reserved and never used costs address space only, not memory.
        size_t values = 0, refs = 0;
        count(top, values, refs, 0);
        size_t texts = 0;
        for (const Stream* stream : streams_) {
            // A first guess for the streamed elements (a library's records: a score of values
            // each, twice as many references, two texts of their own: a hash the playlists name
            // too, a title); the first element made tells better.
            values += stream->count * 24;
            refs += stream->count * 48;
            texts += stream->count * 2;
        }
        // The text index is made anew each time it grows: sized once for them all, it is not
        // made at a quarter and a half of that size first (a large library's playlists come
        // before its records).
        texts_.reserve(texts);
        objects_.reserve(values + 256);
        refs_.reserve(refs);
        if (!flatten(top, error)) return false;
        if (tooLarge_) {
            error = "property list too large";
            return false;
        }
        // Known before the first object is written: its references are written at this size.
        size_t count = objects_.size();
        refSize_ = count < 256 ? 1 : count < 65536 ? 2 : 4;
        return true;
    }

    // Writes the objects in order, then the offset table and the trailer. Once only: an object's
    // entry keeps only where it lies once written. False when put gave up.
    template <class Buf>
    bool emit(Output<Buf>& out) {
        size_t count = objects_.size();
        static const uint8_t kMagic[8] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        out.append(kMagic, kMagic + 8);
        for (size_t i = 0; i < count && !out.failed;) {
            uint64_t at = out.at();
            if (objects_[i].kind() != Kind::Staged) {
                encode(i, out.buf);
                objects_[i++] = Obj{at, 0, Kind::Written};
                out.flushWhenFull();
                continue;
            }
            // Objects staged one after the other lie one after the other in staged_: copied at once.
            uint64_t from = objects_[i].word(), to = from;
            for (; i < count && objects_[i].kind() == Kind::Staged && objects_[i].word() == to; ++i) {
                uint64_t start = objects_[i].word();
                to += objects_[i].count;
                objects_[i] = Obj{at + (start - from), 0, Kind::Written};
            }
            out.append(staged_.data() + from, staged_.data() + to);
        }
        if (out.failed) return false;
        // The staged bytes are all in the output now.
        Bytes().swap(staged_);
        uint64_t tableOffset = out.at();
        int offSize = tableOffset < 256 ? 1 : tableOffset < 65536 ? 2 : tableOffset < 4294967296ull ? 4 : 8;
        // The table is made a piece at a time too (a large library's is megabytes).
        size_t perPiece = out.put ? kPiece / size_t(offSize) : count;
        for (size_t i = 0; i < count && !out.failed;) {
            size_t n = std::min(perPiece, count - i);
            size_t at = out.buf.size();
            out.buf.resize(at + n * size_t(offSize));
            uint8_t* table = out.buf.data() + at;
            for (size_t end = i + n; i < end; ++i)
                for (int b = offSize - 1; b >= 0; --b) *table++ = uint8_t(objects_[i].word() >> (8 * b));
            out.flushWhenFull();
        }
        uint8_t trailer[32] = {0};
        trailer[6] = uint8_t(offSize);
        trailer[7] = uint8_t(refSize_);
        for (int k = 0; k < 8; ++k) {
            trailer[8 + k] = uint8_t(uint64_t(count) >> (56 - 8 * k));
            trailer[16 + k] = 0;  // top object is 0
            trailer[24 + k] = uint8_t(tableOffset >> (56 - 8 * k));
        }
        out.buf.insert(out.buf.end(), trailer, trailer + 32);
        out.flush();
        return !out.failed;
    }

private:
    // One object of the table (a large library is a few million of them). The references
    // of every list and dictionary lie in one shared list (refs_), a run per object.
    enum class Kind : uint8_t {
        Value,    // word: the Value (a number, date, text or data), encoded when written
        Text,     // word, count: the characters of a text given as a view (a dictionary key)
        Staged,   // encoded already: its bytes are staged_[word, word + count)
        Array,    // its references are refs_[word, word + count)
        Dict,     // keys then values: refs_[word, word + count), count = 2 x entries
        Written,  // in the output at offset word
    };
    // Twelve bytes: the word's 60 bits and the kind in the top four of its high half (pointers and
    // offsets stay below 2^60).
    struct Obj {
        uint32_t low, high, count;
        Obj(uint64_t word, uint32_t n, Kind kind)
            : low(uint32_t(word)), high(uint32_t(word >> 32) | (uint32_t(kind) << 28)), count(n) {}
        uint64_t word() const { return (uint64_t(high & 0x0FFFFFFFu) << 32) | low; }
        Kind kind() const { return Kind(high >> 28); }
    };
    static_assert(sizeof(Obj) == 12, "a large library is a few million objects");
    static constexpr size_t kMaxObjects = UINT32_MAX - 1;
    static uint64_t word(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }
    template <class T>
    static const T* pointer(uint64_t w) {
        return reinterpret_cast<const T*>(uintptr_t(w));
    }

    Table<Obj> objects_;
    Table<uint32_t> refs_;
    size_t stringBytes_ = 0;  // a guess of the text's size, for the output's one allocation
    int refSize_ = 1;
    TextIndex texts_;
    ScalarIndex scalars_;
    Bytes scratch_;  // a shared value's bytes, to look them up
    // The key met last at each place of a dictionary, with its object: the records of a library
    // have the same keys in the same order, so most keys are found without a hash.
    std::vector<std::pair<std::string, uint32_t>> keyAt_;
    std::vector<const Stream*> streams_;
    bool streaming_ = false;  // inside a streamed element: its values go once it is entered
    bool tooLarge_ = false;   // a streamed element's value of four gigabytes or more
    Bytes staged_;            // the encoded texts and numbers of streamed elements
    Bytes textScratch_;       // a text encoded, to compare it with a staged one

    bool room(std::string& error) {
        if (objects_.size() < kMaxObjects) return true;
        error = "property list too large";
        return false;
    }

    // Whether object id is this text, read where its characters lie: the text it was given as
    // (a key of a value that outlives the writer), the value it was made from, or, for a streamed
    // element's (whose own went with it), its bytes staged already, compared with the text's.
    // Texts whose bytes are the same are one object either way: a reader cannot tell them apart.
    bool textIs(uint32_t id, std::string_view text) {
        const Obj& o = objects_[id];
        switch (o.kind()) {
            case Kind::Text:
                return o.count == text.size() &&
                       (text.empty() || std::memcmp(pointer<char>(o.word()), text.data(), text.size()) == 0);
            case Kind::Value: {
                const std::string* s = pointer<Value>(o.word())->asString();
                return s && std::string_view(*s) == text;
            }
            case Kind::Staged: {
                textScratch_.clear();
                putString(textScratch_, text);
                return textScratch_.size() == o.count &&
                       std::memcmp(staged_.data() + o.word(), textScratch_.data(), o.count) == 0;
            }
            default: return false;
        }
    }
    const TextIndex::Slot* findText(std::string_view text, size_t hash) {
        return texts_.find(hash, [&](uint32_t id) { return textIs(id, text); });
    }

    // A streamed element's text, number or key: encoded now, its value let go with the element.
    void stage(size_t index) {
        if (!streaming_) return;
        size_t at = staged_.size();
        encode(index, staged_);
        if (staged_.size() - at > UINT32_MAX) tooLarge_ = true;  // write() refuses the list
        objects_[index] = Obj{at, uint32_t(staged_.size() - at), Kind::Staged};
    }

    const Stream* streamFor(std::string_view key) const {
        for (const Stream* stream : streams_)
            if (stream->key == key) return stream;
        return nullptr;
    }

    bool flattenStream(const Stream& stream, uint32_t& ref, std::string& error) {
        if (!room(error)) return false;
        size_t start = 0;
        if (!enterList(stream.count, ref, start, error)) return false;
        streaming_ = true;
        // Records given on several threads at once are gathered a batch ahead of the one entered.
        Gathered gathered(stream);
        for (size_t i = 0; i < stream.count; ++i) {
            size_t objectsBefore = objects_.size(), refsBefore = refs_.size(), stagedBefore = staged_.size();
            size_t textsBefore = texts_.size();
            uint32_t element = 0;
            bool ok = false;
            if (gathered.active()) {
                ok = record(gathered.at(i), element, error);
            } else if (stream.records) {
                pending_.clear();
                (*stream.records)(i, pending_);
                ok = record(pending_, element, error);
            } else {
                Value e = (*stream.source)(i);
                ok = this->element(e, element, error, 1);
            }
            if (!ok) {
                streaming_ = false;
                return false;
            }
            refs_[start + i] = element;
            // (Not for a short list: its first element, a library's "All Songs", may be far
            // larger than the others.)
            if (i == 0 && stream.count > 64) {
                // The rest are most likely alike: room for them all and a half again (address
                // space), so that the tables are not copied while they grow.
                size_t rest = stream.count - 1;
                auto ample = [rest](size_t now, size_t one) { return now + (one + 1) * rest * 3 / 2; };
                objects_.reserve(std::max(objects_.capacity(), ample(objects_.size(), objects_.size() - objectsBefore)));
                refs_.reserve(std::max(refs_.capacity(), ample(refs_.size(), refs_.size() - refsBefore)));
                staged_.reserve(std::max(staged_.capacity(), ample(staged_.size(), staged_.size() - stagedBefore)));
                // And for their new texts, one each (a title, a name): the index is not made anew
                // again and again while it grows.
                texts_.reserve(texts_.size() + (texts_.size() - textsBefore) + rest);
            }
        }
        streaming_ = false;
        return true;
    }

    // A streamed element given entry by entry: held (in buffers kept from one record to the next)
    // until it is whole, then entered as flatten() enters a dictionary with those entries. What
    // does not depend on the other records is done as the entries come: the hashes of its texts,
    // the bytes of its numbers, dates and data.
    class PendingRecord final : public RecordSink {
    public:
        void text(std::string_view key, std::string_view text) override {
            Entry& e = add(key, Entry::Text);
            e.at = chars_.size();
            e.size = text.size();
            e.hash = TextIndex::hashOf(text);
            chars_.append(text);
        }
        void textList(std::string_view key, size_t count) override {
            Entry& e = add(key, Entry::TextList);
            e.at = listed_.size();
            e.size = count;
            listed_.reserve(listed_.size() + count);
            listLeft_ = count;
        }
        void listText(std::string_view text) override {
            if (listLeft_ == 0) {
                miscounted_ = true;
                return;
            }
            --listLeft_;
            listed_.push_back(Listed{chars_.size(), text.size(), TextIndex::hashOf(text)});
            chars_.append(text);
        }
        void value(std::string_view key, const Value& v) override {
            if (const std::string* t = v.asString()) return text(key, *t);
            switch (v.type()) {
                case Value::Type::Bool:
                case Value::Type::Int:
                case Value::Type::Real:
                case Value::Type::Date:
                case Value::Type::Data: {
                    Entry& e = add(key, Entry::Encoded);
                    e.at = bytes_.size();
                    encodeValue(v, bytes_);
                    e.size = bytes_.size() - e.at;
                    e.shared = shared(v);
                    return;
                }
                default: add(key, Entry::Other).value = v;  // a list or dictionary, or one that fails
            }
        }
        void clear() {
            chars_.clear();
            bytes_.clear();
            entries_.clear();
            listed_.clear();
            outOfOrder_ = miscounted_ = false;
            listLeft_ = 0;
        }
        // Every list was given as many texts as it said.
        bool wellCounted() const { return !miscounted_ && listLeft_ == 0; }

    private:
        friend class BinaryWriter;
        struct Entry {
            enum Kind : uint8_t { Text, Encoded, TextList, Other } kind;
            size_t key, keySize;
            size_t at = 0, size = 0;  // Text: in chars_; Encoded: in bytes_; TextList: in listed_
            size_t hash = 0;          // Text
            Value value;              // Other
            bool shared = false;      // Encoded: written once however often met
        };
        Entry& add(std::string_view key, Entry::Kind kind) {
            if (listLeft_ != 0) miscounted_ = true;
            if (!entries_.empty() && !(this->key(entries_.back()) < key)) outOfOrder_ = true;
            entries_.push_back(Entry{kind, chars_.size(), key.size(), 0, 0, 0, Value()});
            chars_.append(key);
            return entries_.back();
        }
        std::string_view key(const Entry& e) const { return std::string_view(chars_).substr(e.key, e.keySize); }
        std::string_view text(const Entry& e) const { return std::string_view(chars_).substr(e.at, e.size); }
        // A text of a list: its characters in chars_, its hash.
        struct Listed {
            size_t at, size, hash;
        };
        std::string_view text(const Listed& l) const { return std::string_view(chars_).substr(l.at, l.size); }
        std::basic_string<char, std::char_traits<char>, TableAllocator<char>> chars_;  // its keys and texts
        Data bytes_;         // its encoded numbers, dates and data
        std::vector<Entry> entries_;
        Table<Listed> listed_;  // the texts of its lists (a playlist names thousands of tracks)
        size_t listLeft_ = 0;   // texts the list given last still waits for
        bool outOfOrder_ = false;
        bool miscounted_ = false;
    };
    PendingRecord pending_;

    // The records of a concurrent stream, gathered in batches on several threads: while one batch
    // is entered (in order, on the writer's thread), the next is gathered on a thread of its own
    // (which spreads it over helpers). What a record's giver throws is thrown from at().
    class Gathered {
    public:
        explicit Gathered(const Stream& stream) : stream_(stream) {
            if (!stream.records || !stream.concurrent || stream.count < kAtLeast) return;
            for (auto& batch : batches_) batch.records.resize(std::min(kBatch, stream.count));
            startGathering(0);
        }
        ~Gathered() {
            if (gatherer_.joinable()) gatherer_.join();
        }
        Gathered(const Gathered&) = delete;
        Gathered& operator=(const Gathered&) = delete;
        bool active() const { return !batches_[0].records.empty(); }
        // Record i, asked for in order.
        const PendingRecord& at(size_t i) {
            size_t number = i / kBatch;
            if (i % kBatch == 0) {
                if (gatherer_.joinable()) gatherer_.join();
                Batch& now = batches_[number % 2];
                if (now.failed) std::rethrow_exception(now.failed);
                // The next batch meanwhile, into the other buffers.
                if ((number + 1) * kBatch < stream_.count) startGathering(number + 1);
            }
            return batches_[number % 2].records[i % kBatch];
        }

    private:
        // Each record gathered holds its entries until it is entered (a few kilobytes): two
        // batches of 2048 were a tenth of a large library's save, with no time gained over 512.
        static constexpr size_t kBatch = 512;
        static constexpr size_t kAtLeast = 8 * kBatch;  // shorter streams are given on one thread
        struct Batch {
            std::vector<PendingRecord> records;
            std::exception_ptr failed;
        };
        void startGathering(size_t number) {
            auto gather = [this, number] {
                Batch& batch = batches_[number % 2];
                size_t base = number * kBatch, n = std::min(kBatch, stream_.count - base);
                std::mutex failedMutex;
                forEachInParallel(n, [&](size_t begin, size_t end) {
                    for (size_t k = begin; k < end; ++k) {
                        try {
                            batch.records[k].clear();
                            (*stream_.records)(base + k, batch.records[k]);
                        } catch (...) {
                            std::lock_guard<std::mutex> lock(failedMutex);
                            if (!batch.failed) batch.failed = std::current_exception();
                            return;
                        }
                    }
                });
            };
            try {
                gatherer_ = std::thread(gather);
            } catch (const std::system_error&) {
                gather();  // no thread to be had: gathered now
            }
        }
        const Stream& stream_;
        Batch batches_[2];
        std::thread gatherer_;
    };

    bool record(const PendingRecord& r, uint32_t& ref, std::string& error) {
        if (r.outOfOrder_) {
            error = "a record's keys are not in order";
            return false;
        }
        if (!r.wellCounted()) {
            error = "a record's list was not given the texts it said";
            return false;
        }
        size_t n = r.entries_.size();
        if (!room(error)) return false;
        ref = uint32_t(objects_.size());
        size_t start = refs_.size();
        objects_.push_back({start, uint32_t(2 * n), Kind::Dict});
        refs_.resize(start + 2 * n);
        for (size_t k = 0; k < n; ++k) {
            if (!room(error)) return false;
            refs_[start + k] = key(r.key(r.entries_[k]), k);
        }
        for (size_t k = 0; k < n; ++k) {
            const PendingRecord::Entry& e = r.entries_[k];
            uint32_t value = 0;
            if (!room(error)) return false;
            if (e.kind == PendingRecord::Entry::Text) {
                value = text(r.text(e), e.hash);
            } else if (e.kind == PendingRecord::Entry::TextList) {
                // As flatten() enters a list of texts: the list, then each text not met before.
                size_t at = 0;
                if (!enterList(e.size, value, at, error)) return false;
                for (size_t j = 0; j < e.size; ++j) {
                    if (!room(error)) return false;
                    const PendingRecord::Listed& l = r.listed_[e.at + j];
                    refs_[at + j] = text(r.text(l), l.hash);
                }
            } else if (e.kind == PendingRecord::Entry::Encoded && e.shared) {
                // As element() enters it.
                value = scalar(r.bytes_.data() + e.at, e.size);
            } else if (e.kind == PendingRecord::Entry::Encoded) {
                // As flatten() then stage() would have it.
                value = uint32_t(objects_.size());
                if (e.size > UINT32_MAX) tooLarge_ = true;
                objects_.push_back({staged_.size(), uint32_t(e.size), Kind::Staged});
                staged_.insert(staged_.end(), r.bytes_.begin() + long(e.at), r.bytes_.begin() + long(e.at + e.size));
            } else if (!element(e.value, value, error, 2)) {
                return false;
            }
            refs_[start + n + k] = value;
        }
        return true;
    }

    static void count(const Value& v, size_t& values, size_t& refs, int depth) {
        ++values;
        if (depth > 512) return;  // flatten says why
        if (auto a = v.asArray()) {
            refs += a->size();
            for (auto& e : *a) count(e, values, refs, depth + 1);
        } else if (auto d = v.asDict()) {
            refs += 2 * d->size();
            for (auto& entry : *d) count(entry.second, values, refs, depth + 1);
        }
    }

    // An element of a list or dictionary: a text written before (a key, or a value such as a
    // track's hash, which its record and every playlist that lists it hold) is referred to
    // again rather than repeated; anything else is added.
    bool element(const Value& e, uint32_t& ref, std::string& error, int depth) {
        if (auto text = e.asString()) {
            size_t hash = TextIndex::hashOf(*text);
            if (const TextIndex::Slot* found = findText(*text, hash)) {
                ref = found->id();
                return true;
            }
            ref = uint32_t(objects_.size());
            return addText(e, *text, hash, error);
        }
        if (shared(e)) {
            if (!room(error)) return false;
            scratch_.clear();
            encodeValue(e, scratch_);
            ref = scalar(scratch_.data(), scratch_.size());
            return true;
        }
        ref = uint32_t(objects_.size());
        return flatten(e, error, depth + 1);
    }

    // A text not written before.
    bool addText(const Value& v, const std::string& text, size_t hash, std::string& error) {
        if (!room(error)) return false;
        size_t me = objects_.size();
        objects_.push_back({word(&v), 0, Kind::Value});
        texts_.insert(hash, uint32_t(me));
        stringBytes_ += text.size() + 2;
        stage(me);
        return true;
    }

    // Values written once however often they are met, as the texts are: numbers, dates,
    // booleans, and data of up to kSharedDataBytes bytes (longer data is rarely met twice, and is
    // not copied to be compared). A reader resolves every reference alike.
    static constexpr size_t kSharedDataBytes = 256;
    static bool shared(const Value& v) {
        switch (v.type()) {
            case Value::Type::Bool:
            case Value::Type::Int:
            case Value::Type::Real:
            case Value::Type::Date: return true;
            case Value::Type::Data: return v.asData()->size() <= kSharedDataBytes;
            default: return false;
        }
    }
    // The object of a shared value, given as its encoded bytes: the one written before, or a new
    // one staged. (The bytes must not lie in staged_.)
    uint32_t scalar(const uint8_t* bytes, size_t size) {
        size_t hash = TextIndex::hashOf(std::string_view(reinterpret_cast<const char*>(bytes), size));
        if (const ScalarIndex::Slot* found = scalars_.find(bytes, size, hash, staged_.data())) return found->id();
        uint32_t me = uint32_t(objects_.size());
        uint64_t at = staged_.size();
        objects_.push_back({at, uint32_t(size), Kind::Staged});
        staged_.insert(staged_.end(), bytes, bytes + size);
        scalars_.insert(at, size, hash, me);
        return me;
    }

    // A text given as a view (a key, or a record's text value): its object, added when new. The
    // view must last until it is staged (streaming) or written.
    uint32_t text(std::string_view text) { return this->text(text, TextIndex::hashOf(text)); }
    uint32_t text(std::string_view text, size_t hash) {
        if (const TextIndex::Slot* found = findText(text, hash)) return found->id();
        return addTextView(text, hash);
    }

    // A list of `count` elements: its object (`ref`) and its run of references, set aside before
    // the elements are entered (they add runs of their own), from `start`.
    bool enterList(size_t count, uint32_t& ref, size_t& start, std::string& error) {
        if (count > UINT32_MAX) {
            error = "property list too large";
            return false;
        }
        ref = uint32_t(objects_.size());
        start = refs_.size();
        objects_.push_back({start, uint32_t(count), Kind::Array});
        refs_.resize(start + count);
        return true;
    }

    uint32_t addTextView(std::string_view text, size_t hash) {
        uint32_t me = uint32_t(objects_.size());
        if (text.size() > UINT32_MAX) tooLarge_ = true;  // write() refuses the list
        objects_.push_back({word(text.data()), uint32_t(text.size()), Kind::Text});
        texts_.insert(hash, me);
        stringBytes_ += text.size() + 2;
        stage(me);
        return me;
    }

    // The object of the dictionary key at place `at` of its dictionary, added when new.
    uint32_t key(std::string_view key, size_t at) {
        if (at < keyAt_.size() && keyAt_[at].first == key) return keyAt_[at].second;
        size_t hash = TextIndex::hashOf(key);
        const TextIndex::Slot* found = findText(key, hash);
        uint32_t id = found ? found->id() : addTextView(key, hash);
        if (at >= keyAt_.size()) keyAt_.resize(at + 1);
        keyAt_[at].first.assign(key);
        keyAt_[at].second = id;
        return id;
    }

    bool flatten(const Value& v, std::string& error, int depth = 0) {
        if (depth > 512) {
            error = "property list nested too deeply";
            return false;
        }
        switch (v.type()) {
            case Value::Type::Null: error = "null cannot be stored in a property list"; return false;
            case Value::Type::Object: error = "an object cannot be stored in a property list"; return false;
            default: break;
        }
        if (!room(error)) return false;
        if (auto s = v.asString()) {
            size_t hash = TextIndex::hashOf(*s);
            if (!findText(*s, hash)) return addText(v, *s, hash, error);
        }
        size_t me = objects_.size();
        if (auto a = v.asArray()) {
            uint32_t list = 0;
            size_t start = 0;
            if (!enterList(a->size(), list, start, error)) return false;
            size_t k = 0;
            for (auto& e : *a) {
                uint32_t ref = 0;
                if (!element(e, ref, error, depth)) return false;
                refs_[start + k++] = ref;  // the list may have grown meanwhile
            }
        } else if (auto d = v.asDict()) {
            size_t n = d->size();
            if (n > UINT32_MAX / 2) {
                error = "property list too large";
                return false;
            }
            size_t start = refs_.size();
            objects_.push_back({start, uint32_t(2 * n), Kind::Dict});
            refs_.resize(start + 2 * n);
            size_t k = 0;
            for (auto& entry : *d) {
                if (!room(error)) return false;
                refs_[start + k] = key(entry.first, k);
                ++k;
            }
            for (auto& entry : *d) {
                uint32_t ref = 0;
                const Stream* stream = depth == 0 ? streamFor(entry.first) : nullptr;
                bool ok = stream ? flattenStream(*stream, ref, error) : element(entry.second, ref, error, depth);
                if (!ok) return false;
                refs_[start + k++] = ref;
            }
        } else {
            objects_.push_back({word(&v), 0, Kind::Value});
            if (auto data = v.asData()) stringBytes_ += data->size() + 2;
            stage(me);
        }
        return true;
    }

    template <class Out>
    static void putBE(Out& out, uint64_t v, int n) {
        for (int k = n - 1; k >= 0; --k) out.push_back(uint8_t(v >> (8 * k)));
    }

    template <class Out>
    static void marker(Out& out, uint8_t type, size_t len) {
        if (len < 15) {
            out.push_back(uint8_t(type | len));
        } else {
            out.push_back(uint8_t(type | 0x0F));
            putInt(out, int64_t(len));
        }
    }

    template <class Out>
    static void putInt(Out& out, int64_t i) {
        if (i >= 0 && i < 256) {
            out.push_back(0x10);
            putBE(out, uint64_t(i), 1);
        } else if (i >= 0 && i < 65536) {
            out.push_back(0x11);
            putBE(out, uint64_t(i), 2);
        } else if (i >= 0 && i < 4294967296ll) {
            out.push_back(0x12);
            putBE(out, uint64_t(i), 4);
        } else {
            out.push_back(0x13);
            putBE(out, uint64_t(i), 8);
        }
    }

    template <class Out>
    static void putString(Out& out, std::string_view s) {
        bool ascii = true;
        for (unsigned char c : s)
            if (c >= 0x80) ascii = false;
        if (ascii) {
            marker(out, 0x50, s.size());
            out.insert(out.end(), s.begin(), s.end());
            return;
        }
        std::vector<uint16_t> u16;
        if (!utf8ToUtf16(s, u16)) {
            // Not valid UTF-8: store the bytes as Latin-1 so nothing is lost silently.
            u16.clear();
            for (unsigned char c : s) u16.push_back(c);
        }
        marker(out, 0x60, u16.size());
        for (auto u : u16) putBE(out, u, 2);
    }

    template <class Out>
    void putRefs(Out& out, const Obj& o) const {
        const uint32_t* r = refs_.data() + o.word();
        size_t at = out.size();
        out.resize(at + size_t(o.count) * size_t(refSize_));
        uint8_t* p = out.data() + at;
        for (uint32_t k = 0; k < o.count; ++k)
            for (int b = refSize_ - 1; b >= 0; --b) *p++ = uint8_t(r[k] >> (8 * b));
    }

    template <class Out>
    void encode(size_t index, Out& out) {
        const Obj& o = objects_[index];
        switch (o.kind()) {
            case Kind::Text: putString(out, std::string_view(pointer<char>(o.word()), o.count)); return;
            case Kind::Staged:
                out.insert(out.end(), staged_.begin() + long(o.word()), staged_.begin() + long(o.word() + o.count));
                return;
            case Kind::Array:
                marker(out, 0xA0, o.count);
                putRefs(out, o);
                return;
            case Kind::Dict:
                marker(out, 0xD0, o.count / 2);
                putRefs(out, o);
                return;
            case Kind::Written: return;
            case Kind::Value: encodeValue(*pointer<Value>(o.word()), out); return;
        }
    }

    // A number, date, text or data (a list or dictionary is written from its references).
    template <class Out>
    static void encodeValue(const Value& v, Out& out) {
        switch (v.type()) {
            case Value::Type::Bool: out.push_back(*v.asBool() ? 0x09 : 0x08); break;
            case Value::Type::Int: putInt(out, *v.asInt()); break;
            case Value::Type::Real: {
                if (v.isSinglePrecisionReal()) {
                    out.push_back(0x22);
                    float f = float(*v.asReal());
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    putBE(out, bits, 4);
                    break;
                }
                out.push_back(0x23);
                double d = *v.asReal();
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                putBE(out, bits, 8);
                break;
            }
            case Value::Type::Date: {
                out.push_back(0x33);
                double d = v.asDate()->secondsSinceReferenceDate;
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                putBE(out, bits, 8);
                break;
            }
            case Value::Type::String: putString(out, *v.asString()); break;
            case Value::Type::Data: {
                auto& d = *v.asData();
                marker(out, 0x40, d.size());
                out.insert(out.end(), d.begin(), d.end());
                break;
            }
            default: break;
        }
    }
};

// ---- binary reader ----------------------------------------------------------------------

class BinaryReader {
public:
    BinaryReader(const uint8_t* p, size_t n)
        : p_(p), n_(n), maxDecoded_(std::min<uint64_t>(kMaxDecoded, kDecodedPerByte * uint64_t(n) + kDecodedFloor)),
          budget_(&ownBudget_), notes_(&ownNotes_) {}

    // Lists of the top dictionary under these keys are not decoded by read(): an empty list
    // stands in for each, and *deferred gets where its element references lie.
    void deferTopLists(const std::vector<std::string>* keys, std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>>* deferred) {
        deferKeys_ = keys;
        deferred_ = deferred;
    }
    // The decode budget is taken from this count (shared with the readers of deferred elements).
    void shareBudget(std::atomic<uint64_t>* budget) { budget_ = budget; }
    // What no writer makes is counted here (shared with the readers of deferred elements).
    struct Notes {
        std::atomic<uint64_t> nonAsciiTexts{0}, repeatedKeys{0}, uids{0};
        ReadNotes taken() const { return {nonAsciiTexts.load(), repeatedKeys.load(), uids.load()}; }
    };
    void shareNotes(Notes* notes) { notes_ = notes; }
    ReadNotes notes() const { return notes_->taken(); }
    // A reader of one element of a deferred list, after read() of `top` succeeded: the same
    // file, the same budget, no helper threads (its caller decides the threads).
    static BinaryReader forElement(const BinaryReader& top) { return BinaryReader(top, true); }
    // Element `index` of the list whose references lie at pos (as deferTopLists tells).
    std::optional<Value> element(uint64_t pos, uint64_t index, std::string& error) {
        auto v = object(be(p_ + pos + index * refSize_, refSize_), 2, error);
        // What it took from the shared budget and did not spend goes back: a reader per element
        // would otherwise use up the budget in pieces long before the objects it counts.
        if (budgetLeft_ > 0) budget_->fetch_sub(budgetLeft_, std::memory_order_relaxed);
        budgetLeft_ = 0;
        return v;
    }

    // Element `index` of the list at pos, a dictionary's entries handed to entry() (as
    // PartialRead::deferredEntries). Decoded and checked as object() decodes a dictionary.
    PartialRead::Read entries(uint64_t pos, uint64_t index, const std::function<void(std::string_view, Value&&)>& entry,
                              Value* other, std::string& error) {
        PartialRead::Read result = readEntries(be(p_ + pos + index * refSize_, refSize_), entry, other, error);
        if (budgetLeft_ > 0) budget_->fetch_sub(budgetLeft_, std::memory_order_relaxed);
        budgetLeft_ = 0;
        return result;
    }

    std::optional<Value> read(std::string& error) {
        if (n_ < 8 + 32 || std::memcmp(p_, "bplist00", 8) != 0) return fail(error, "not a binary property list");
        const uint8_t* t = p_ + n_ - 32;
        offSize_ = t[6];
        refSize_ = t[7];
        count_ = be(t + 8, 8);
        uint64_t top = be(t + 16, 8);
        tableOffset_ = be(t + 24, 8);
        if (offSize_ < 1 || offSize_ > 8 || refSize_ < 1 || refSize_ > 8) return fail(error, "bad trailer");
        if (count_ == 0 || top >= count_ || tableOffset_ < 8 || tableOffset_ >= n_ - 32 ||
            count_ > (n_ - 32 - tableOffset_) / offSize_)
            return fail(error, "bad offset table");
        return object(top, 0, error);
    }

private:
    // Objects decoded in all, whatever refers to them how often: a file whose references make a
    // few objects into a huge tree (or a cycle) stops at this many with an error.
    static constexpr uint64_t kMaxDecoded = 8'000'000;
    // A writer that writes each list and dictionary once (texts and numbers may be shared) makes a
    // file that decodes to no more objects than it holds references, each of one byte at least. A
    // file of a few hundred bytes whose lists name the next list many times over would decode to
    // millions, and hold the start for many seconds: a file may decode to this many objects a
    // byte (with room for a list or two shared by a writer that does share them), and no more.
    static constexpr uint64_t kDecodedPerByte = 16;
    static constexpr uint64_t kDecodedFloor = 65536;
    // The budget is taken from the shared count in pieces, so that readers on several threads
    // rarely touch it.
    static constexpr uint64_t kBudgetPiece = 4096;
    // A list of at least this many elements is decoded on a few threads at once (its elements
    // are independent objects of the table).
    static constexpr uint64_t kParallelElements = 4096;

    const uint8_t* p_;
    size_t n_;
    uint64_t maxDecoded_;  // objects this file may decode to in all
    int offSize_ = 0, refSize_ = 0;
    uint64_t count_ = 0, tableOffset_ = 0;
    std::atomic<uint64_t> ownBudget_{0};
    std::atomic<uint64_t>* budget_;  // objects taken from the budget by every reader of this file
    uint64_t budgetLeft_ = 0;        // taken by this reader and not spent yet
    bool helper_ = false;            // decodes part of a list for another reader: no helpers of its own
    Notes ownNotes_;
    Notes* notes_;  // shared by every reader of this file
    const std::vector<std::string>* deferKeys_ = nullptr;
    std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>>* deferred_ = nullptr;

    // A reader for a helper thread: the same file, the same budget.
    BinaryReader(const BinaryReader& parent, bool)
        : p_(parent.p_), n_(parent.n_), maxDecoded_(parent.maxDecoded_), offSize_(parent.offSize_), refSize_(parent.refSize_), count_(parent.count_),
          tableOffset_(parent.tableOffset_), budget_(parent.budget_), helper_(true), notes_(parent.notes_) {}

    bool spend() {
        if (budgetLeft_ == 0) {
            uint64_t taken = budget_->fetch_add(kBudgetPiece, std::memory_order_relaxed);
            if (taken >= maxDecoded_) return false;
            budgetLeft_ = std::min(kBudgetPiece, maxDecoded_ - taken);
        }
        --budgetLeft_;
        return true;
    }

    uint64_t budgetRemaining() const {
        uint64_t used = budget_->load(std::memory_order_relaxed);
        return (used >= maxDecoded_ ? 0 : maxDecoded_ - used) + budgetLeft_;
    }

    // The elements of a long list on this thread and a few helpers, each into its place. On a
    // failure the error is the one of the earliest element that failed, as a reading in order
    // would report it (elements after it are left undecoded).
    bool elementsInParallel(uint64_t pos, uint64_t len, int depth, Value::Array& out, std::string& error) {
        constexpr uint64_t kPiece = 256;
        size_t helpers = std::min(usableProcessors(), kMostParallelThreads) - 1;
        out.resize(size_t(len));
        std::atomic<uint64_t> next{0};
        std::atomic<uint64_t> firstFailed{UINT64_MAX};
        std::mutex errorLock;
        std::string firstError;
        auto run = [&](BinaryReader& reader) {
            for (;;) {
                uint64_t begin = next.fetch_add(kPiece);
                if (begin >= len) return;
                for (uint64_t k = begin; k < std::min(len, begin + kPiece); ++k) {
                    if (k > firstFailed.load(std::memory_order_relaxed)) return;
                    std::string why;
                    auto e = reader.object(be(p_ + pos + k * refSize_, refSize_), depth + 1, why);
                    if (e) {
                        out[size_t(k)] = std::move(*e);
                        continue;
                    }
                    std::lock_guard<std::mutex> lock(errorLock);
                    if (k < firstFailed.load()) {
                        firstFailed.store(k);
                        firstError = why;
                    }
                    return;
                }
            }
        };
        std::vector<std::thread> threads;
        std::vector<std::unique_ptr<BinaryReader>> readers;
        try {
            for (size_t h = 0; h < helpers; ++h) {
                readers.push_back(std::unique_ptr<BinaryReader>(new BinaryReader(*this, true)));
                threads.emplace_back(run, std::ref(*readers.back()));
            }
        } catch (const std::system_error&) {
            // No thread to be had: this one does the rest.
        }
        // This reader's own elements get no helpers either (a list naming itself would otherwise
        // start threads at every level).
        helper_ = true;
        run(*this);
        helper_ = false;
        for (auto& t : threads) t.join();
        if (firstFailed.load() != UINT64_MAX) {
            if (error.empty()) error = firstError;
            return false;
        }
        return true;
    }

    static std::optional<Value> fail(std::string& error, const char* what) {
        if (error.empty()) error = what;
        return std::nullopt;
    }

    static uint64_t be(const uint8_t* q, int n) {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v = (v << 8) | q[k];
        return v;
    }

    bool offsetOf(uint64_t ref, uint64_t& off) {
        if (ref >= count_) return false;
        off = be(p_ + tableOffset_ + ref * offSize_, offSize_);
        return off >= 8 && off < tableOffset_;
    }

    PartialRead::Read readEntries(uint64_t ref, const std::function<void(std::string_view, Value&&)>& entry, Value* other,
                                  std::string& error) {
        using Read = PartialRead::Read;
        constexpr int kDepth = 2;  // as element() decodes it
        uint64_t at;
        if (!offsetOf(ref, at) || (p_[at] & 0xF0) != 0xD0) {
            auto v = object(ref, kDepth, error);
            if (!v) return Read::Failed;
            *other = std::move(*v);
            return Read::Other;
        }
        if (!spend()) return failed(error, "property list too large");
        uint64_t pos = at + 1, len;
        if (!length(p_[at], pos, len) || len > count_ || !fits(pos, 2 * len * refSize_))
            return failed(error, "bad dictionary");
        std::string decodedKey;
        // Keys in order (as written) cannot repeat; out of order they are kept to be compared. The
        // key before is a view of the file's bytes (copied only when it was decoded).
        std::string_view previous;
        std::string previousDecoded;
        std::vector<std::string> unordered;
        for (uint64_t k = 0; k < len; ++k) {
            uint64_t keyRef = be(p_ + pos + k * refSize_, refSize_);
            std::string_view key;
            if (!asciiText(keyRef, key)) {
                // Any other key as object() reads it (a key that is not a text fails there too).
                auto v = object(keyRef, kDepth + 1, error);
                if (!v) return Read::Failed;
                if (!v->isString()) return failed(error, "dictionary key is not a string");
                decodedKey = *v->asString();
                key = decodedKey;
            } else if (!spend()) {
                return failed(error, "property list too large");
            }
            if (!unordered.empty() || (k > 0 && key <= previous)) {
                if (unordered.empty()) unordered.emplace_back(previous);
                unordered.emplace_back(key);
            } else if (key.data() == decodedKey.data()) {
                previousDecoded = decodedKey;
                previous = previousDecoded;
            } else {
                previous = key;
            }
            auto value = object(be(p_ + pos + (len + k) * refSize_, refSize_), kDepth + 1, error);
            if (!value) return Read::Failed;
            entry(key, std::move(*value));
        }
        if (!unordered.empty()) {
            std::sort(unordered.begin(), unordered.end());
            auto repeated = std::adjacent_find(unordered.begin(), unordered.end());
            if (repeated != unordered.end()) notes_->repeatedKeys.fetch_add(1, std::memory_order_relaxed);
        }
        return Read::Entries;
    }

    // An ASCII text of the file as it lies there (object() takes such a text as it is).
    bool asciiText(uint64_t ref, std::string_view& text) {
        uint64_t pos;
        if (!offsetOf(ref, pos) || (p_[pos] & 0xF0) != 0x50) return false;
        uint8_t m = p_[pos++];
        uint64_t len;
        if (!length(m, pos, len) || !fits(pos, len)) return false;
        const uint8_t* t = p_ + pos;
        if (!std::all_of(t, t + len, [](uint8_t c) { return c < 0x80; })) return false;
        text = std::string_view(reinterpret_cast<const char*>(t), size_t(len));
        return true;
    }

    // `bytes` bytes from pos lie before the offset table.
    bool fits(uint64_t pos, uint64_t bytes) const { return bytes <= tableOffset_ && pos <= tableOffset_ - bytes; }

    static PartialRead::Read failed(std::string& error, const char* why) {
        fail(error, why);
        return PartialRead::Read::Failed;
    }

    // Reads the length that follows a marker with low nibble 0xF.
    bool length(uint8_t m, uint64_t& pos, uint64_t& len) {
        len = m & 0x0F;
        if (len != 0x0F) return true;
        if (pos >= tableOffset_) return false;
        uint8_t im = p_[pos++];
        if ((im & 0xF0) != 0x10) return false;
        int bytes = 1 << (im & 0x0F);
        if (bytes > 8 || pos + bytes > tableOffset_) return false;
        len = be(p_ + pos, bytes);
        pos += bytes;
        return true;
    }

    std::optional<Value> object(uint64_t ref, int depth, std::string& error) {
        if (depth > 512) return fail(error, "property list nested too deeply");
        if (!spend()) return fail(error, "property list too large");
        uint64_t pos;
        if (!offsetOf(ref, pos)) return fail(error, "bad object reference");
        uint8_t m = p_[pos++];
        uint8_t type = m & 0xF0;
        auto avail = [&](uint64_t bytes) { return fits(pos, bytes); };
        switch (type) {
            case 0x00:
                if (m == 0x08) return Value(false);
                if (m == 0x09) return Value(true);
                return fail(error, "unsupported marker");
            case 0x10: {
                int bytes = 1 << (m & 0x0F);
                if (bytes > 16 || !avail(bytes)) return fail(error, "bad integer");
                if (bytes == 16) return Value(int64_t(be(p_ + pos + 8, 8)));
                uint64_t v = be(p_ + pos, bytes);
                return Value(int64_t(v));  // 8-byte integers are signed; shorter ones unsigned
            }
            case 0x20: {
                int bytes = 1 << (m & 0x0F);
                if (!avail(bytes)) return fail(error, "bad real");
                if (bytes == 4) {
                    uint32_t b = uint32_t(be(p_ + pos, 4));
                    float f;
                    std::memcpy(&f, &b, 4);
                    return Value::singlePrecision(f);
                }
                if (bytes == 8) {
                    uint64_t b = be(p_ + pos, 8);
                    double d;
                    std::memcpy(&d, &b, 8);
                    return Value(d);
                }
                return fail(error, "bad real");
            }
            case 0x30: {
                if (m != 0x33 || !avail(8)) return fail(error, "bad date");
                uint64_t b = be(p_ + pos, 8);
                double d;
                std::memcpy(&d, &b, 8);
                return Value(Date{d});
            }
            case 0x40: {
                uint64_t len;
                if (!length(m, pos, len) || !avail(len)) return fail(error, "bad data");
                return Value(Data(p_ + pos, p_ + pos + len));
            }
            case 0x50: {
                uint64_t len;
                if (!length(m, pos, len) || !avail(len)) return fail(error, "bad string");
                const uint8_t* text = p_ + pos;
                // Plain ASCII (keys, hashes, most titles) is taken as it is; other bytes are
                // Latin-1 and become two-byte UTF-8 sequences.
                if (std::all_of(text, text + len, [](uint8_t c) { return c < 0x80; }))
                    return Value(std::string(reinterpret_cast<const char*>(text), size_t(len)));
                // No writer marks such a text ASCII: noted, for the caller to weigh.
                notes_->nonAsciiTexts.fetch_add(1, std::memory_order_relaxed);
                std::string s;
                s.reserve(size_t(len) * 2);
                for (uint64_t k = 0; k < len; ++k) appendUtf8(s, text[k]);
                return Value(std::move(s));
            }
            case 0x60: {
                uint64_t len;
                if (!length(m, pos, len) || len > n_ || !avail(len * 2)) return fail(error, "bad string");
                std::string s;
                for (uint64_t k = 0; k < len; ++k) {
                    uint32_t c = uint32_t(be(p_ + pos + 2 * k, 2));
                    if (c >= 0xD800 && c < 0xDC00 && k + 1 < len) {
                        uint32_t c2 = uint32_t(be(p_ + pos + 2 * (k + 1), 2));
                        if (c2 >= 0xDC00 && c2 < 0xE000) {
                            c = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
                            ++k;
                        }
                    }
                    appendUtf8(s, c);
                }
                return Value(std::move(s));
            }
            case 0x80: {
                // A keyed-archiver UID: keep it as an integer.
                int bytes = (m & 0x0F) + 1;
                if (!avail(bytes)) return fail(error, "bad uid");
                notes_->uids.fetch_add(1, std::memory_order_relaxed);
                return Value(int64_t(be(p_ + pos, bytes)));
            }
            case 0xA0: {
                uint64_t len;
                // An array may name one object many times (a playlist listing a track again and
                // again): its length is bounded by the bytes its references take, not by the
                // number of objects, and the decode budget bounds the work.
                if (!length(m, pos, len) || len > tableOffset_ / uint64_t(refSize_) || !avail(len * refSize_))
                    return fail(error, "bad array");
                Value::Array a;
                if (!helper_ && len >= kParallelElements && len <= budgetRemaining()) {
                    if (!elementsInParallel(pos, len, depth, a, error)) return std::nullopt;
                    return Value(std::move(a));
                }
                a.reserve(size_t(std::min<uint64_t>(len, budgetRemaining())));
                for (uint64_t k = 0; k < len; ++k) {
                    auto e = object(be(p_ + pos + k * refSize_, refSize_), depth + 1, error);
                    if (!e) return std::nullopt;
                    a.push_back(std::move(*e));
                }
                return Value(std::move(a));
            }
            case 0xD0: {
                uint64_t len;
                if (!length(m, pos, len) || len > count_ || !avail(2 * len * refSize_))
                    return fail(error, "bad dictionary");
                Value::Dict d;
                for (uint64_t k = 0; k < len; ++k) {
                    auto key = object(be(p_ + pos + k * refSize_, refSize_), depth + 1, error);
                    if (!key) return std::nullopt;
                    std::string* name = key->isString() ? const_cast<std::string*>(key->asString()) : nullptr;
                    if (!name) return fail(error, "dictionary key is not a string");
                    uint64_t valueRef = be(p_ + pos + (len + k) * refSize_, refSize_);
                    if (depth == 0 && deferKeys_ &&
                        std::find(deferKeys_->begin(), deferKeys_->end(), *name) != deferKeys_->end()) {
                        // A list left for later: its length and references checked as decoding it
                        // would; its elements are decoded when asked for.
                        uint64_t at, n;
                        if (offsetOf(valueRef, at) && (p_[at] & 0xF0) == 0xA0) {
                            ++at;
                            if (!spend()) return fail(error, "property list too large");
                            if (!length(p_[at - 1], at, n) || n > tableOffset_ / uint64_t(refSize_) ||
                                at > tableOffset_ || n * refSize_ > tableOffset_ - at)
                                return fail(error, "bad array");
                            (*deferred_)[*name] = {at, n};
                            size_t before = d.size();
                            d.insert_or_assign(d.end(), std::move(*name), Value::array());
                            if (d.size() == before) notes_->repeatedKeys.fetch_add(1, std::memory_order_relaxed);
                            continue;
                        }
                        deferred_->erase(*name);
                    }
                    auto val = object(valueRef, depth + 1, error);
                    if (!val) return std::nullopt;
                    // Keys usually come in order (as dictionaries are written): each goes in at
                    // the end without a search. A key given twice keeps its last value (noted).
                    size_t before = d.size();
                    d.insert_or_assign(d.end(), std::move(*name), std::move(*val));
                    if (d.size() == before) notes_->repeatedKeys.fetch_add(1, std::memory_order_relaxed);
                }
                return Value(std::move(d));
            }
            default: return fail(error, "unsupported marker");
        }
    }
};

// ---- XML (libplist for reading) ---------------------------------------------------------

std::optional<Value> fromLibplist(plist_t node, int depth) {
    if (!node || depth > 512) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(bool(b));
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(int64_t(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            Value v(std::string(s ? s : ""));
            free(s);
            return v;
        }
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_key_val(node, &s);
            Value v(std::string(s ? s : ""));
            free(s);
            return v;
        }
        case PLIST_DATA: {
            char* b = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &b, &len);
            Value v(Data(reinterpret_cast<uint8_t*>(b), reinterpret_cast<uint8_t*>(b) + len));
            free(b);
            return v;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return Value(Date{double(sec) + double(usec) / 1e6});
        }
        case PLIST_ARRAY: {
            Value::Array a;
            uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                auto e = fromLibplist(plist_array_get_item(node, i), depth + 1);
                if (!e) return std::nullopt;
                a.push_back(std::move(*e));
            }
            return Value(std::move(a));
        }
        case PLIST_DICT: {
            Value::Dict d;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                if (!val) {
                    free(key);
                    break;
                }
                auto e = fromLibplist(val, depth + 1);
                if (!e) {
                    free(key);
                    free(it);
                    return std::nullopt;
                }
                d[key ? key : ""] = std::move(*e);
                free(key);
            }
            free(it);
            return Value(std::move(d));
        }
        default: return std::nullopt;
    }
}

void xmlEscape(std::string& out, const std::string& s) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

bool writeXmlNode(const Value& v, std::string& out, int indent, std::string& error) {
    std::string pad(size_t(indent), '\t');
    char buf[64];
    switch (v.type()) {
        case Value::Type::Null: error = "null cannot be stored in a property list"; return false;
        case Value::Type::Object: error = "an object cannot be stored in a property list"; return false;
        case Value::Type::Bool: out += pad + (*v.asBool() ? "<true/>\n" : "<false/>\n"); return true;
        case Value::Type::Int: out += pad + "<integer>" + std::to_string(*v.asInt()) + "</integer>\n"; return true;
        case Value::Type::Real:
            std::snprintf(buf, sizeof buf, "%.17g", *v.asReal());
            out += pad + "<real>" + buf + "</real>\n";
            return true;
        case Value::Type::Date: {
            time_t t = time_t(std::floor(v.asDate()->unixTime()));
            tm g{};
            gmtime_r(&t, &g);
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", g.tm_year + 1900, g.tm_mon + 1,
                          g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
            out += pad + "<date>" + buf + "</date>\n";
            return true;
        }
        case Value::Type::String:
            out += pad + "<string>";
            xmlEscape(out, *v.asString());
            out += "</string>\n";
            return true;
        case Value::Type::Data: out += pad + "<data>" + base64Encode(*v.asData()) + "</data>\n"; return true;
        case Value::Type::Array:
            if (v.size() == 0) {
                out += pad + "<array/>\n";
                return true;
            }
            out += pad + "<array>\n";
            for (auto& e : *v.asArray())
                if (!writeXmlNode(e, out, indent + 1, error)) return false;
            out += pad + "</array>\n";
            return true;
        case Value::Type::Dict:
            if (v.size() == 0) {
                out += pad + "<dict/>\n";
                return true;
            }
            out += pad + "<dict>\n";
            for (auto& [k, e] : *v.asDict()) {
                out += pad + "\t<key>";
                xmlEscape(out, k);
                out += "</key>\n";
                if (!writeXmlNode(e, out, indent + 1, error)) return false;
            }
            out += pad + "</dict>\n";
            return true;
    }
    return false;
}

}  // namespace

std::optional<Data> writeBinary(const Value& v, std::string* error) {
    Data out;
    std::string err;
    BinaryWriter w;
    if (!w.write(v, out, err)) {
        if (error) *error = err;
        return std::nullopt;
    }
    return out;
}

std::optional<Data> writeBinary(const Value& v, const std::string& listKey, size_t count,
                                const std::function<Value(size_t)>& element, std::string* error) {
    Data out;
    std::string err;
    BinaryWriter w;
    BinaryWriter::Stream stream{listKey, count, &element};
    if (v.get(listKey)) w.streamTopList(&stream);
    if (!w.write(v, out, err)) {
        if (error) *error = err;
        return std::nullopt;
    }
    return out;
}

std::optional<Data> writeBinary(const Value& v, const std::string& listKey, size_t count,
                                const std::function<void(size_t, RecordSink&)>& record, std::string* error) {
    Data out;
    std::string err;
    BinaryWriter w;
    BinaryWriter::Stream stream{listKey, count, nullptr, &record};
    if (v.get(listKey)) w.streamTopList(&stream);
    if (!w.write(v, out, err)) {
        if (error) *error = err;
        return std::nullopt;
    }
    return out;
}

struct BinaryEncoding::Impl {
    BinaryWriter writer;
    bool written = false;
};

BinaryEncoding::BinaryEncoding(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BinaryEncoding::~BinaryEncoding() = default;

bool BinaryEncoding::writeTo(const std::function<bool(const void* bytes, size_t size)>& put) {
    if (impl_->written) return false;
    impl_->written = true;
    Bytes piece;
    piece.reserve(BinaryWriter::kPiece + 64 * 1024);
    BinaryWriter::Output<Bytes> out{piece, &put};
    return impl_->writer.emit(out);
}

std::unique_ptr<BinaryEncoding> encodeBinary(const Value& v, std::string* error) {
    auto impl = std::make_unique<BinaryEncoding::Impl>();
    std::string err;
    if (!impl->writer.prepare(v, err)) {
        if (error) *error = err;
        return nullptr;
    }
    return std::unique_ptr<BinaryEncoding>(new BinaryEncoding(std::move(impl)));
}

std::unique_ptr<BinaryEncoding> encodeBinary(const Value& v, const std::string& listKey, size_t count,
                                             const std::function<void(size_t, RecordSink&)>& record,
                                             std::string* error) {
    return encodeBinary(v, std::vector<RecordList>{{listKey, count, record}}, error);
}

std::unique_ptr<BinaryEncoding> encodeBinary(const Value& v, const std::vector<RecordList>& lists,
                                             std::string* error) {
    auto impl = std::make_unique<BinaryEncoding::Impl>();
    std::vector<BinaryWriter::Stream> streams;
    streams.reserve(lists.size());
    std::vector<const BinaryWriter::Stream*> given;
    for (const RecordList& list : lists) {
        streams.push_back(BinaryWriter::Stream{list.key, list.count, nullptr, &list.record, list.concurrent});
        if (v.get(list.key)) given.push_back(&streams.back());
    }
    impl->writer.streamTopLists(std::move(given));
    std::string err;
    if (!impl->writer.prepare(v, err)) {
        if (error) *error = err;
        return nullptr;
    }
    impl->writer.streamTopLists({});
    return std::unique_ptr<BinaryEncoding>(new BinaryEncoding(std::move(impl)));
}

std::optional<std::string> writeXml(const Value& v, std::string* error) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    std::string err;
    if (!writeXmlNode(v, out, 0, err)) {
        if (error) *error = err;
        return std::nullopt;
    }
    out += "</plist>\n";
    return out;
}

std::vector<std::string> ReadNotes::lines() const {
    auto count = [](uint64_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); };
    std::vector<std::string> out;
    if (nonAsciiTexts > 0)
        out.push_back(count(nonAsciiTexts, " text marked as ASCII holds", " texts marked as ASCII hold") +
                      " other bytes (damage); read as Latin-1");
    if (repeatedKeys > 0)
        out.push_back(count(repeatedKeys, " dictionary gives", " dictionaries give") +
                      " a key twice (damage); the last value of each is kept");
    if (uids > 0)
        out.push_back(count(uids, " object is", " objects are") + " of a kind no such file holds (damage); read as a number");
    return out;
}

std::optional<Value> read(std::string_view bytes, std::string* error) { return read(bytes, error, nullptr); }

std::optional<Value> read(std::string_view bytes, std::string* error, ReadNotes* notes) {
    std::string err;
    std::optional<Value> result;
    if (notes) *notes = ReadNotes();
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") {
        BinaryReader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        result = r.read(err);
        if (notes) *notes = r.notes();
    } else if (bytes.find('\0') != std::string_view::npos) {
        // No XML text holds a NUL byte, and libplist, given one inside a text, ends the process
        // (an assertion) when the text is asked for.
        err = "not a property list: an XML file that holds a NUL byte";
    } else if (bytes.size() > 0 && bytes.size() < UINT32_MAX) {
        plist_t root = nullptr;
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
        if (root) {
            result = fromLibplist(root, 0);
            plist_free(root);
        }
        if (!result) err = "not a property list";
    } else {
        err = "not a property list";
    }
    if (!result && error) *error = err;
    return result;
}

std::optional<Value> read(const Data& bytes, std::string* error) {
    return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

std::optional<Value> readFile(const std::string& path, std::string* error) { return readFile(path, error, nullptr); }

std::optional<Value> readFile(const std::string& path, std::string* error, ReadNotes* notes) {
    // Only a regular file: a FIFO or a device under the name would never end the read.
    auto d = files::readBounded(path, size_t(1) << 32);
    if (!d) {
        if (notes) *notes = ReadNotes();
        if (error) *error = files::isRegularFile(path) ? "cannot read " + path : path + " is not a regular file";
        return std::nullopt;
    }
    return read(std::string_view(reinterpret_cast<const char*>(d->data()), d->size()), error, notes);
}

struct PartialRead::Impl {
    Data bytes;              // as given
    files::FileBytes file;   // or as read from a file
    const uint8_t* data() const { return file.bytes ? file.bytes.get() : bytes.data(); }
    size_t size() const { return file.bytes ? file.size : bytes.size(); }
    std::vector<std::string> deferKeys;
    std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>> deferred;
    std::atomic<uint64_t> budget{0};
    BinaryReader::Notes notes;
    std::optional<BinaryReader> top;
    Value value;
};

PartialRead::PartialRead(Data bytes, std::vector<std::string> deferredKeys) : impl_(std::make_unique<Impl>()) {
    impl_->bytes = std::move(bytes);
    impl_->deferKeys = std::move(deferredKeys);
}

PartialRead::~PartialRead() = default;

bool PartialRead::read(std::string* error) {
    const uint8_t* bytes = impl_->data();
    const size_t size = impl_->size();
    impl_->deferred.clear();
    if (size < 8 || std::memcmp(bytes, "bplist00", 8) != 0) {
        // Not binary: read whole.
        auto whole = plist::read(std::string_view(reinterpret_cast<const char*>(bytes), size), error);
        if (!whole) return false;
        impl_->value = std::move(*whole);
        return true;
    }
    impl_->top.emplace(bytes, size);
    impl_->top->shareBudget(&impl_->budget);
    impl_->top->shareNotes(&impl_->notes);
    impl_->top->deferTopLists(&impl_->deferKeys, &impl_->deferred);
    std::string err;
    auto v = impl_->top->read(err);
    if (!v) {
        impl_->deferred.clear();
        if (error) *error = err;
        return false;
    }
    impl_->value = std::move(*v);
    return true;
}

std::unique_ptr<PartialRead> PartialRead::readFile(const std::string& path, std::vector<std::string> deferredKeys,
                                                   std::string* error) {
    auto d = files::readBoundedAtOnce(path, size_t(1) << 32);
    if (!d) {
        if (error) *error = files::isRegularFile(path) ? "cannot read " + path : path + " is not a regular file";
        return nullptr;
    }
    auto file = std::make_unique<PartialRead>(Data(), std::move(deferredKeys));
    file->impl_->file = std::move(*d);
    if (!file->read(error)) return nullptr;
    return file;
}

Value& PartialRead::top() { return impl_->value; }

ReadNotes PartialRead::notes() const { return impl_->notes.taken(); }

bool PartialRead::isDeferred(std::string_view key) const { return impl_->deferred.count(key) > 0; }

size_t PartialRead::deferredSize(std::string_view key) const {
    auto it = impl_->deferred.find(key);
    return it == impl_->deferred.end() ? 0 : size_t(it->second.second);
}

// Where element `index` of the deferred list under key lies: the list's references' place, or
// null with *error "no such element".
static const std::pair<uint64_t, uint64_t>* deferredList(
    const std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>>& deferred, bool read, std::string_view key,
    size_t index, std::string* error) {
    auto it = deferred.find(key);
    if (it == deferred.end() || index >= it->second.second || !read) {
        if (error) *error = "no such element";
        return nullptr;
    }
    return &it->second;
}

std::optional<Value> PartialRead::deferredElement(std::string_view key, size_t index, std::string* error) const {
    const auto* list = deferredList(impl_->deferred, impl_->top.has_value(), key, index, error);
    if (!list) return std::nullopt;
    BinaryReader reader = BinaryReader::forElement(*impl_->top);
    std::string err;
    auto v = reader.element(list->first, index, err);
    if (!v && error) *error = err;
    return v;
}

PartialRead::Read PartialRead::deferredEntries(std::string_view key, size_t index,
                                               const std::function<void(std::string_view, Value&&)>& entry,
                                               Value* other, std::string* error) const {
    const auto* list = deferredList(impl_->deferred, impl_->top.has_value(), key, index, error);
    if (!list) return Read::Failed;
    BinaryReader reader = BinaryReader::forElement(*impl_->top);
    std::string err;
    Read read = reader.entries(list->first, index, entry, other, err);
    if (read == Read::Failed && error) *error = err;
    return read;
}

bool writeBinaryFile(const std::string& path, const Value& v, mode_t mode, std::string* error) {
    auto d = writeBinary(v, error);
    if (!d) return false;
    std::string reason;
    if (!files::writeAtomically(path, *d, mode, &reason)) {
        if (error) *error = reason;
        return false;
    }
    return true;
}

}  // namespace platform::plist
