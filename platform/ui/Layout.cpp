/*
 * Builds views and other objects from JSON layout text and connects them to an optional owner. The
 * shared registry turns class names into objects, and one LayoutContext carries ids, made objects
 * and errors through a load. The phases run in a fixed order: make the objects, set their
 * properties, check and collect the connections, connect, then call awakeFromNib. Errors gather in
 * the context, and a load stops after a phase that left some, reporting the first. The context
 * keeps bare pointers to the parsed specs, so the document must stay alive and unmoved until the
 * load ends.
 */
#include "platform/ui/Layout.h"

#include <cmath>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Json.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Bars.h"
#include "platform/ui/View.h"

namespace platform {

// Registers the toolkit's own classes; defined with them (Registry.cpp).
void registerToolkitClasses(ClassRegistry& r);

ClassRegistry& ClassRegistry::shared() {
    static ClassRegistry r;
    return r;
}

// Runs while shared() is still initialising its static, so the registration code must use the
// reference it is given; calling shared() from there would re-enter that initialisation.
ClassRegistry::ClassRegistry() { registerToolkitClasses(*this); }

// Registering a name again replaces its factory, for toolkit classes too.
void ClassRegistry::registerClass(const std::string& name, Factory f) { factories_[name] = std::move(f); }
bool ClassRegistry::hasClass(const std::string& name) const { return factories_.count(name) != 0; }
ObjectPtr ClassRegistry::create(const std::string& name) const {
    auto it = factories_.find(name);
    return it == factories_.end() ? nullptr : it->second();
}

// ---------------------------------------------------------------- value parsing

static std::optional<std::vector<double>> numbers(const Value& v, size_t n) {
    // The count must match exactly and each element must be a finite number, so a list that is too
    // long is refused rather than cut short.
    auto a = v.asArray();
    if (!a || a->size() != n) return std::nullopt;
    std::vector<double> out;
    for (auto& e : *a) {
        auto d = e.asReal();
        if (!d || !std::isfinite(*d)) return std::nullopt;
        out.push_back(*d);
    }
    return out;
}

std::optional<Rect> LayoutContext::rect(const Value& v) {
    auto n = numbers(v, 4);
    if (!n) return std::nullopt;
    return Rect((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
}
std::optional<Point> LayoutContext::point(const Value& v) {
    auto n = numbers(v, 2);
    if (!n) return std::nullopt;
    return Point((*n)[0], (*n)[1]);
}
std::optional<Size> LayoutContext::size(const Value& v) {
    auto n = numbers(v, 2);
    if (!n) return std::nullopt;
    return Size((*n)[0], (*n)[1]);
}
std::optional<EdgeInsets> LayoutContext::insets(const Value& v) {
    auto n = numbers(v, 4);
    if (!n) return std::nullopt;
    return EdgeInsets((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
}

// Accepts a colour name (exact case), "#RRGGBB", "#RRGGBBAA", or a list of three or four numbers.
// Any other value gives nullopt and records no error here.
std::optional<Color> LayoutContext::color(const Value& v) {
    if (auto s = v.asString()) {
        static const std::pair<const char*, Color> named[] = {
            {"clear", Color::clear()}, {"white", Color::whiteColor()}, {"black", Color::black()},
            {"red", Color::red()}, {"green", Color::green()}, {"blue", Color::blue()}, {"gray", Color::gray()},
            {"lightGray", Color::lightGray()}, {"darkGray", Color::darkGray()}};
        for (auto& [n, c] : named)
            if (*s == n) return c;
        if (s->size() == 7 || s->size() == 9) {
            if ((*s)[0] != '#') return std::nullopt;
            // The digits are checked first because std::stoi throws when it finds no digit and
            // would quietly read "1g" as 1.
            for (size_t i = 1; i < s->size(); ++i)
                if (!isxdigit(static_cast<unsigned char>((*s)[i]))) return std::nullopt;
            // Takes two hex digits starting at index i and scales them to 0..1. "#FF8000" gives
            // 255/255 = 1, 128/255 = about 0.502 and 0, with alpha 1 because there is no fourth
            // pair.
            auto byte = [&](size_t i) { return double(std::stoi(s->substr(i, 2), nullptr, 16)) / 255.0; };
            return Color(byte(1), byte(3), byte(5), s->size() == 9 ? byte(7) : 1.0);
        }
        return std::nullopt;
    }
    if (auto a = v.asArray()) {
        if (a->size() != 3 && a->size() != 4) return std::nullopt;
        // Alpha starts at 1, so a three-number list is opaque. Components run from 0 to 1: [1,
        // 0.5, 0] is accepted, while [255, 128, 0] is refused.
        double c[4] = {0, 0, 0, 1};
        for (size_t i = 0; i < a->size(); ++i) {
            auto d = (*a)[i].asReal();
            if (!d || *d < 0 || *d > 1) return std::nullopt;
            c[i] = *d;
        }
        return Color(c[0], c[1], c[2], c[3]);
    }
    return std::nullopt;
}

// The parts are concatenated in the order scale, rotate, translate, however the keys stand in the
// file, because the order changes the result. An absent key adds nothing, and one malformed part
// refuses the whole transform.
std::optional<AffineTransform> LayoutContext::transform(const Value& v) {
    if (!v.isDict()) return std::nullopt;
    AffineTransform t;
    if (auto s = v.get("scale")) {
        // One number scales both axes alike; a pair gives x and y their own factors.
        if (auto d = s->asReal()) t = t.concat(AffineTransform::makeScale(*d, *d));
        else if (auto p = point(*s)) t = t.concat(AffineTransform::makeScale(p->x, p->y));
        else return std::nullopt;
    }
    if (auto r = v.get("rotate")) {
        auto d = r->asReal();
        if (!d) return std::nullopt;
        // The file gives degrees and makeRotation takes radians: 90 becomes 90 * pi / 180, about
        // 1.571.
        t = t.concat(AffineTransform::makeRotation(*d * M_PI / 180.0));
    }
    if (auto tr = v.get("translate")) {
        auto p = point(*tr);
        if (!p) return std::nullopt;
        t = t.concat(AffineTransform::makeTranslation(p->x, p->y));
    }
    return t;
}

std::optional<Font> LayoutContext::font(const Value& v) {
    if (auto s = v.asString()) {
        // The last colon splits name from size, so the name may itself contain colons.
        // "Helvetica:14" gives the name "Helvetica" and size 14.
        auto colon = s->rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        char* end = nullptr;
        std::string num = s->substr(colon + 1);
        double size = strtod(num.c_str(), &end);
        // A character left after the number, as in "14pt", refuses the font. An empty size parses
        // as 0 and is refused by the size test.
        if (!end || *end || size <= 0) return std::nullopt;
        return Font(s->substr(0, colon), size);
    }
    if (v.isDict()) {
        auto n = v.get("name");
        auto sz = v.get("size");
        // The size is required and must be above zero; only the name has a default.
        if (!sz || !sz->asReal() || *sz->asReal() <= 0) return std::nullopt;
        return Font(n ? n->stringOr("Helvetica") : "Helvetica", *sz->asReal());
    }
    return std::nullopt;
}

// A null result has three meanings: an explicit null in the file, a picture that was not found (a
// warning only), or a malformed value. Only the last records an error and so fails the load.
ImagePtr LayoutContext::image(const Value& v) {
    std::string name;
    int left = 0, top = 0;
    if (auto s = v.asString()) name = *s;
    else if (v.isDict()) {
        name = v.get("name") ? v.get("name")->stringOr("") : "";
        left = v.get("leftCap") ? int(v.get("leftCap")->intOr(0)) : 0;
        top = v.get("topCap") ? int(v.get("topCap")->intOr(0)) : 0;
    } else if (v.isNull()) {
        return nullptr;
    }
    // Also catches values that are neither string, object nor null, since they leave the name
    // empty.
    if (name.empty()) {
        error("bad image " + v.describe());
        return nullptr;
    }
    ImagePtr img = Image::imageNamed(name);
    // A missing picture is not fatal: the screen shows without it, and the log says which.
    if (!img) {
        QV_WARN("layout %s: image \"%s\" not found", currentObject.c_str(), name.c_str());
        return nullptr;
    }
    if (left || top) img = img->stretchableImage(left, top);
    return img;
}

void LayoutContext::error(const std::string& message) {
    // The prefix tells the reader which object is at fault, as in: View #title: unknown property
    // "colour". Code that moves on to another object must update currentObject first.
    errors.push_back(currentObject.empty() ? message : currentObject + ": " + message);
}

// Understands "owner" and "#id"; "#title" looks up the id "title". Each failure records an error
// before null is returned, so callers just skip a null result. Ids must already be recorded, which
// is why references are resolved after the objects are made.
ObjectPtr LayoutContext::resolve(const Value& ref) {
    auto s = ref.asString();
    if (!s) {
        error("bad reference " + ref.describe());
        return nullptr;
    }
    if (*s == "owner") {
        if (!owner) error("reference to the owner, but the layout has none");
        return owner;
    }
    if (!s->empty() && (*s)[0] == '#') {
        auto it = ids.find(s->substr(1));
        if (it != ids.end()) return it->second;
    }
    error("unknown reference \"" + *s + "\"");
    return nullptr;
}

namespace {

// Keys the loader handles itself; everything else is a property.
bool isStructuralKey(std::string_view k) {
    // A new key that the loader handles itself must be added here, or applyProperties will offer
    // it to the object as a property.
    return k == "class" || k == "id" || k == "outlet" || k == "outlets" || k == "actions" || k == "subviews" ||
           k == "flags" || k == "comment";
}

// Phase 1: make the object and its subviews, record ids (properties come later, so that they may
// refer to any object of the file).
ObjectPtr makeTree(LayoutContext& ctx, const Value& spec) {
    if (!spec.isDict()) {
        ctx.error("an object must be a JSON object");
        return nullptr;
    }
    const Value* cls = spec.get("class");
    std::string className = cls ? cls->stringOr("") : "View";
    std::string id = spec.get("id") ? spec.get("id")->stringOr("") : "";
    ctx.currentObject = id.empty() ? className : className + " #" + id;
    ObjectPtr obj = ClassRegistry::shared().create(className);
    if (!obj) {
        ctx.error("unknown class \"" + className + "\"");
        return nullptr;
    }
    // Later steps use the result of this cast without a null test, so an object that is not
    // Connectable must never get into ctx.made.
    if (!dynamic_cast<Connectable*>(obj.get())) {
        ctx.error("class \"" + className + "\" cannot be made by a layout");
        return nullptr;
    }
    if (!id.empty()) {
        if (ctx.ids.count(id)) ctx.error("duplicate id \"" + id + "\"");
        ctx.ids[id] = obj;
    }
    // An object is recorded before its subviews, and the later phases follow this order. The spec
    // is kept as a pointer, not a copy.
    ctx.made.emplace_back(obj, &spec);
    if (const Value* subs = spec.get("subviews")) {
        auto view = std::dynamic_pointer_cast<View>(obj);
        if (!view || !subs->isArray()) {
            ctx.error("\"subviews\" needs a view and a list");
            // The object is returned although its subviews were refused; the recorded error is
            // what fails the load.
            return obj;
        }
        for (size_t i = 0; i < subs->size(); ++i) {
            auto sub = std::dynamic_pointer_cast<View>(makeTree(ctx, (*subs)[i]));
            // A null from makeTree has usually been explained by an error already, so this message
            // is added only when none is recorded, as when the child was made but is not a view.
            if (sub) view->addSubview(sub);
            else if (ctx.errors.empty()) ctx.error("subview is not a view");
        }
    }
    return obj;
}

void applyProperties(LayoutContext& ctx, const ObjectPtr& obj, const Value& spec) {
    // obj refers to an entry of ctx.made, which can grow when a property builds nested objects. It
    // is therefore read only before the first property is set; after that the code works through
    // c.
    auto* c = dynamic_cast<Connectable*>(obj.get());
    ctx.currentObject = obj->className() + (spec.get("id") ? " #" + spec.get("id")->stringOr("") : "");
    // "frame" goes before the other properties: some classes lay out against their size.
    if (const Value* f = spec.get("frame"))
        if (!c->setLayoutProperty("frame", *f, ctx)) ctx.error("unknown property \"frame\"");
    for (auto& [k, v] : *spec.asDict()) {
        if (isStructuralKey(k) || k == "frame") continue;
        if (!c->setLayoutProperty(k, v, ctx)) ctx.error("unknown property \"" + k + "\"");
    }
    // Flags go last, after the frame and the other properties have been set.
    if (const Value* flags = spec.get("flags")) {
        if (auto d = flags->asDict())
            for (auto& [k, v] : *d) c->setLayoutFlag(k, v);
        else ctx.error("\"flags\" must be an object");
    }
}

}  // namespace

// For property setters that need an object described inside their value. The new objects join the
// same context, so their ids can be referenced and their connections are made with the others.
// Failures go to errors, so a non-null result does not mean success.
ObjectPtr LayoutContext::build(const Value& spec) {
    size_t first = made.size();
    std::string saved = currentObject;
    ObjectPtr obj = makeTree(*this, spec);
    // Nested objects get their properties at once (they belong to the property being set).
    for (size_t i = first; i < made.size(); ++i) applyProperties(*this, made[i].first, *made[i].second);
    // Restores the enclosing object's name, so that further errors about its properties are not
    // blamed on the nested object.
    currentObject = saved;
    return obj;
}

namespace layout {

namespace {
std::vector<std::string> gFolders;  // main thread only
}

void addSearchFolder(const std::string& folder) { gFolders.push_back(folder); }
void clearSearchFolders() { gFolders.clear(); }

// Folders added later win: after adding A and then B, B is tried first, then A, then the resource
// folder. That last path is returned without testing for the file, so a missing layout may only
// show when load reads it. A name that fails the component check gives an empty string.
std::string pathForLayout(const std::string& name) {
    if (!paths::isSafeComponent(name + ".json")) return "";
    for (auto it = gFolders.rbegin(); it != gFolders.rend(); ++it) {
        std::string p = paths::append(*it, name + ".json");
        if (files::isRegularFile(p)) return p;
    }
    return paths::resourcePath("layouts/" + name + ".json");
}

// Must run on the main thread. The owner may be null, but then a reference to "owner" or an owner
// outlet is an error.
LayoutResult loadFromText(const std::string& text, const ObjectPtr& owner, const std::string& fileName) {
    QV_ASSERT_MAIN();
    LayoutResult result;
    // Clears the result first, so a failed load hands out an error text and no half-built objects.
    auto fail = [&](const std::string& why) {
        result = LayoutResult();
        result.error = "layout \"" + fileName + "\": " + why;
        return result;
    };
    auto parsed = json::parse(text, {.lineComments = true});
    if (!parsed.value) return fail(parsed.error);
    const Value& doc = *parsed.value;
    const Value* objects = doc.get("objects");
    if (!doc.isDict() || !objects || !objects->isArray()) return fail("needs an \"objects\" list");
    if (owner && !dynamic_cast<Connectable*>(owner.get())) return fail("the owner cannot take outlets");

    LayoutContext ctx;
    ctx.owner = owner;
    std::vector<ObjectPtr> top;
    for (size_t i = 0; i < objects->size(); ++i) top.push_back(makeTree(ctx, (*objects)[i]));
    // Stops before any property is set, because properties may refer to ids and a partly made tree
    // would only add misleading errors.
    if (!ctx.errors.empty()) return fail(ctx.errors.front());
    // Properties of every object made so far (nested builds append their own and apply them).
    size_t count = ctx.made.size();
    for (size_t i = 0; i < count; ++i) applyProperties(ctx, ctx.made[i].first, *ctx.made[i].second);
    if (!ctx.errors.empty()) return fail(ctx.errors.front());

    // Connections, checked before any is made so that a bad file connects nothing to the owner.
    struct Outlet { Connectable* into; std::string name; ObjectPtr value; std::string where; };
    // Holds shared pointers to the control and target, so both stay alive between the check and
    // the connection.
    struct ActionLink { std::shared_ptr<Object> control; unsigned events; ObjectPtr target; std::string action; };
    std::vector<Outlet> outlets;
    std::vector<ActionLink> actions;
    auto* ownerC = owner ? dynamic_cast<Connectable*>(owner.get()) : nullptr;
    // Runs over the whole of ctx.made, not just the first count entries, so that nested objects
    // added while properties were set are connected too.
    for (auto& [obj, spec] : ctx.made) {
        ctx.currentObject = obj->className() + (spec->get("id") ? " #" + spec->get("id")->stringOr("") : "");
        // "outlet" puts this object into the named outlet of the owner, while "outlets" below
        // fills this object's own outlets from references.
        if (const Value* o = spec->get("outlet")) {
            if (!ownerC) ctx.error("owner outlet without an owner");
            else if (!ownerC->hasOutlet(o->stringOr(""))) ctx.error("the owner has no outlet \"" + o->stringOr("") + "\"");
            else outlets.push_back({ownerC, o->stringOr(""), obj, ctx.currentObject});
        }
        if (const Value* os = spec->get("outlets")) {
            auto* c = dynamic_cast<Connectable*>(obj.get());
            if (auto d = os->asDict()) {
                for (auto& [name, ref] : *d) {
                    ObjectPtr target = ctx.resolve(ref);
                    if (!target) continue;
                    if (!c->hasOutlet(name)) ctx.error("no outlet \"" + name + "\"");
                    else outlets.push_back({c, name, target, ctx.currentObject});
                }
            } else {
                ctx.error("\"outlets\" must be an object");
            }
        }
        if (const Value* as = spec->get("actions")) {
            if (!as->isArray()) { ctx.error("\"actions\" must be a list"); continue; }
            for (size_t i = 0; i < as->size(); ++i) {
                const Value& a = (*as)[i];
                // An action without an event uses touchUpInside, and one without a target goes to
                // the owner. So {"action": "save"} on a button calls save on the owner when it is
                // tapped.
                std::string ev = a.get("event") ? a.get("event")->stringOr("") : "touchUpInside";
                unsigned events = controlEventFromName(ev);
                bool isItem = std::dynamic_pointer_cast<BarButtonItem>(obj) != nullptr;
                bool isControl = std::dynamic_pointer_cast<Control>(obj) != nullptr;
                ObjectPtr target = ctx.resolve(a.get("target") ? *a.get("target") : Value("owner"));
                std::string action = a.get("action") ? a.get("action")->stringOr("") : "";
                if (action.empty()) ctx.error("action without a name");
                else if (!target) continue;
                else if (!isItem && !isControl) ctx.error("actions need a control or a bar item");
                else if (!events && !isItem) ctx.error("unknown event \"" + ev + "\"");
                else actions.push_back({obj, events, target, action});
            }
        }
    }
    // The document's own "outlets" connect the owner from the other side: {"titleLabel": "#title"}
    // puts the object with id "title" into the owner's titleLabel outlet.
    if (const Value* ownerOutlets = doc.get("outlets")) {
        ctx.currentObject = "file outlets";
        if (auto d = ownerOutlets->asDict()) {
            for (auto& [name, ref] : *d) {
                ObjectPtr target = ctx.resolve(ref);
                if (!target) continue;
                if (!ownerC || !ownerC->hasOutlet(name)) ctx.error("the owner has no outlet \"" + name + "\"");
                else outlets.push_back({ownerC, name, target, ctx.currentObject});
            }
        }
    }
    if (!ctx.errors.empty()) return fail(ctx.errors.front());
    for (size_t i = 0; i < outlets.size(); ++i) {
        auto& o = outlets[i];
        // The checks above covered only the outlet's name. Whether the value's type fits is first
        // known here, so this step can still fail.
        if (!o.into->setOutlet(o.name, o.value)) {
            // Undo what was connected so far: a failed load leaves the owner as it was.
            for (size_t k = 0; k < i; ++k) outlets[k].into->setOutlet(outlets[k].name, nullptr);
            return fail(o.where + ": outlet \"" + o.name + "\" has another type");
        }
    }
    // Actions are added after the last step that can fail, so they never need to be undone.
    for (auto& a : actions) {
        if (auto item = std::dynamic_pointer_cast<BarButtonItem>(a.control)) item->setTarget(a.target, a.action);
        else if (auto control = std::dynamic_pointer_cast<Control>(a.control)) control->addTarget(a.target, a.action, a.events);
    }

    // Called once outlets and actions are in place, so an object can rely on its connections here.
    // Parents come before their subviews, and objects built inside properties come after those of
    // the main tree.
    for (auto& [obj, spec] : ctx.made) dynamic_cast<Connectable*>(obj.get())->awakeFromNib();
    result.ok = true;
    result.topLevelObjects = top;
    result.objectsById = ctx.ids;
    return result;
}

// Puts component in the placeholder's place, with the same frame and stacking position. Answers
// false and changes nothing when either is null, the placeholder has no superview, or both are the
// same view.
bool replacePlaceholder(View* placeholder, const std::shared_ptr<View>& component) {
    if (!placeholder || !component || !placeholder->superview() || component.get() == placeholder) return false;
    // The superview may hold the last reference to the placeholder; this one keeps it alive until
    // the function returns.
    ViewPtr keep = placeholder->self();
    View* parent = placeholder->superview();
    component->setFrame(placeholder->frame());
    // Inserting before removing lets the placeholder mark the position: a, placeholder, b becomes
    // a, component, placeholder, b and then a, component, b.
    parent->insertSubviewBelow(component, placeholder);
    placeholder->removeFromSuperview();
    return true;
}

// Finds and reads the file, then leaves the rest to loadFromText. Failures come back as text in
// the result's error, with the layout's name in it.
LayoutResult load(const std::string& name, const ObjectPtr& owner) {
    std::string path = pathForLayout(name);
    if (path.empty()) {
        LayoutResult r;
        r.error = "layout \"" + name + "\" not found";
        return r;
    }
    auto text = files::readText(path);
    if (!text) {
        LayoutResult r;
        r.error = "layout \"" + name + "\" cannot be read";
        return r;
    }
    return loadFromText(*text, owner, name);
}

}  // namespace layout

}  // namespace platform
