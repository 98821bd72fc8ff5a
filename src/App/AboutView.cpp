/*
 * Runs the about screen, with its labels, artwork and table of links, and the navigation
 * controller that holds it beside a web screen. Loading fills the tagged views from the bundle and
 * user data, then builds _cells, the list that both row drawing and row taps index. A tapped link
 * leaves through the application's openURL, while the credits row goes to _delegate or, failing
 * that, to the enclosing navigation controller. That controller makes its web screen when first
 * needed and brings it to the top before telling it what to show.
 */
#include "App/AboutView.h"

#include "App/QuorvaneAppDelegate.h"
#include "App/WebPages.h"
#include "Support/AppUtils.h"
#include "Support/NetworkStatus.h"
#include "Support/Branding.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

using namespace platform;

namespace {
void alert(const std::string& title, const std::string& message) {
    appUtils().showAlert(title, message);
}
}  // namespace

AboutView::AboutView() : ViewController("AboutView") {
    addOutlet("table", table_);
    addOutlet("versionLabel", versionLabel_);
    addOutlet("descriptionLabel", descriptionLabel_);
    addOutlet("logo", logo_);
    addOutlet("background", background_);
}

// The table was handed this object as a plain pointer and may outlive it if something else holds
// it, so both links are cut here.
AboutView::~AboutView() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setDelegate(nullptr);
    }
}

void AboutView::viewDidLoad() {
    std::string name = Utils().albumOrAppName();
    if (!name.empty()) {
        setTitle(name);
        navigationItem().setTitle(name);
    }
    // Views are found by tag and checked by type, so a layout that lacks one, or uses another
    // class for it, just goes without that text. A missing version leaves "Version " alone.
    if (View* v = view()->viewWithTag(6))
        if (auto* l = dynamic_cast<Label*>(v)) l->setText("Version " + bundle::infoValue("CFBundleVersion").stringOr(""));
    if (View* v = view()->viewWithTag(7))
        if (auto* l = dynamic_cast<Label*>(v)) l->setText(bundle::infoValue("Description").stringOr(""));
    if (View* v = view()->viewWithTag(66))
        if (auto* iv = dynamic_cast<ImageView*>(v)) {
            ImagePtr logo = Image::imageNamed("about_logo_square");
            if (logo) {
                iv->setImage(logo);
                // Center draws the logo at its own size, while the fallback cover below is scaled
                // to fit with its proportions kept.
                iv->setContentMode(ContentMode::Center);
            } else if ((logo = Image::imageNamed("generic_square_cover.png"))) {
                // No edition logo: the library's record cover, rather than an empty box.
                iv->setImage(logo);
                iv->setContentMode(ContentMode::ScaleAspectFit);
            }
        }
    if (View* v = view()->viewWithTag(124))
        if (auto* iv = dynamic_cast<ImageView*>(v)) {
            int brand = UserData::getProductBrandID();
            iv->setImage(Image::imageNamed(brand == 5 ? "bcgart" : (brand == 10 || brand == 11) ? "bcg" : "Default"));
        }
    if (table_) {
        table_->setDataSource(this);
        table_->setDelegate(this);
    }
    // The rows must exist before reloadData, which makes the table ask for them again.
    initCells();
    if (table_) table_->reloadData();
}

void AboutView::initCells() {
    // Starting from an empty list lets this run again without doubling rows.
    _cells.clear();
    std::string base = UserData::webServiceBaseUrl();
    // A link without an address gets no row at all, so row numbers shift with the configuration.
    // Code that needs a certain row must look at its contents, not its position.
    auto add = [this](std::string text, std::string url) {
        if (!url.empty()) _cells.push_back(AboutRow::rowWithText(std::move(text), std::move(url)));
    };
    add("Demo Videos", webpages::demoVideosUrl());
    int brand = UserData::getProductBrandID();
    // Brand 10 gets one page of its own, brands 1, 2 and 15 get neither that nor artist links, and
    // every other brand gets those artist links whose address the bundle supplies.
    if (brand == 10) {
        add("Tessimo on Facebook", webpages::brandFacebookUrl());
    } else if (brand != 1 && brand != 2 && brand != 15) {
        std::string artist = UserData::shortArtistName();
        const std::pair<const char*, const char*> artistRows[] = {{"%@ music in iTunes", "ArtistITunesUrl"},
                                                                  {"%@ on the web", "ArtistWebsite"},
                                                                  {"%@ on MySpace", "ArtistMySpace"},
                                                                  {"%@ on Twitter", "ArtistTwitter"},
                                                                  {"%@ on Facebook", "ArtistFacebook"}};
        for (auto& [format, key] : artistRows) {
            std::string text = format;
            // With the artist "Ann", "%@ on the web" becomes "Ann on the web". Each format must
            // contain "%@": if find fails, replace throws out_of_range.
            text.replace(text.find("%@"), 2, artist);
            add(text, bundle::infoValue(key).stringOr(""));
        }
    }
    const std::string app = Branding::applicationName();
    add(app + " on the web", base);
    // The path is appended directly, so a base address has to end in a slash. An empty base stays
    // empty, which makes add drop the row instead of offering a bare "support/".
    add("Get support and help", base.empty() ? "" : base + "support/");
    // The credits are bundled with the application: they need no service and no connection.
    AboutRow credits = AboutRow::rowWithText("Music and software credits", "");
    // This row is pushed directly because add would drop it for its empty address; the flag is
    // what tells a tap to show the credits.
    credits._credits = true;
    _cells.push_back(std::move(credits));
    add(app + " blog", webpages::blogUrl());
}

