#pragma once

#include "platform/bundle/property_list.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kavri {

// An application bundle: its information dictionary and its resources.
class Bundle {
public:
    virtual ~Bundle() = default;
    // None when the bundle has no readable information dictionary.
    virtual std::optional<PropertyList> infoDictionary() const = 0;
    // The bytes of resource `name` of `type`, or none.
    virtual std::optional<std::vector<std::uint8_t>> resource(std::string_view name, std::string_view type) const = 0;

    // The program's own bundle.
    static const Bundle& main();
};

// A bundle laid out in a folder: Contents/Info.plist and Contents/Resources/<name>.<type>.
class FolderBundle final : public Bundle {
public:
    explicit FolderBundle(std::filesystem::path root) : root_(std::move(root)) {}
    std::optional<PropertyList> infoDictionary() const override;
    std::optional<std::vector<std::uint8_t>> resource(std::string_view name, std::string_view type) const override;

private:
    std::filesystem::path root_;
};

}  // namespace kavri
