#pragma once

#include "mesh-node/trx.h"

#include <memory>
#include <string_view>

namespace kavri {

struct NodeTextFree {
    void operator()(char* text) const { TRXFree(text); }
};
// A text the node returned, released with TRXFree once, whatever the decoding does.
using NodeText = std::unique_ptr<char, NodeTextFree>;

inline std::string_view view(const NodeText& text) { return text ? std::string_view(text.get()) : std::string_view(); }

}  // namespace kavri
