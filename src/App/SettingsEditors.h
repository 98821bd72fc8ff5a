// The three small editors of the settings screen: the auto-mix duration picker, the scratch
// spring-back period picker and the passcode editor (the number that identifies the user's
// account on the product's web service, sent with the downloads request).
//
// The pickers write their setting as soon as a row is selected; their Done only tells the
// delegate, which closes the editor. The passcode editor stores a number only on Done, and
// refuses an empty field, 0 and numbers outside the 32-bit range with an alert, keeping the field
// for another try.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class AutoMixDurationViewDelegate {
public:
    virtual ~AutoMixDurationViewDelegate() = default;
    virtual void onAutoMixDurationDoneClicked() = 0;
};

class ScratchSpringbackDurationVCDelegate {
public:
    virtual ~ScratchSpringbackDurationVCDelegate() = default;
    virtual void onScratchSpringbackDurationDoneClicked() = 0;
};

class PasscodeViewDelegate {
public:
    virtual ~PasscodeViewDelegate() = default;
    // YES when a passcode was stored, NO on cancel.
    virtual void onPasscodeViewDone(bool stored) = 0;
};

// The auto-mix duration: 1 to 15 seconds, then 20, 25 and 30.
class AutoMixDurationView : public platform::ViewController,
                            public platform::PickerViewDataSource,
                            public platform::PickerViewDelegate {
public:
    static constexpr double kComponentWidthPt = 240;
    static constexpr double kRowHeightPt = 40;

    explicit AutoMixDurationView(std::string nibName = "AutoMixDurationView");
    std::string className() const override { return "AutoMixDurationView"; }
    void setDelegate(std::weak_ptr<AutoMixDurationViewDelegate> d) { delegate = std::move(d); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void onDoneClicked();

    int numberOfRowsInComponent(platform::PickerView&, int) override { return int(arrAutoMixDurationsInts.size()); }
    std::string titleForRow(platform::PickerView&, int row, int) override;
    double rowHeightForComponent(platform::PickerView&, int) override { return kRowHeightPt; }
    double widthForComponent(platform::PickerView&, int) override { return kComponentWidthPt; }
    void didSelectRow(platform::PickerView&, int row, int) override;

    platform::PickerView* pickerView() const { return picker.get(); }
    static std::vector<int> durations();
    static std::string durationTitle(int seconds);  // "1 second", "%d seconds"

private:
    std::weak_ptr<AutoMixDurationViewDelegate> delegate;
    std::shared_ptr<platform::PickerView> picker;
    std::vector<std::string> arrAutoMixDurations;
    std::vector<int> arrAutoMixDurationsInts;
};

// The scratch spring-back period: nine fixed values.
class ScratchSpringbackDurationVC : public platform::ViewController,
                                    public platform::PickerViewDataSource,
                                    public platform::PickerViewDelegate {
public:
    static constexpr double kComponentWidthPt = 240;
    static constexpr double kRowHeightPt = 40;
    static constexpr double kDurations[] = {0.1, 0.2, 0.5, 1.0, 1.5, 2.0, 3.0, 5.0, 10.0};  // seconds

    explicit ScratchSpringbackDurationVC(std::string nibName = "ScratchSpringbackDurationVC");
    std::string className() const override { return "ScratchSpringbackDurationVC"; }
    void setDelegate(std::weak_ptr<ScratchSpringbackDurationVCDelegate> d) { delegate = std::move(d); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void onDoneClicked();

    int numberOfRowsInComponent(platform::PickerView&, int) override { return int(std::size(kDurations)); }
    std::string titleForRow(platform::PickerView&, int row, int) override;
    double rowHeightForComponent(platform::PickerView&, int) override { return kRowHeightPt; }
    double widthForComponent(platform::PickerView&, int) override { return kComponentWidthPt; }
    void didSelectRow(platform::PickerView&, int row, int) override;

    platform::PickerView* pickerView() const { return picker.get(); }
    static std::string secondsText(double seconds);  // "%g seconds"

private:
    std::weak_ptr<ScratchSpringbackDurationVCDelegate> delegate;
    std::shared_ptr<platform::PickerView> picker;
};

class PasscodeViewController : public platform::ViewController {
public:
    static constexpr const char* kInvalidTitle = "Invalid Passcode";
    static constexpr const char* kEnterAgain =
        "Please enter your passcode again. Use the passcode displayed in your account page on ";
    static constexpr const char* kUseDisplayed = "Please use the passcode displayed in your account page on ";

    explicit PasscodeViewController(std::string nibName = "Passcode");
    std::string className() const override { return "PasscodeViewController"; }
    void setDelegate(std::weak_ptr<PasscodeViewDelegate> d) { delegate = std::move(d); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void onDoneClicked();
    void onCancelClicked();

    platform::TextField* field() const { return passCodeField.get(); }
    const std::optional<std::string>& passCode() const { return passCode_; }
    // The product's web site as the messages name it: $QUORVANE_WEBSITE_NAME, else the Info.plist
    // "WebSiteName", else the host of the product's web address.
    static std::string webSiteName();
    // The number a text stands for, as the platform's integer conversion reads it: leading blanks
    // and a sign, then digits up to the first other character; out of range saturates; no digits 0.
    static int32_t intValue(const std::string& text);

private:
    std::shared_ptr<platform::TextField> passCodeField;
    std::optional<std::string> passCode_;
    std::shared_ptr<platform::BarButtonItem> doneButton;
    std::weak_ptr<PasscodeViewDelegate> delegate;
};
