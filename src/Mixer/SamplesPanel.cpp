/*
 * Lets a SamplesViewController run the panel's own table. The controller is made when the view
 * loads and dropped when it unloads.
 */
#include "Mixer/SamplesPanel.h"

using namespace platform;

SamplesPanel::SamplesPanel(std::string nibName, int direction, MixerControls* mixer, ViewController* parent)
    : PanelViewController(std::move(nibName), direction, mixer, parent) {
    addOutlet("table", table);
}

void SamplesPanel::viewDidLoad() {
    PanelViewController::viewDidLoad();
    samplesViewController = std::make_shared<SamplesViewController>();
    // Called by hand, before the controller is given the panel's table.
    samplesViewController->viewDidLoad();
    if (!table) return;
    table->setRowHeight(kDefaultRowHeight);
    samplesViewController->setTable(table);  // makes it the table's data source and delegate
    table->reloadData();
}

void SamplesPanel::viewDidUnload() {
    if (table) {
        // Detached first, so that a table still held elsewhere does not call a controller that is
        // about to be released.
        table->setDataSource(nullptr);
        table->setDelegate(nullptr);
    }
    if (samplesViewController) samplesViewController->releaseObjects();
    samplesViewController.reset();
    table.reset();
    PanelViewController::viewDidUnload();
}
