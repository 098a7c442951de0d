#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavri {

// A parsed property list (XML or binary form), read-only. Copies share the parsed tree.
class PropertyList {
public:
    // None when the data is no property list.
    static std::optional<PropertyList> parse(std::span<const std::uint8_t> data);
    // A property list of one dictionary of texts, in XML form (for bundles made on this machine).
    static std::string xmlDictionary(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

    bool isDictionary() const;
    // For a dictionary: whether it holds `key`, and the text under it when that is a text.
    bool contains(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;

private:
    struct Tree;
    explicit PropertyList(std::shared_ptr<Tree> tree) : tree_(std::move(tree)) {}
    std::shared_ptr<Tree> tree_;
};

}  // namespace kavri
