/*
 * Reads, converts, edits and prints the variant, and formats dates in local time. Code here
 * branches on type(), which reports the single-precision alternative as Real; a real is therefore
 * fetched through real(), because a direct get of double would throw for a float. Reads of the
 * wrong type answer an empty result, and edits of the wrong type change nothing, except that a
 * null value first becomes the container the edit needs.
 */
#include "platform/foundation/Value.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Object.h"

namespace platform {

Date Date::now() { return Clock::shared().now(); }

std::string Date::localText(const char* format) const {
    // The cast drops the fraction toward zero, so half a second before 1970 formats as the first
    // second of 1970.
    const std::time_t t = std::time_t(unixTime());
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    // strftime answers 0, its buffer undefined, when the text does not fit.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &local));
}

std::optional<bool> Value::asBool() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_);
        case Type::Int: return std::get<int64_t>(v_) != 0;
        // NaN answers true, since it compares unequal to 0.0; negative zero answers false.
        case Type::Real: return real() != 0.0;
        default: return std::nullopt;
    }
}

std::optional<int64_t> Value::asInt() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Type::Int: return std::get<int64_t>(v_);
        case Type::Real: {
            double d = real();
            // NaN and the infinities have no integer form, and casting them would be undefined
            // behaviour.
            if (!std::isfinite(d)) return std::nullopt;
            // The bounds lie just inside the int64 range (about 9.223e18), so the cast below
            // cannot overflow. The price is that a real such as 9.21e18 already answers INT64_MAX.
            // Smaller values are cut toward zero: -2.7 gives -2.
            if (d >= 9.2e18) return INT64_MAX;
            if (d <= -9.2e18) return INT64_MIN;
            return int64_t(d);
        }
        default: return std::nullopt;
    }
}

std::optional<double> Value::asReal() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        case Type::Int: return double(std::get<int64_t>(v_));
        case Type::Real: return real();
        default: return std::nullopt;
    }
}

std::optional<Date> Value::asDate() const {
    if (auto d = std::get_if<Date>(&v_)) return *d;
    return std::nullopt;
}

// A null result means either another type or a stored null pointer; check isObject() to tell them
// apart.
std::shared_ptr<Object> Value::asObject() const {
    if (auto o = std::get_if<std::shared_ptr<Object>>(&v_)) return *o;
    return nullptr;
}

// The pointer refers to the entry inside this value: it survives inserting other keys, but not
// removing this one or replacing the dictionary.
const Value* Value::get(std::string_view key) const {
    auto d = asDict();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

Value* Value::get(std::string_view key) {
    auto d = asDict();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

// Replaces the value of an existing key. On a value that is neither null nor a dictionary, v is
// dropped without notice.
void Value::set(std::string key, Value v) {
    if (isNull()) v_ = Dict{};
    if (auto d = asDict()) (*d)[std::move(key)] = std::move(v);
}

bool Value::remove(std::string_view key) {
    auto d = asDict();
    if (!d) return false;
    auto it = d->find(key);
    if (it == d->end()) return false;
    d->erase(it);
    return true;
}

// Appending may move the elements, so references obtained earlier from operator[] must not be used
// afterwards.
void Value::push(Value v) {
    if (isNull()) v_ = Array{};
    if (auto a = asArray()) a->push_back(std::move(v));
}

size_t Value::size() const {
    if (auto a = asArray()) return a->size();
    if (auto d = asDict()) return d->size();
    return 0;
}

const Value& Value::operator[](size_t i) const {
    // One shared null lets a bad index still answer a reference, so a chain such as v[5][0] on a
    // short array ends in null.
    static const Value null;
    auto a = asArray();
    if (!a || i >= a->size()) return null;
    return (*a)[i];
}

bool Value::operator==(const Value& o) const {
    // A single-precision real equals a double of the same number.
    if (type() == Type::Real && o.type() == Type::Real) return real() == o.real();
    // Different types are unequal even for the same number: the integer 1 is not the real 1.0.
    // Objects compare by pointer. Arrays and dictionaries come back to this operator for their
    // elements, so the rule for reals holds at depth too.
    return v_ == o.v_;
}

// Appends to one shared string and recurses into containers, so stack use grows with nesting. The
// dereferences rely on the case label having settled the type.
static void describeInto(const Value& v, std::string& out) {
    char buf[64];
    switch (v.type()) {
        case Value::Type::Null: out += "null"; break;
        case Value::Type::Bool: out += *v.asBool() ? "true" : "false"; break;
        case Value::Type::Int: out += std::to_string(*v.asInt()); break;
        case Value::Type::Real:
            // Six significant digits are printed: 1234567.0 shows as 1.23457e+06, so two unequal
            // reals can look alike.
            std::snprintf(buf, sizeof buf, "%g", *v.asReal());
            out += buf;
            break;
        case Value::Type::String: out += '"' + *v.asString() + '"'; break;
        case Value::Type::Data: out += "<" + std::to_string(v.asData()->size()) + " bytes>"; break;
        case Value::Type::Date:
            std::snprintf(buf, sizeof buf, "@%.3f", v.asDate()->secondsSinceReferenceDate);
            out += buf;
            break;
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (auto& e : *v.asArray()) {
                if (!first) out += ", ";
                first = false;
                describeInto(e, out);
            }
            out += ']';
            break;
        }
        case Value::Type::Dict: {
            out += '{';
            bool first = true;
            for (auto& [k, e] : *v.asDict()) {
                if (!first) out += ", ";
                first = false;
                out += k + ": ";
                describeInto(e, out);
            }
            out += '}';
            break;
        }
        case Value::Type::Object: {
            auto o = v.asObject();
            out += "<" + (o ? o->className() : std::string("nil")) + ">";
            break;
        }
    }
}

std::string Value::describe() const {
    std::string out;
    describeInto(*this, out);
    return out;
}

const char* Value::kindName() const {
    switch (type()) {
    case Type::Null: return "nothing";
    case Type::Bool: return "a boolean";
    case Type::Int: return "an integer";
    case Type::Real: return "a real number";
    case Type::String: return "a text";
    case Type::Data: return "data";
    case Type::Date: return "a date";
    case Type::Array: return "a list";
    case Type::Dict: return "a dictionary";
    case Type::Object: return "an object";
    }
    return "something else";
}

}  // namespace platform
