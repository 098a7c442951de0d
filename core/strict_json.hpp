#pragma once

#include "core/kavri_error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// Reads JSON from outside strictly: a document nests at most `maximumDepth` containers, a missing
// or null key is absent, every value must have its own JSON type (a Boolean is never a number, 1.0
// is not an integer), and every fault is one KavriError with the record's failure text.
class StrictJson {
public:
    using Json = nlohmann::ordered_json;

    // Our formats nest a few levels; the limit keeps parsing, copying and dumping off deep stacks.
    static constexpr int maximumDepth = 16;

    explicit StrictJson(const char* failure) : failure_(failure) {}

    KavriError failure() const { return KavriError::invalid(failure_); }

    // One JSON document; a syntax fault, or a container deeper than `maximumDepth` (refused
    // before it is built), throws the decoder's nlohmann::json::parse_error.
    template <typename Document = Json>
    static Document parseDocument(std::string_view text);
    // parseDocument, with every fault as failure().
    Json parse(std::string_view text) const;

    // A JSON integer within minimum ... maximum, or none (a float, even 1.0, or another type).
    template <typename Document>
    static std::optional<std::int64_t> integerWithin(const Document& value, std::int64_t minimum,
                                                     std::int64_t maximum) {
        if (value.is_number_unsigned()) {
            auto number = value.template get<std::uint64_t>();
            if (maximum < 0 || number > static_cast<std::uint64_t>(maximum)) return std::nullopt;
            return static_cast<std::int64_t>(number);
        }
        if (!value.is_number_integer()) return std::nullopt;
        auto number = value.template get<std::int64_t>();
        if (number < minimum || number > maximum) return std::nullopt;
        return number;
    }

    const Json& object(const Json& value) const {
        if (!value.is_object()) throw failure();
        return value;
    }
    const Json* find(const Json& object, const char* key) const {
        auto found = object.find(key);
        if (found == object.end() || found->is_null()) return nullptr;
        return &*found;
    }
    const Json& need(const Json& object, const char* key) const {
        const Json* value = find(object, key);
        if (value == nullptr) throw failure();
        return *value;
    }

    double number(const Json& value) const {
        if (!value.is_number()) throw failure();
        return value.get<double>();
    }
    std::uint64_t unsignedAtMost(const Json& value, std::uint64_t maximum) const {
        if (!value.is_number_unsigned()) throw failure();
        auto number = value.get<std::uint64_t>();
        if (number > maximum) throw failure();
        return number;
    }
    std::uint64_t unsignedInteger(const Json& value) const {
        return unsignedAtMost(value, std::numeric_limits<std::uint64_t>::max());
    }
    std::int64_t integer(const Json& value) const {
        auto number = integerWithin(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        if (!number) throw failure();
        return *number;
    }
    bool boolean(const Json& value) const {
        if (!value.is_boolean()) throw failure();
        return value.get<bool>();
    }
    std::string text(const Json& value) const {
        if (!value.is_string()) throw failure();
        return value.get<std::string>();
    }

    // The optional field `key` read with one of the readers above.
    template <typename Read>
    auto optional(const Json& object, const char* key, Read read) const
        -> std::optional<decltype((this->*read)(object))> {
        const Json* value = find(object, key);
        if (value == nullptr) return std::nullopt;
        return (this->*read)(*value);
    }

private:
    const char* failure_;
};

}  // namespace kavri
