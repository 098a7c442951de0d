#pragma once

#include <string_view>

namespace kavri {

// The fixed texts the pairing mixes into its transcript, derivations and MACs. Both roles use
// these same bytes; changing one breaks pairing with every peer that has the old ones.
struct PairLabels {
    static constexpr std::string_view transcript = "KAVRI-PAIR-1";
    static constexpr std::string_view code = "pin";
    static constexpr std::string_view key = "key";
    static constexpr std::string_view confirm = "confirm";
    static constexpr std::string_view host = "host";
    static constexpr std::string_view client = "client";

    static_assert(transcript.size() == 12 && code.size() == 3 && key.size() == 3 && confirm.size() == 7 &&
                  host.size() == 4 && client.size() == 6);
};

}  // namespace kavri
