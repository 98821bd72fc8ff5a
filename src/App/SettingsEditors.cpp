/*
 * Moves three settings between UserData and small editor screens. Each picker finds its row from
 * the stored value when it appears, and turns a selected row back into a value by using the row as
 * an index into its table. The passcode editor takes the typed text through intValue() and a range
 * test before anything is stored. Delegates are held weakly, so Done or Cancel does nothing
 * further once the screen that opened the editor has gone.
 */
#include "App/SettingsEditors.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Support/AppUtils.h"
#include "App/WebPages.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"

namespace {

std::shared_ptr<UserData> settings() { return UserData::userData(); }

void showAlert(const std::string& title, const std::string& message) { appUtils().showAlert(title, message); }

}  // namespace

// --- AutoMixDurationView -------------------------------------------------------------------------

AutoMixDurationView::AutoMixDurationView(std::string nibName) : platform::ViewController(std::move(nibName)) {
    addOutlet("picker", picker);
    addAction("onDoneClicked", [this] { onDoneClicked(); });
}

// Gives 18 entries: indexes 0 to 14 hold 1 to 15 seconds and indexes 15 to 17 hold 20, 25 and 30.
// The picker's row number is the index, so a change here moves the rows with it.
std::vector<int> AutoMixDurationView::durations() {
    std::vector<int> d;
    for (int s = 1; s <= 15; ++s) d.push_back(s);
    for (int s : {20, 25, 30}) d.push_back(s);
    return d;
}

std::string AutoMixDurationView::durationTitle(int seconds) {
    return seconds == 1 ? std::string("1 second") : std::to_string(seconds) + " seconds";
}

void AutoMixDurationView::viewDidLoad() {
    setContentSizeForViewInPopover(platform::Size(320, 460));
    arrAutoMixDurationsInts = durations();
    arrAutoMixDurations.clear();
    // Titles are built from the values in the same order, so one row number serves both vectors.
    for (int s : arrAutoMixDurationsInts) arrAutoMixDurations.push_back(durationTitle(s));
    if (picker) {
        picker->setDataSource(this);
        picker->setDelegate(this);
    }
}

void AutoMixDurationView::viewWillAppear(bool) {
    setContentSizeForViewInPopover(platform::Size(320, 460));
    auto s = settings();
    if (!s || !picker) return;
    // The cast drops any fraction, so 7.9 selects the row for 7. A stored value with no row, such
    // as 17, leaves the picker where it was.
    int seconds = static_cast<int>(s->getAutoMixDuration());
    for (size_t i = 0; i < arrAutoMixDurationsInts.size(); ++i)
        if (arrAutoMixDurationsInts[i] == seconds) {
            picker->selectRow(static_cast<int>(i), 0, true);
            break;
        }
}

std::string AutoMixDurationView::titleForRow(platform::PickerView&, int row, int) {
    return row >= 0 && row < int(arrAutoMixDurations.size()) ? arrAutoMixDurations[row] : "";
}

void AutoMixDurationView::didSelectRow(platform::PickerView&, int row, int) {
    if (row < 0 || row >= int(arrAutoMixDurationsInts.size())) return;
    if (auto s = settings()) s->setAutoMixDuration(double(arrAutoMixDurationsInts[row]));
}

void AutoMixDurationView::onDoneClicked() {
    // The queued block holds its own weak copy of the delegate instead of this object, so it can
    // still run after the editor has gone.
    std::weak_ptr<AutoMixDurationViewDelegate> d = delegate;
    platform::performOnMainThread(
        [d] {
            if (auto target = d.lock()) target->onAutoMixDurationDoneClicked();
        },
        false);
}

// --- ScratchSpringbackDurationVC -----------------------------------------------------------------

ScratchSpringbackDurationVC::ScratchSpringbackDurationVC(std::string nibName)
    : platform::ViewController(std::move(nibName)) {
    addOutlet("picker", picker);
    addAction("onDoneClicked", [this] { onDoneClicked(); });
}

// %g drops trailing zeros: 0.5 gives "0.5 seconds" and 10.0 gives "10 seconds".
std::string ScratchSpringbackDurationVC::secondsText(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g seconds", seconds);
    return buf;
}

void ScratchSpringbackDurationVC::viewDidLoad() {
    setContentSizeForViewInPopover(platform::Size(320, 311));
    if (picker) {
        picker->setDataSource(this);
        picker->setDelegate(this);
    }
}

