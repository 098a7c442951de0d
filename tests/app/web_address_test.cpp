/*
 * Runs WebAddress::parse over a table of texts and checks whether each is accepted and, if so,
 * which scheme and host it yields.
 */
#include "KavriMac/app/web_address.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(WebAddressTest, ReadsSchemeAndHost) {
    struct Case {
        const char* text;
        bool valid;
        const char* scheme;
        const char* host;  // null: none
    };
    // A host is read only after two slashes, so a mail address is valid without one, and so is an
    // empty host. User information ends at the last @ sign, brackets are stripped from the host,
    // and an empty port is allowed. Spaces, bytes outside ASCII, broken percent escapes and a
    // scheme starting with a digit make the whole text invalid.
    const std::vector<Case> cases = {
        {"https://example.test/path?q=1#f", true, "https", "example.test"},
        {"https://user:pw@example.test:8443/", true, "https", "example.test"},
        {"https://a@b@example.test/", true, "https", "example.test"},
        {"https://[::1]:443/", true, "https", "::1"},
        {"https://example.test", true, "https", "example.test"},
        {"https://example.test:/", true, "https", "example.test"},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility", true,
         "x-apple.systempreferences", nullptr},
        {"mailto:ana@example.test", true, "mailto", nullptr},
        {"https:///path", true, "https", nullptr},
        {"https://example.test/%41%zz", false, "", nullptr},
        {"https://example.test/%4", false, "", nullptr},
        {"https://example.test/a b", false, "", nullptr},
        {"https://example.test/\xC3\xA9", false, "", nullptr},
        {"https://exa mple.test/", false, "", nullptr},
        {"https://example.test:8x/", false, "", nullptr},
        {"https://[::1/", false, "", nullptr},
        {"https://[::1]x/", false, "", nullptr},
        {"https://ex[ample.test/", false, "", nullptr},
        {"1https://example.test/", false, "", nullptr},
        {"://example.test/", false, "", nullptr},
        {"example.test", false, "", nullptr},
        {"", false, "", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        auto address = WebAddress::parse(row.text);
        ASSERT_EQ(address.has_value(), row.valid);
        // Refused rows end here, so their scheme and host columns are never compared.
        if (!address) continue;
        EXPECT_EQ(address->scheme, row.scheme);
        if (row.host) {
            EXPECT_EQ(address->host, row.host);
        } else {
            // No host means an empty optional, which is different from an empty string.
            EXPECT_FALSE(address->host);
        }
    }
}

}  // namespace
}  // namespace kavri
