// CoverFlowView: a row of images in perspective that the user flicks through. The selected image
// faces the viewer in the middle; its neighbours stand turned and smaller on each side. A
// horizontal drag moves the selection one image per step, a tap on a side image selects it.
//
// The view does not fetch anything: it asks its data source for the images it is about to show
// (once per index, the selected one and a few on each side) and for a placeholder to show until
// an image is handed to it with setImage(). Selection changes go to its delegate.
//
// Threads: main thread only, like every view. Images may be made elsewhere and handed over here.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

class CoverFlowView;

class CoverFlowViewDataSource {
public:
    virtual ~CoverFlowViewDataSource() = default;
    // The view will show image `index`: the data source loads it and hands it over with setImage.
    virtual void coverFlowRequestImage(CoverFlowView& view, int index) = 0;
    virtual platform::ImagePtr coverFlowPlaceholderImage(CoverFlowView& view) = 0;
};

class CoverFlowViewDelegate {
public:
    virtual ~CoverFlowViewDelegate() = default;
    virtual void coverFlowSelectionDidChange(CoverFlowView& view, int index) {}
};

class CoverFlowView : public platform::View {
public:
    static constexpr double kCoverSidePt = 150;      // the selected image's side
    static constexpr double kSideScale = 0.6;        // a neighbour's size relative to it
    static constexpr double kSideSpacingPt = 60;     // between the centres of neighbours
    static constexpr double kDragStepPt = 50;        // drag distance that moves the selection by one
    static constexpr int kPrefetch = 3;              // images asked for on each side of the selection

    CoverFlowView();
    explicit CoverFlowView(const platform::Rect& frame);
    std::string className() const override { return "CoverFlowView"; }
    static void registerClass();

    // Not retained (the owner outlives the view's use of them).
    void setDataSource(CoverFlowViewDataSource* d) { dataSource_ = d; }
    void setDelegate(CoverFlowViewDelegate* d) { delegate_ = d; }

    // Forgets every image and shows `count` placeholders; the selection goes back to 0.
    void setNumberOfImages(int count);
    int numberOfImages() const { return count_; }
    // An index outside the row is ignored.
    void setImage(const platform::ImagePtr& image, int index);
    platform::ImagePtr imageAt(int index) const;
    int selectedIndex() const { return selected_; }
    // Clamped to the row; tells the delegate when it changes.
    void setSelectedIndex(int index);

    // Where image `index` is drawn (its rectangle before the turn of the side images).
    platform::Rect frameForIndex(int index) const;

    void drawRect(platform::Context& context, const platform::Rect& rect) override;
    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesCancelled(const platform::TouchSet& touches, platform::Event* event) override;

private:
    void requestVisibleImages();
    void drawCover(platform::Context& context, int index);

    CoverFlowViewDataSource* dataSource_ = nullptr;
    CoverFlowViewDelegate* delegate_ = nullptr;
    int count_ = 0;
    int selected_ = 0;
    std::map<int, platform::ImagePtr> images_;
    std::set<int> requested_;
    double dragStartX_ = 0;
    int dragStartIndex_ = 0;
    bool dragged_ = false;
};
using CoverFlowViewPtr = std::shared_ptr<CoverFlowView>;
