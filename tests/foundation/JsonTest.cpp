/*
 * Checks the JSON reader and writer from both sides: literal texts are parsed and their values
 * inspected, damaged texts must give no value and an error naming the fault, and a written tree
 * must survive a round trip. The last test parses the text with this reader first, then hands it
 * to a python3 process through a temporary file, so a mistake shared by writer and reader still
 * shows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include "platform/foundation/Json.h"
#include "tests/support/TestSupport.h"

using namespace platform;

TEST(Json, ReadsEveryKindOfValue) {
    auto r = json::parse(R"( {"s": "a\"b\\c\/\n\u00e9\ud83c\udfb5", "i": -42, "r": 2.5, "e": 1e3,
                              "t": true, "f": false, "n": null, "a": [1, [], {}], "o": {"k": "v"}} )");
    ASSERT_TRUE(r.value) << r.error;
    const Value& v = *r.value;
    EXPECT_EQ(*v.get("s")->asString(), "a\"b\\c/\n\xC3\xA9\xF0\x9F\x8E\xB5");
    EXPECT_TRUE(v.get("i")->isInt());
    EXPECT_EQ(v.get("i")->intOr(0), -42);
    EXPECT_TRUE(v.get("r")->isReal());
    EXPECT_EQ(v.get("e")->realOr(0), 1000.0);
    // The exponent alone makes 1e3 a real, though its value is whole.
    EXPECT_TRUE(v.get("e")->isReal());
    EXPECT_EQ(v.get("t")->asBool(), true);
    EXPECT_EQ(v.get("f")->asBool(), false);
    EXPECT_TRUE(v.get("n")->isNull());
    EXPECT_EQ(v.get("a")->size(), 3u);
    EXPECT_EQ(*v.get("o")->get("k")->asString(), "v");
}

TEST(Json, FaultsAreRefusedWithTheirPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "line 1, column 1: unexpected end of text"},
        {"{\"a\": 1,}", "expected a string"},
        {"{\"a\" 1}", "expected ':'"},
        {"[1 2]", "expected ']'"},
        {"{\"a\": 1} x", "text after the end of the document"},
        {"\"abc", "unterminated string"},
        {"\"a\nb\"", "control character in string"},
        {"\"\\x\"", "bad escape"},
        {"\"\\u12zz\"", "bad \\u escape"},
        {"\"\\u12\"", "short \\u escape"},
        {"\"\\ud83c\\u0041\"", "bad surrogate pair"},
        {"-", "bad number"},
        {"tru", "unexpected character"},
        {"{\n  \"a\": @}", "line 2, column 8: unexpected character"},
        {std::string(300, '[') + std::string(300, ']'), "nesting too deep"},
        {"// note\n{}", "unexpected character"},  // comments only when asked for
    };
    for (const auto& [text, error] : cases) {
        auto r = json::parse(text);
        EXPECT_FALSE(r.value) << text;
        // Only a part of the message is compared, so a case may leave out the place; where it is
        // given, lines and columns count from 1.
        EXPECT_NE(r.error.find(error), std::string::npos) << text << " -> " << r.error;
    }
}

TEST(Json, LineCommentsWhenAskedFor) {
    auto r = json::parse("// a layout\n{\"a\": 1, // the first\n \"b\": \"//kept\"}", {.lineComments = true});
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(r.value->get("a")->intOr(0), 1);
    EXPECT_EQ(*r.value->get("b")->asString(), "//kept");
}

// What we write, python3's json module reads back as the same values (and so do we).
TEST(Json, WrittenTextReadsBackInPython) {
    Value inner = Value::dict();
    inner.set("k", Value("v"));
    Value array = Value::array();
    array.push(Value(1));
    array.push(Value(-0.5));
    array.push(Value());
    Value root = Value::dict();
    root.set("text", Value("q\"b\\s/\n\r\t\x01\x1f caf\xC3\xA9"));
    // 2^53 + 1, which a double cannot hold: a detour through floating point would give ...992.
    root.set("int", Value(int64_t(9007199254740993)));
    root.set("whole", Value(3.0));
    root.set("tiny", Value(1e-300));
    root.set("bools", Value(true));
    root.set("list", array);
    root.set("dict", inner);
    root.set("inf", Value(std::numeric_limits<double>::infinity()));

    std::string text = json::write(root);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    auto back = json::parse(text);
    ASSERT_TRUE(back.value) << back.error << "\n" << text;
    // 3.0 must be written so that it stays a real; a bare 3 would come back as an integer.
    EXPECT_TRUE(back.value->get("whole")->isReal());
    EXPECT_TRUE(back.value->get("inf")->isNull());
    // JSON has no infinity, so it was written as null; the original gets the same null before the
    // trees are compared.
    root.set("inf", Value());
    EXPECT_EQ(*back.value, root) << text;

    qvtest::TempDir dir;
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // python3 opens it.
    std::ofstream(dir.file("v.json"), std::ios::binary) << text;
    std::string out;
    // The script's escapes pass through C++, the shell's double quotes and Python in turn: eight
    // backslashes here become four, then two, then the one in the text.
    std::string cmd = qvtest::python() +
                      " -c \"import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
                      "assert d['text'] == 'q\\\"b\\\\\\\\s/\\n\\r\\t\\x01\\x1f caf\\u00e9', repr(d['text']); "
                      "assert d['int'] == 9007199254740993 and d['whole'] == 3.0 and isinstance(d['whole'], float); "
                      "assert d['tiny'] == 1e-300 and d['bools'] is True and d['inf'] is None; "
                      "assert d['list'] == [1, -0.5, None] and d['dict'] == {'k': 'v'}; print('ok')\" " +
                      dir.file("v.json") + " 2>&1";
    ASSERT_EQ(qvtest::runCommand(cmd, &out), 0) << out;
    EXPECT_EQ(out, "ok\n");
}
