// What a binary read takes although no writer makes it, counted for the caller: a text marked
// ASCII that holds other bytes, a key a dictionary gives twice. Files written by us and by python's
// plistlib (keys in another order) have none.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// Where the file keeps the text (after its one-byte marker).
size_t textAt(const Data& bytes, const std::string& text) {
    std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t at = all.find(std::string(1, char(0x50 | text.size())) + text);
    EXPECT_NE(at, std::string_view::npos) << text;
    return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace

TEST(PropertyListNotes, DamagedTextsAndRepeatedKeysAreCountedWhereverTheyAreRead) {
    Value record = Value::dict();
    record.set("namf", 1);
    record.set("name", "Road");
    Value list = Value::array();
    list.push(record);
    Value root = Value::dict();
    root.set("records", list);
    root.set("title", "Moon");
    const Data good = *plist::writeBinary(root);
    plist::ReadNotes notes;
    ASSERT_TRUE(plist::read(std::string_view(reinterpret_cast<const char*>(good.data()), good.size()), nullptr, &notes));
    EXPECT_FALSE(notes.any());

    // "Moon" with a byte of Latin-1, and "namf" made "name".
    Data damaged = good;
    damaged[textAt(damaged, "Moon") + 1] = 0xE9;
    damaged[textAt(damaged, "namf") + 3] = 'e';
    std::string error;
    auto v = plist::read(std::string_view(reinterpret_cast<const char*>(damaged.data()), damaged.size()), &error, &notes);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->get("title")->stringOr(""), "M\xc3\xa9" "on");
    EXPECT_EQ(notes.nonAsciiTexts, 1u);
    EXPECT_EQ(notes.repeatedKeys, 1u);

    // The same through a partial read, the record's entries handed one by one.
    qvtest::TempDir dir;
    ASSERT_TRUE(files::writeAtomically(dir.file("d.bin"), damaged));
    auto file = plist::PartialRead::readFile(dir.file("d.bin"), {"records"}, &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->isDeferred("records"));
    EXPECT_EQ(file->notes().nonAsciiTexts, 1u) << "the top's title";
    EXPECT_EQ(file->notes().repeatedKeys, 0u) << "the record is not read yet";
    int handed = 0;
    Value other;
    EXPECT_EQ(file->deferredEntries("records", 0, [&](std::string_view, Value&&) { ++handed; }, &other, &error),
              plist::PartialRead::Read::Entries);
    EXPECT_EQ(handed, 2);
    EXPECT_EQ(file->notes().repeatedKeys, 1u);

    // Keys out of order (as plistlib can write them) repeat nothing.
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 is needed";
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 -c \"import plistlib,sys; open(sys.argv[1],'wb').write(plistlib.dumps("
                                 "{'records': [{'z': 1, 'b': 2, 'a': 'caf\\u00e9'}]}, fmt=plistlib.FMT_BINARY, sort_keys=False))\" " +
                                     dir.file("p.bin"),
                                 &out),
              0)
        << out;
    file = plist::PartialRead::readFile(dir.file("p.bin"), {"records"}, &error);
    ASSERT_TRUE(file) << error;
    handed = 0;
    EXPECT_EQ(file->deferredEntries("records", 0, [&](std::string_view, Value&&) { ++handed; }, &other, &error),
              plist::PartialRead::Read::Entries);
    EXPECT_EQ(handed, 3);
    EXPECT_FALSE(file->notes().any());
}
