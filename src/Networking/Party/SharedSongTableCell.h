// SharedSongTableCell: one song on its way to the DJ in the song screen's table: its name, its
// status, and its progress as the cell's background. A touch ending on the cell is a tap of the
// background. Main thread only.
#pragma once

#include <memory>

#include "Mixer/ProgressBackground.h"
#include "Networking/Party/SharedSong.h"
#include "platform/ui/TableView.h"

class SharedSongTableCell : public platform::TableViewCell {
public:
    explicit SharedSongTableCell(const std::string& reuseIdentifier);
    std::string className() const override { return "SharedSongTableCell"; }

    void updateFromSharedSong(const SharedSong& song);
    void setProgress(double progress);
    ProgressBackground& progressBackground() { return *progress_; }
    void addTarget(platform::Control::Handler handler, unsigned forControlEvents);
    void layoutSubviews() override;

private:
    std::shared_ptr<ProgressBackground> progress_;
};

// SharedSong(Sorting)::compareForSongPickerTable: songs not yet shared first, then those not done,
// then by step (import, transfer, pending, done), then by the time they were added.
bool compareForSongPickerTable(const SharedSong& a, const SharedSong& b);
