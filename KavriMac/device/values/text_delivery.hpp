#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavri {

struct TextDelivery {
    static constexpr long defaultLimit = 4096;

    // Pieces of at most `limit` UTF-8 bytes that never cut a character; joined in order they give
    // the text back. Empty when the limit is not positive or one character alone exceeds it.
    static std::vector<std::string> chunks(std::string_view text, long limit = defaultLimit);
};

}  // namespace kavri