// Cells are reused between rows, so the text and look are set on each call, whether the cell is
// new or recycled. A row past the end of _cells gets an empty text.
TableViewCellPtr AboutView::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    TableViewCellPtr cell = t.dequeueReusableCell("aboutCellId");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "aboutCellId");
    cell->setAccessoryType(TableViewCell::Accessory::None);
    // The white text stands on the screen's dark table, not on a cell's default white.
    cell->setBackgroundColor(Color::clear());
    Label& label = cell->textLabel();
    label.setTextAlignment(TextAlignment::Center);
    label.setTextColor(Color::whiteColor());
    label.setFont(Font::boldSystemFont(16));
    label.setText(ip.row < int(_cells.size()) ? _cells[size_t(ip.row)]._text : "");
    return cell;
}

void AboutView::didSelectRowAtIndexPath(TableView& t, IndexPath ip) {
    t.deselectRowAtIndexPath(ip, false);
    if (ip.row < 0 || ip.row >= int(_cells.size())) return;
    // Tested before the address, since the credits row has none and would otherwise do nothing
    // when tapped.
    if (_cells[size_t(ip.row)]._credits) return showMusicCredits();
    if (!_cells[size_t(ip.row)].URL().empty()) browseUrl(_cells[size_t(ip.row)].URL());
}

void AboutView::showMusicCredits() {
    // A delegate takes precedence, even inside an AboutNavigationController. With neither of them
    // the tap has no effect.
    if (_delegate) return _delegate->showMusicCredits();
    if (auto* nav = dynamic_cast<AboutNavigationController*>(navigationController())) nav->showMusicCredits();
}

void AboutView::browseUrl(const std::string& url) {
    if (!NetworkStatus::sharedNetworkStatus().canConnectToInternet()) {
        alert("No Internet connection", "Please connect to the Internet and try again");
        return;
    }
    // A link no browser could open is told by the application's alert for every screen.
    Application::shared().openURL(url);
}

// Hides the same tagged view that viewDidLoad fills with the brand's artwork; a layout without it
// is left as it is.
void AboutView::hideBackgroundImage() {
    if (View* v = view()->viewWithTag(124)) v->setHidden(true);
}

// --- About tab ----------------------------------------------------------------------------------------

AboutNavigationController::AboutNavigationController() { tabBarItem().setTitle("About"); }

void AboutNavigationController::viewDidLoad() {
    // The check keeps a repeated load from pushing a second about screen while the first is still
    // held.
    if (!aboutView_) {
        aboutView_ = std::make_shared<AboutView>();
        pushViewController(aboutView_, false);
        tabBarItem().setTitle("About");
    }
}

// Gives up this object's own references, so the next load or web request creates new screens.
void AboutNavigationController::viewDidUnload() {
    aboutView_.reset();
    webViewController_.reset();
}

// Must run before webViewController_ is used, as it may still be null. The top check avoids
// pushing the web screen again when it is already showing, so a second request reuses it in place.
void AboutNavigationController::prepareWebview() {
    if (!webViewController_) webViewController_ = std::make_shared<WebViewController>();
    setNavigationBarHidden(false);
    if (topViewController() != webViewController_.get()) pushViewController(webViewController_, true);
}

void AboutNavigationController::showMusicCredits() {
    prepareWebview();
    webViewController_->showMusicCredits();
}

void AboutNavigationController::displayWabPage(const std::string& url) {
    // The connection is checked before prepareWebview, so going offline leaves the present screen
    // in place and only shows an alert.
    if (NetworkStatus::sharedNetworkStatus().canConnectToInternet()) {
        prepareWebview();
        webViewController_->navigate(url);
    } else {
        alert("No Internet Connection", "You need an Internet connection to use this feature");
    }
}
