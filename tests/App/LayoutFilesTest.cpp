// The layout files as drawn: a label's background is white unless its layout gives one, so a
// label with light text and no background of its own is invisible (white on white).
#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

namespace {

bool lightText(const platform::Value& label) {
    const platform::Value* c = label.get("textColor");
    if (!c) return false;
    std::string s = c->stringOr("");
    return s == "white" || s == "lightGray" || s == "#FFFFFF" || s == "#ffffff";
}

}  // namespace

TEST(LayoutFilesTest, LightTextIsNeverOnTheDefaultWhiteBackground) {
    const std::string folder = std::string(QV_SOURCE_DIR) + "/resources/layouts";
    auto names = platform::files::list(folder);
    ASSERT_TRUE(names && !names->empty()) << folder;
    int labels = 0;
    for (const std::string& name : *names) {
        if (platform::paths::extension(name) != "json") continue;
        SCOPED_TRACE(name);
        auto text = platform::files::readText(folder + "/" + name);
        ASSERT_TRUE(text);
        auto parsed = platform::json::parse(*text, {.lineComments = true});
        ASSERT_TRUE(parsed.value) << parsed.error;
        std::function<void(const platform::Value&)> walk = [&](const platform::Value& v) {
            if (v.isArray()) {
                for (const platform::Value& e : *v.asArray()) walk(e);
                return;
            }
            if (!v.isDict()) return;
            const platform::Value* cls = v.get("class");
            if (cls && cls->stringOr("") == "Label" && lightText(v)) {
                ++labels;
                const platform::Value* bg = v.get("backgroundColor");
                const platform::Value* id = v.get("id");
                const platform::Value* t = v.get("text");
                std::string what = id ? id->stringOr("") : t ? t->stringOr("") : "";
                EXPECT_TRUE(bg && bg->stringOr("") != "white") << "label \"" << what << "\" has light text on white";
            }
            for (const auto& [key, child] : *v.asDict()) walk(child);
        };
        walk(*parsed.value);
    }
    EXPECT_GT(labels, 0);
}
