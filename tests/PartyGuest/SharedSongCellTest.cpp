// The song cell's looks: its progress background lies under the check mark of a song the DJ has,
// and under the labels; probe pixels of the cell drawn in a window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Networking/Party/SharedSongTableCell.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Window.h"

using platform::Color;
using platform::Rect;
using platform::TableViewCell;

namespace {

// The check mark's colour, where its long stroke crosses the middle of its column.
bool isCheckMarkColour(const Color& c) {
    return std::abs(c.r - 0.22) < 0.04 && std::abs(c.g - 0.33) < 0.04 && std::abs(c.b - 0.53) < 0.04;
}

int checkMarkPixels(const platform::Image& shot, const Rect& cellInWindow) {
    int n = 0;
    for (int y = int(cellInWindow.y()); y < int(cellInWindow.maxY()); ++y)
        for (int x = int(cellInWindow.maxX()) - 30; x < int(cellInWindow.maxX()); ++x) n += isCheckMarkColour(shot.colorAt(x, y));
    return n;
}

}  // namespace

TEST(SharedSongCell, CheckMarkShowsOverTheProgressBackground) {
    auto window = std::make_shared<platform::Window>(Rect{0, 0, 320, 200});
    window->makeKeyAndVisible();
    struct Case {
        const char* name;
        TableViewCell::Accessory accessory;
        double progress;
        bool markSeen;
    } cases[] = {
        {"shared: check mark, no progress", TableViewCell::Accessory::Checkmark, 0.0, true},
        {"check mark over a full fill", TableViewCell::Accessory::Checkmark, 1.0, true},
        {"on its way: no mark", TableViewCell::Accessory::None, 0.5, false},
    };
    for (const auto& c : cases) {
        auto cell = std::make_shared<SharedSongTableCell>("idDevicesCell");
        Rect frame{0, 50, 320, 44};
        cell->setFrame(frame);
        cell->textLabel().setText("tune1");
        cell->setAccessoryType(c.accessory);
        cell->setProgress(c.progress);
        window->addSubview(cell);
        auto shot = window->snapshot(1);
        // QV_SONG_CELL_SNAPSHOT=file.png keeps the first case's picture to look at.
        if (const char* out = std::getenv("QV_SONG_CELL_SNAPSHOT"); out && &c == &cases[0]) shot->writePNG(out);
        int marks = checkMarkPixels(*shot, frame);
        if (c.markSeen) {
            EXPECT_GE(marks, 20) << c.name;
        } else {
            EXPECT_EQ(marks, 0) << c.name;
        }
        // The background is still drawn: white with no progress, the progress colour when full.
        Color left = shot->colorAt(5, int(frame.y()) + 3);
        if (c.progress == 0.0) {
            EXPECT_EQ(left, Color::whiteColor()) << c.name;
        } else if (c.progress == 1.0) {
            EXPECT_NEAR(left.b, 159 / 255.0, 0.02) << c.name;
        }
        cell->removeFromSuperview();
    }
}
