#pragma once

#include <string_view>

namespace kavri {

// The fixed labels that the direct route mixes into its codes and keys. Host and device both
// read them from here; changing one breaks every enrolled device.
struct DirectLabels {
    static constexpr std::string_view proof = "kavri direct proof1";        // 19 bytes
    static constexpr std::string_view transcript = "kavri enroll 1";        // 14 bytes
    static constexpr std::string_view deviceKey = "key";                    // 3 bytes
    static constexpr std::string_view confirmationKey = "confirm";          // 7 bytes
    static constexpr std::string_view confirmationRole = "host";            // 4 bytes

    static_assert(proof.size() == 19 && transcript.size() == 14 && deviceKey.size() == 3 &&
                  confirmationKey.size() == 7 && confirmationRole.size() == 4);
};

}  // namespace kavri
