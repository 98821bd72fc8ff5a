// Object: the common base of shared, reference-counted objects that travel in notifications
// (as their object) or inside Values. Identity is the object's address.
#pragma once

#include <memory>
#include <string>

namespace platform {

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    // The class name shown in logs; subclasses may override.
    virtual std::string className() const { return "Object"; }
};

using ObjectPtr = std::shared_ptr<Object>;

}  // namespace platform