void ScratchSpringbackDurationVC::viewWillAppear(bool) {
    setContentSizeForViewInPopover(platform::Size(320, 311));
    auto s = settings();
    if (!s || !picker) return;
    double value = s->scratchSpringBackUnitInterval();
    // Row 0 (0.1 seconds) stands when the stored value equals no entry. The comparison is exact,
    // so 0.7 also ends at row 0.
    int row = 0;
    for (size_t i = 0; i < std::size(kDurations); ++i)
        if (kDurations[i] == value) row = static_cast<int>(i);
    picker->selectRow(row, 0, true);
}

std::string ScratchSpringbackDurationVC::titleForRow(platform::PickerView&, int row, int) {
    return row >= 0 && row < int(std::size(kDurations)) ? secondsText(kDurations[row]) : "";
}

void ScratchSpringbackDurationVC::didSelectRow(platform::PickerView&, int row, int) {
    // A row outside the table stores 1.0 second, unlike the auto-mix picker, which ignores such a
    // row.
    double value = row >= 0 && row < int(std::size(kDurations)) ? kDurations[row] : 1.0;
    if (auto s = settings()) s->setScratchSpringBackUnitInterval(value);
}

void ScratchSpringbackDurationVC::onDoneClicked() {
    if (auto d = delegate.lock()) d->onScratchSpringbackDurationDoneClicked();
}

// --- PasscodeViewController ----------------------------------------------------------------------

PasscodeViewController::PasscodeViewController(std::string nibName) : platform::ViewController(std::move(nibName)) {
    addOutlet("passCodeField", passCodeField);
    addOutlet("doneButton", doneButton);
    addAction("onDoneClicked", [this] { onDoneClicked(); });
    addAction("onCancelClicked", [this] { onCancelClicked(); });
    addAction("onPasscodeValueChanged", [] {});
}

std::string PasscodeViewController::webSiteName() {
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("QUORVANE_WEBSITE_NAME"); env && *env) return env;
    std::string name = platform::bundle::infoValue("WebSiteName").stringOr("");
    if (!name.empty()) return name;
    std::string url = webpages::productWebsiteUrl();
    // Takes the host out of the address: the text after "://", or from the start when there is
    // none, up to the first slash, colon, question mark or hash. With "https" in front, the find
    // gives 5 and start becomes 8.
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/:?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int32_t PasscodeViewController::intValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    bool saturated = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (!saturated) value = value * 10 + (text[i] - '0');
        // The limit is one above the 32-bit maximum, so that -2147483648 can still be read
        // exactly. Digits after saturation are passed over without being added, which keeps value
        // far below the 64-bit limit however long the text is.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) saturated = true;
    }
    if (saturated) return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    if (negative) value = -value;
    // Catches a positive 2147483648, the one value that passes the loop's limit and still does not
    // fit.
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void PasscodeViewController::viewDidLoad() {
    if (passCodeField) passCodeField->becomeFirstResponder();
}

// Each appearance starts with an empty field. A stored passcode shows only as a placeholder, while
// passCode_ holds its digits; 0 means that none is stored.
void PasscodeViewController::viewDidAppear(bool) {
    if (!passCodeField) return;
    passCodeField->becomeFirstResponder();
    passCodeField->setText("");
    int32_t stored = settings() ? settings()->getPasscode() : 0;
    if (stored != 0) {
        passCodeField->setPlaceholder("<Loaded from settings>");
        passCode_ = std::to_string(stored);
    } else {
        passCodeField->setPlaceholder("<Enter passcode>");
        passCode_.reset();
    }
}

void PasscodeViewController::onDoneClicked() {
    std::string text = passCodeField ? passCodeField->text() : "";
    // Only an empty field with no passcode known stops here; an empty field over a known one goes
    // on to the number test and gets the other message.
    if (text.empty() && !passCode_) {
        showAlert(kInvalidTitle, kEnterAgain + webSiteName());
        return;
    }
    // An empty field over a stored passcode reads as that field's empty text: refused as 0.
    passCode_ = text;
    int32_t value = intValue(text);
    // 0 also covers text with no leading number. The two limits are what intValue() gives for
    // numbers out of range, so typing exactly those limits is refused too. Text such as "12ab"
    // reads as 12 and is accepted.
    if (value == 0 || value == std::numeric_limits<int32_t>::max() || value == std::numeric_limits<int32_t>::min()) {
        showAlert(kInvalidTitle, kUseDisplayed + webSiteName());
        return;
    }
    if (auto s = settings()) {
        // Here save() follows the setter, whereas the pickers call their setter alone.
        s->setPasscode(value);
        s->save();
    }
    if (passCodeField) passCodeField->setText("");
    if (auto d = delegate.lock()) d->onPasscodeViewDone(true);
}

// Stores nothing and leaves the typed text in the field; viewDidAppear() clears it when the editor
// is shown again.
void PasscodeViewController::onCancelClicked() {
    if (auto d = delegate.lock()) d->onPasscodeViewDone(false);
}
