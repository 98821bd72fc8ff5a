// The toolkit's classes as layout files name them.
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layout.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform {

void registerToolkitClasses(ClassRegistry& r) {
    r.registerClass<View>("View");
    r.registerClass<Control>("Control");
    r.registerClass<Label>("Label");
    r.registerClass<ImageView>("ImageView");
    r.registerClass<Button>("Button");
    r.registerClass<Toolbar>("Toolbar");
    r.registerClass<NavigationBar>("NavigationBar");
    r.registerClass<NavigationItem>("NavigationItem");
    r.registerClass<BarButtonItem>("BarButtonItem");
    r.registerClass<TabBar>("TabBar");
    r.registerClass<TabBarItem>("TabBarItem");
    r.registerClass<ScrollView>("ScrollView");
    r.registerClass<TableView>("TableView");
    r.registerClass<TableViewCell>("TableViewCell");
    r.registerClass<ViewController>("ViewController");
    r.registerClass<NavigationController>("NavigationController");
    r.registerClass<TabBarController>("TabBarController");
}

}  // namespace platform
