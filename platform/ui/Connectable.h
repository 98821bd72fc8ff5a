// Connectable: what a layout file can connect to. An object that a layout creates, or that owns
// a layout (a controller, a deck, any object), registers named outlets (fields a layout may fill)
// and named actions (operations a control may perform on it), the way the original platform looks
// a field or a method up by name.
//
// Outlets and actions are registered in the constructor and name fields of the object itself, so
// their lifetime is the object's. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {

class Event;
class LayoutContext;

class Connectable {
public:
    virtual ~Connectable() = default;

    // A strong outlet: the field holds the connected object when it has type T.
    template <class T>
    void addOutlet(std::string name, std::shared_ptr<T>& field) {
        outlets_[std::move(name)] = [&field](const ObjectPtr& o) {
            auto t = std::dynamic_pointer_cast<T>(o);
            if (o && !t) return false;
            field = t;
            return true;
        };
    }
    // A weak outlet (the original's "not retained" fields).
    template <class T>
    void addWeakOutlet(std::string name, std::weak_ptr<T>& field) {
        outlets_[std::move(name)] = [&field](const ObjectPtr& o) {
            auto t = std::dynamic_pointer_cast<T>(o);
            if (o && !t) return false;
            field = t;
            return true;
        };
    }
    void addOutletSetter(std::string name, std::function<bool(const ObjectPtr&)> setter) {
        outlets_[std::move(name)] = std::move(setter);
    }
    bool hasOutlet(std::string_view name) const { return outlets_.find(name) != outlets_.end(); }
    // False when there is no such outlet or the object has the wrong type.
    bool setOutlet(std::string_view name, const ObjectPtr& object) {
        auto it = outlets_.find(name);
        return it != outlets_.end() && it->second(object);
    }

    // Actions: a name ("onPlay:", "toggle") and a callable taking the sender and the event (either
    // may be null, as for actions without arguments).
    using Action = std::function<void(Object* sender, Event* event)>;
    void addAction(std::string name, Action fn) { actions_[std::move(name)] = std::move(fn); }
    void addAction(std::string name, std::function<void()> fn) {
        actions_[std::move(name)] = [fn = std::move(fn)](Object*, Event*) { fn(); };
    }
    bool respondsToAction(std::string_view name) const { return actions_.find(name) != actions_.end(); }
    // Performs the named action; false when the object has none of that name.
    bool performAction(std::string_view name, Object* sender = nullptr, Event* event = nullptr) {
        auto it = actions_.find(name);
        if (it == actions_.end()) return false;
        auto fn = it->second;  // the action may replace itself
        fn(sender, event);
        return true;
    }

    // Layout hooks. setLayoutProperty answers false for a key the class does not know; the loader
    // reports it. awakeFromNib runs once every object of the file is made and connected.
    virtual bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) { return false; }
    virtual void awakeFromNib() {}

    // Custom flags a layout sets on an object ("flags": {"name": value}); screens read them.
    const Value* layoutFlag(std::string_view name) const { return flags_.get(name); }
    void setLayoutFlag(std::string name, Value v) { flags_.set(std::move(name), std::move(v)); }

private:
    std::map<std::string, std::function<bool(const ObjectPtr&)>, std::less<>> outlets_;
    std::map<std::string, Action, std::less<>> actions_;
    Value flags_ = Value::dict();
};

}  // namespace platform
