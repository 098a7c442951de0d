#pragma once

#include <any>
#include <functional>
#include <string_view>

namespace kavri {

// A library opened at run time whose functions are looked up by name. A symbol that is
// missing, or does not have the expected signature, comes back empty.
class LoadedLibrary {
public:
    virtual ~LoadedLibrary() = default;

    template <typename Signature>
    std::function<Signature> find(std::string_view name) const {
        const std::any* symbol = lookup(name);
        if (symbol == nullptr) return {};
        if (const auto* function = std::any_cast<std::function<Signature>>(symbol)) return *function;
        return {};
    }

protected:
    virtual const std::any* lookup(std::string_view name) const = 0;
};

}  // namespace kavri
