// The layout files as drawn: a label's background is white unless its layout gives one, so a
// label with light text and no background of its own is invisible (white on white); a table
// cell's text is black unless its layout gives a colour, so a cell on a dark background needs one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Layout.h"

namespace {

bool lightText(const platform::Value& label) {
    const platform::Value* c = label.get("textColor");
    if (!c) return false;
    std::string s = c->stringOr("");
    return s == "white" || s == "lightGray" || s == "#FFFFFF" || s == "#ffffff";
}

// Every layout file, parsed; the callback sees each object (dictionary) of each file.
void forEachLayoutObject(const std::function<void(const std::string& file, const platform::Value&)>& see) {
    const std::string folder = std::string(QV_SOURCE_DIR) + "/resources/layouts";
    auto names = platform::files::list(folder);
    ASSERT_TRUE(names && !names->empty()) << folder;
    for (const std::string& name : *names) {
        if (platform::paths::extension(name) != "json") continue;
        auto text = platform::files::readText(folder + "/" + name);
        ASSERT_TRUE(text) << name;
        auto parsed = platform::json::parse(*text, {.lineComments = true});
        ASSERT_TRUE(parsed.value) << name << ": " << parsed.error;
        std::function<void(const platform::Value&)> walk = [&](const platform::Value& v) {
            if (v.isArray()) {
                for (const platform::Value& e : *v.asArray()) walk(e);
                return;
            }
            if (!v.isDict()) return;
            see(name, v);
            for (const auto& [key, child] : *v.asDict()) walk(child);
        };
        walk(*parsed.value);
    }
}

// Contrast of two opaque colours as the web's accessibility guidelines measure it (1 to 21).
double contrast(const platform::Color& a, const platform::Color& b) {
    auto luminance = [](const platform::Color& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
    };
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST(LayoutFilesTest, TableCellTextStandsOutFromTheCellsBackground) {
    int cells = 0;
    forEachLayoutObject([&](const std::string& file, const platform::Value& v) {
        const platform::Value* cls = v.get("class");
        const platform::Value* text = v.get("text");
        if (!cls || cls->stringOr("") != "TableViewCell" || !text) return;
        const platform::Value* fg = v.get("textColor");
        const platform::Value* bg = v.get("backgroundColor");
        platform::Color textColor = fg ? platform::LayoutContext::color(*fg).value_or(platform::Color::black()) : platform::Color::black();
        platform::Color background = bg ? platform::LayoutContext::color(*bg).value_or(platform::Color::whiteColor()) : platform::Color::whiteColor();
        if (background.a < 1) return;  // the table's own background shows through
        ++cells;
        // 3:1 is the least the guidelines allow for large text such as a menu row's title.
        EXPECT_GE(contrast(textColor, background), 3.0) << file << ": cell \"" << text->stringOr("") << "\"";
    });
    EXPECT_GT(cells, 0);
}

TEST(LayoutFilesTest, LightTextIsNeverOnTheDefaultWhiteBackground) {
    int labels = 0;
    forEachLayoutObject([&](const std::string& file, const platform::Value& v) {
        const platform::Value* cls = v.get("class");
        if (!cls || cls->stringOr("") != "Label" || !lightText(v)) return;
        ++labels;
        const platform::Value* bg = v.get("backgroundColor");
        const platform::Value* id = v.get("id");
        const platform::Value* t = v.get("text");
        std::string what = id ? id->stringOr("") : t ? t->stringOr("") : "";
        EXPECT_TRUE(bg && bg->stringOr("") != "white") << file << ": label \"" << what << "\" has light text on white";
    });
    EXPECT_GT(labels, 0);
}
