// Layout files: our own JSON description of a screen or a component, loaded by name.
//
// A file is one JSON object:
//   { "objects": [ <object>, ... ],            top-level objects, in order
//     "outlets": { "ownerField": "#id", ... } } owner outlets, by id
// An <object> is { "class": "Button", "id": "play", ... }, plus:
//   "outlet": "name"          sets the owner's outlet `name` to this object;
//   "outlets": {"f": ref}     sets this object's outlet f to a reference: "owner", "#id";
//   "actions": [{"event": "touchUpInside", "target": "owner" | "#id", "action": "onPlay:"}];
//   "subviews": [ <object>, ... ] (views);
//   "flags": { "name": value } custom flags the screen reads;
//   any other key: a property of the class (frame, backgroundColor, title, ...), see each class's
//   setLayoutProperty. Colours: "#RRGGBB", "#RRGGBBAA", [r, g, b(, a)] 0..1, or "clear", "white",
//   "black", "red", "green", "blue", "gray", "lightGray", "darkGray". Rectangles [x, y, w, h].
//   Transforms {"rotate": degrees, "scale": s | [sx, sy], "translate": [x, y]}; a negative scale
//   mirrors.
// Files live in the resources folder as "layouts/<name>.json", or in a folder added with
// addSearchFolder (tests). Classes are made through the ClassRegistry; after every object is made,
// its properties set and every outlet and action connected, awakeFromNib runs on each object in
// file order. A fault (unreadable JSON, unknown class, unknown property, bad reference) makes the
// load fail with a message that names the object; nothing is connected to the owner then.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Connectable.h"

namespace platform {

class View;

class ClassRegistry {
public:
    using Factory = std::function<ObjectPtr()>;
    static ClassRegistry& shared();
    // The factory is the construction path of layout-made objects (the original's "init with
    // coder"): a class may give it a different constructor than the one code calls.
    void registerClass(const std::string& name, Factory factory);
    template <class T>
    void registerClass(const std::string& name) {
        registerClass(name, [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); });
    }
    bool hasClass(const std::string& name) const;
    ObjectPtr create(const std::string& name) const;  // nullptr for an unknown name

private:
    ClassRegistry();
    std::map<std::string, Factory> factories_;
};

class LayoutContext {
public:
    // Parsing helpers for property values.
    static std::optional<Rect> rect(const Value& v);
    static std::optional<Point> point(const Value& v);
    static std::optional<Size> size(const Value& v);
    static std::optional<EdgeInsets> insets(const Value& v);
    static std::optional<Color> color(const Value& v);
    static std::optional<AffineTransform> transform(const Value& v);
    // {"name": "Helvetica", "size": 14} or "Helvetica:14".
    static std::optional<Font> font(const Value& v);
    // "name" (imageNamed) or {"name": ..., "leftCap": n, "topCap": n}; nullptr when missing.
    ImagePtr image(const Value& v);

    // References: "owner" or "#id". Null when unknown (and an error is recorded).
    ObjectPtr resolve(const Value& ref);
    // Makes a nested object (a bar item, a cell, a segment's view) from its description.
    ObjectPtr build(const Value& spec);
    void error(const std::string& message);

    // Internal state of a load.
    ObjectPtr owner;
    std::map<std::string, ObjectPtr> ids;
    std::vector<std::pair<ObjectPtr, const Value*>> made;  // every object, file order
    std::vector<std::string> errors;
    std::string currentObject;
};

struct LayoutResult {
    bool ok = false;
    std::string error;                        // first fault, with the file's name
    std::vector<ObjectPtr> topLevelObjects;   // in file order
    std::map<std::string, ObjectPtr> objectsById;

    template <class T>
    std::shared_ptr<T> first() const {
        for (auto& o : topLevelObjects)
            if (auto t = std::dynamic_pointer_cast<T>(o)) return t;
        return nullptr;
    }
    template <class T>
    std::shared_ptr<T> byId(const std::string& id) const {
        auto it = objectsById.find(id);
        return it == objectsById.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }
};

namespace layout {
// Loads "<name>.json" with an owner (any Object that is Connectable, or null).
LayoutResult load(const std::string& name, const ObjectPtr& owner);
// Loads from JSON text (tests, generated layouts).
LayoutResult loadFromText(const std::string& text, const ObjectPtr& owner, const std::string& nameForErrors = "text");
void addSearchFolder(const std::string& folder);
void clearSearchFolders();
// The path the name resolves to, "" when absent.
std::string pathForLayout(const std::string& name);
// Puts `component` where `placeholder` is: into the placeholder's superview just below it, with
// its frame, then removes the placeholder. False (nothing changed) when the placeholder has no
// superview or either is null.
bool replacePlaceholder(View* placeholder, const std::shared_ptr<View>& component);
}  // namespace layout

}  // namespace platform
