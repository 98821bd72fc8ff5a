/*
 * Shows one song's sharing state as a table row: updateFromSharedSong copies its name, status,
 * outcome colour and progress into the labels and the bar behind them. The cell keeps no reference
 * to the song, so a changed song appears only after another call. The comparison at the end orders
 * songs and touches no cell.
 */
#include "Networking/Party/SharedSongTableCell.h"

#include <tuple>

using namespace platform;

SharedSongTableCell::SharedSongTableCell(const std::string& reuseIdentifier)
    : TableViewCell(Style::Subtitle, reuseIdentifier) {
    setSelectionStyle(SelectionStyle::None);
    // The labels paint no background of their own, which leaves the bar inserted beneath them
    // visible.
    textLabel().setBackgroundColor(std::nullopt);
    if (Label* detail = detailTextLabel()) {
        detail->setBackgroundColor(std::nullopt);
        detail->setNumberOfLines(1);
    }
    progress_ = std::make_shared<ProgressBackground>(bounds());
    progress_->setDirection(0);
    progress_->setProgressColor(Color(63 / 255.0, 114 / 255.0, 159 / 255.0, 1.0));
    progress_->setMargins(Size(0, 0));
    progress_->setEnabled(true);
    insertSubview(progress_, 0);
}

void SharedSongTableCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    progress_->setFrame(bounds());
}

void SharedSongTableCell::setProgress(double progress) { progress_->setProgress(progress); }

void SharedSongTableCell::addTarget(Control::Handler handler, unsigned forControlEvents) {
    progress_->addHandler(std::move(handler), forControlEvents);
}

void SharedSongTableCell::updateFromSharedSong(const SharedSong& song) {
    textLabel().setText(song.displayName());
    Label* detail = detailTextLabel();
    if (detail) detail->setText(song.sharingStatus());
    // shared is tested before done: a song that is done without being shared ends in red, with the
    // bar emptied.
    if (song.shared()) {
        setAccessoryType(Accessory::Checkmark);
        if (detail) detail->setTextColor(Color(0, 0.5, 0, 1));
        setProgress(0);
    } else if (song.done()) {
        setAccessoryType(Accessory::None);
        if (detail) detail->setTextColor(Color(1, 0, 0, 1));
        setProgress(0);
    } else {
        setAccessoryType(Accessory::None);
        if (detail) detail->setTextColor(Color(0, 0, 0, 1));
        setProgress(song.stepProgress());
    }
}

bool compareForSongPickerTable(const SharedSong& a, const SharedSong& b) {
    auto key = [](const SharedSong& s) {
        int step = s.currentStep();
        // Tuples compare from left to right and false sorts before true. A song at step 1 added at
        // 90 precedes one at step 2 added at 10, because time only breaks ties.
        return std::make_tuple(s.shared(), s.done(), step, s.timeAddedSinceReferenceDate());
    };
    return key(a) < key(b);
}
