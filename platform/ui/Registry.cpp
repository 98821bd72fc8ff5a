// The toolkit's classes as layout files name them: by our names ("Button") and by the original
// platform's ("UIButton"), so either reads.
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layout.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

namespace platform {

namespace {
// Registers T twice, once per string, so the two entries stand on their own and lead to the same
// class. T appears in no parameter, so the compiler cannot deduce it and each call has to spell it
// out. Nothing here checks that T fits the strings: a row copied with the old T left in still
// compiles and binds both names to the wrong class.
template <class T>
void both(ClassRegistry& r, const std::string& ours, const std::string& original) {
    r.registerClass<T>(ours);
    r.registerClass<T>(original);
}
}  // namespace

// Works only on the registry passed in and keeps no state of its own, so call it before reading
// layouts that use these names.
void registerToolkitClasses(ClassRegistry& r) {
    both<View>(r, "View", "UIView");
    both<Control>(r, "Control", "UIControl");
    both<Label>(r, "Label", "UILabel");
    both<ImageView>(r, "ImageView", "UIImageView");
    both<Button>(r, "Button", "UIButton");
    both<SegmentedControl>(r, "SegmentedControl", "UISegmentedControl");
    both<Switch>(r, "Switch", "UISwitch");
    both<Slider>(r, "Slider", "UISlider");
    // The prefix here is MP, not UI, so the platform name cannot be derived from ours; each row
    // therefore gives both strings in full.
    both<VolumeSlider>(r, "VolumeSlider", "MPVolumeView");
    both<ProgressView>(r, "ProgressView", "UIProgressView");
    both<ActivityIndicatorView>(r, "ActivityIndicatorView", "UIActivityIndicatorView");
    both<TextField>(r, "TextField", "UITextField");
    both<SearchBar>(r, "SearchBar", "UISearchBar");
    both<PickerView>(r, "PickerView", "UIPickerView");
    both<ScrollView>(r, "ScrollView", "UIScrollView");
    both<TableView>(r, "TableView", "UITableView");
    both<TableViewCell>(r, "TableViewCell", "UITableViewCell");
    both<WebView>(r, "WebView", "UIWebView");
    both<Toolbar>(r, "Toolbar", "UIToolbar");
    both<NavigationBar>(r, "NavigationBar", "UINavigationBar");
    both<NavigationItem>(r, "NavigationItem", "UINavigationItem");
    both<BarButtonItem>(r, "BarButtonItem", "UIBarButtonItem");
    both<TabBar>(r, "TabBar", "UITabBar");
    both<TabBarItem>(r, "TabBarItem", "UITabBarItem");
    both<ViewController>(r, "ViewController", "UIViewController");
    both<NavigationController>(r, "NavigationController", "UINavigationController");
    both<TabBarController>(r, "TabBarController", "UITabBarController");
}

}  // namespace platform
