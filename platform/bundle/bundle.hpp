#pragma once

#include "platform/bundle/property_list.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// One localisation's default string table: Korean source text to translated format.
using LocalizationTable = std::map<std::string, std::string, std::less<>>;

// An application bundle: its information dictionary, its resources and its localisations. A
// localisation is a language ("en", "en-GB") with its table in the resource
// "Localizable.<language>" of type "json".
class Bundle {
public:
    virtual ~Bundle() = default;
    // None when the bundle has no readable information dictionary.
    virtual std::optional<PropertyList> infoDictionary() const = 0;
    // The bytes of resource `name` of `type`, or none.
    virtual std::optional<std::vector<std::uint8_t>> resource(std::string_view name, std::string_view type) const = 0;
    // The languages of the localisations the bundle holds, in byte order.
    virtual std::vector<std::string> localizations() const = 0;

    // The table of localisation `language`; none when the bundle has none, or when it is no
    // object of texts.
    std::optional<LocalizationTable> localizationTable(std::string_view language) const;
    // The folder that holds the resources, or none when the bundle has none.
    virtual std::optional<std::filesystem::path> resourceFolder() const = 0;

    // The program's own bundle.
    static const Bundle& main();
};

// A bundle laid out in a folder: Contents/Info.plist and Contents/Resources/<name>.<type>.
class FolderBundle final : public Bundle {
public:
    explicit FolderBundle(std::filesystem::path root) : root_(std::move(root)) {}
    std::optional<PropertyList> infoDictionary() const override;
    std::optional<std::vector<std::uint8_t>> resource(std::string_view name, std::string_view type) const override;
    std::vector<std::string> localizations() const override;
    std::optional<std::filesystem::path> resourceFolder() const override;

private:
    std::filesystem::path root_;
};

}  // namespace kavri
