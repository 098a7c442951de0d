/*
 * Wraps libplist: bytes are parsed into a node tree held by a shared owner that frees it once, and
 * the lookups only read from that tree. A root that is no dictionary is still a valid parse, but
 * lookups find nothing in it. Building XML is a separate path with a temporary tree of its own.
 */
#include "platform/bundle/property_list.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>

namespace kavri {

// Owns the root and, through it, the nodes below. Copying is deleted because two owners would free
// the same tree twice.
struct PropertyList::Tree {
    explicit Tree(plist_t node) : root(node) {}
    ~Tree() { plist_free(root); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    plist_t root;
};

std::optional<PropertyList> PropertyList::parse(std::span<const std::uint8_t> data) {
    // The library takes a 32-bit length, so a larger size would be cut short by the cast below.
    if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &root);
    if (root == nullptr) return std::nullopt;
    return PropertyList(std::make_shared<Tree>(root));
}

std::string PropertyList::xmlDictionary(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    plist_t dictionary = plist_new_dict();
    for (const auto& [key, value] : entries) {
        // The dictionary takes ownership of the new string node, so freeing the dictionary at the
        // end frees the values too.
        plist_dict_set_item(dictionary, std::string(key).c_str(), plist_new_string(std::string(value).c_str()));
    }
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(dictionary, &xml, &length);
    std::string text(xml, length);
    std::free(xml);
    plist_free(dictionary);
    return text;
}

bool PropertyList::isDictionary() const { return plist_get_node_type(tree_->root) == PLIST_DICT; }

bool PropertyList::contains(std::string_view key) const {
    return isDictionary() && plist_dict_get_item(tree_->root, std::string(key).c_str()) != nullptr;
}

std::optional<std::string> PropertyList::text(std::string_view key) const {
    if (!isDictionary()) return std::nullopt;
    plist_t item = plist_dict_get_item(tree_->root, std::string(key).c_str());
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    // The item still belongs to the tree, but this call hands out a copy of its text, which must
    // be freed here.
    plist_get_string_val(item, &value);
    std::string result = value != nullptr ? value : "";
    std::free(value);
    return result;
}

}  // namespace kavri
