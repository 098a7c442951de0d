#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavri {

class MediaValue;

// A text-keyed dictionary of attachments or extensions, as the platform hands them out.
// Keys keep their insertion order; setting a key again replaces its value.
class MediaDictionary {
public:
    void set(std::string key, MediaValue value);
    void remove(std::string_view key);
    const MediaValue* find(std::string_view key) const;
    bool empty() const;
    std::size_t size() const;

private:
    std::vector<std::pair<std::string, MediaValue>> entries_;
};

// One loosely typed value: a Boolean, a number, a text, a byte string, a dictionary or an array.
// Readers ask for the type they expect and get none for anything else.
class MediaValue {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Array = std::vector<MediaValue>;

    MediaValue(bool value) : value_(value) {}
    MediaValue(std::int64_t value) : value_(value) {}
    MediaValue(int value) : value_(std::int64_t{value}) {}
    MediaValue(double value) : value_(value) {}
    MediaValue(std::string value) : value_(std::move(value)) {}
    MediaValue(const char* value) : value_(std::string(value)) {}
    MediaValue(Bytes value) : value_(std::move(value)) {}
    MediaValue(MediaDictionary value) : value_(std::move(value)) {}
    MediaValue(Array value) : value_(std::move(value)) {}

    const std::string* text() const { return std::get_if<std::string>(&value_); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&value_); }
    const MediaDictionary* dictionary() const { return std::get_if<MediaDictionary>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    // A Boolean, or a number that is exactly 0 or 1.
    std::optional<bool> boolean() const;
    // An integer number, or a floating number with no fraction that fits.
    std::optional<std::int64_t> integer() const;

private:
    std::variant<bool, std::int64_t, double, std::string, Bytes, MediaDictionary, Array> value_;
};

}  // namespace kavri
