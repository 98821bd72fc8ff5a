// Value: the property-list-like variant that carries settings, library records, notification
// userInfo dictionaries and parsed documents through the system.
//
// A Value is one of: null, bool, int64, double, string (UTF-8), data (bytes), date, array,
// dictionary (string keys, sorted), or a shared Object. A real may be marked single precision
// (Value::singlePrecision): it answers as any real, compares by its number, and a binary property
// list stores it in 4 bytes (and reads a 4-byte real back so marked). Values have value semantics: copying
// a Value copies its containers (shared objects are shared, not copied).
//
// Thread safety: a Value is as safe as any std container: concurrent reads are fine, a write
// needs exclusive access.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class Object;

// A point in time: seconds since 2001-01-01 00:00:00 UTC (the property-list epoch).
struct Date {
    double secondsSinceReferenceDate = 0.0;

    // The earliest representable date; "never" in the library ("dateLastPlayed").
    static Date distantPast() { return Date{-63114076800.0}; }
    static Date distantFuture() { return Date{63113904000.0}; }
    static Date fromUnixTime(double unixSeconds) { return Date{unixSeconds - 978307200.0}; }
    double unixTime() const { return secondsSinceReferenceDate + 978307200.0; }
    // The current wall-clock date from the shared Clock (injectable in tests).
    static Date now();
    // The date in the local time zone as strftime writes `format`; empty when that text would
    // not fit in 64 bytes.
    std::string localText(const char* format) const;

    auto operator<=>(const Date&) const = default;
};

using Data = std::vector<uint8_t>;

class Value {
public:
    enum class Type { Null, Bool, Int, Real, String, Data, Date, Array, Dict, Object };

    using Array = std::vector<Value>;
    using Dict = std::map<std::string, Value, std::less<>>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t(i)) {}
    Value(unsigned i) : v_(int64_t(i)) {}
    Value(long i) : v_(int64_t(i)) {}
    Value(long long i) : v_(int64_t(i)) {}
    Value(unsigned long i) : v_(int64_t(i)) {}
    Value(unsigned long long i) : v_(int64_t(i)) {}
    Value(float d) : v_(double(d)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(platform::Data d) : v_(std::move(d)) {}
    Value(platform::Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dict d) : v_(std::move(d)) {}
    Value(std::shared_ptr<platform::Object> o) : v_(std::move(o)) {}

    // A real stored in single precision (4 bytes in a binary property list).
    static Value singlePrecision(float f) {
        Value v;
        v.v_ = f;
        return v;
    }
    bool isSinglePrecisionReal() const { return std::holds_alternative<float>(v_); }

    Type type() const { return v_.index() == kSingleIndex ? Type::Real : Type(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isBool() || isInt() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDict() const { return type() == Type::Dict; }
    bool isObject() const { return type() == Type::Object; }

    // Typed reads. The optional forms answer nullopt for a wrong type; numbers convert among
    // bool, int and real (a stored number answers any numeric question, as property lists do).
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInt() const;
    std::optional<double> asReal() const;
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const platform::Data* asData() const { return std::get_if<platform::Data>(&v_); }
    std::optional<platform::Date> asDate() const;
    const Array* asArray() const { return std::get_if<Array>(&v_); }
    Array* asArray() { return std::get_if<Array>(&v_); }
    const Dict* asDict() const { return std::get_if<Dict>(&v_); }
    Dict* asDict() { return std::get_if<Dict>(&v_); }
    std::shared_ptr<platform::Object> asObject() const;

    // Convenience with defaults.
    bool boolOr(bool d) const { return asBool().value_or(d); }
    int64_t intOr(int64_t d) const { return asInt().value_or(d); }
    double realOr(double d) const { return asReal().value_or(d); }
    std::string stringOr(std::string_view d) const {
        auto s = asString();
        return s ? *s : std::string(d);
    }

    // Dictionary access. get() answers nullptr when this is not a dictionary or the key is absent.
    const Value* get(std::string_view key) const;
    Value* get(std::string_view key);
    // Sets a key; turns a null Value into an empty dictionary first.
    void set(std::string key, Value v);
    bool remove(std::string_view key);
    bool contains(std::string_view key) const { return get(key) != nullptr; }

    // Array access.
    void push(Value v);
    size_t size() const;  // elements of an array or dictionary, else 0
    const Value& operator[](size_t i) const;

    bool operator==(const Value& o) const;

    // A readable one-line rendering for logs and test failures.
    std::string describe() const;
    // What kind of value this is, for messages: "a text", "an integer", "a list" ...
    const char* kindName() const;

    static Value dict() { return Value(Dict{}); }
    static Value array() { return Value(Array{}); }

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, platform::Data, platform::Date,
                 Array, Dict, std::shared_ptr<platform::Object>, float>
        v_;
    static constexpr size_t kSingleIndex = 10;  // the float alternative, a Type::Real
    double real() const {
        if (auto f = std::get_if<float>(&v_)) return double(*f);
        return std::get<double>(v_);
    }
};

}  // namespace platform
