/*
 * Stores an item in a folder keychain, overwrites its file with the input, and checks that a
 * lookup either succeeds or reports a decode error. An update that succeeds must then make the
 * secret readable again.
 */
#include "platform/keychain/folder_keychain.hpp"
#include "tests/fuzz/temporary_folder.hpp"

#include <vector>

using namespace kavri;

namespace {

constexpr std::string_view service = "s";
constexpr std::string_view account = "a";

// The item's file: the one the keychain wrote that is not its lock.
std::filesystem::path itemFile(const std::filesystem::path& folder) {
    // The keychain picks the file's name, so it is found by elimination.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find("lock") == std::string::npos) return entry.path();
    }
    fuzz::fail("the keychain wrote no item file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = fuzz::temporaryFolder("key-store") / "items";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    FolderKeychain keychain(folder);
    const std::vector<std::uint8_t> secret{1, 2, 3};
    // The add has to come first: it creates the file that the input then replaces.
    KAVRI_FUZZ_CHECK(keychain.add(service, account, secret, KeychainAccessibility::afterFirstUnlock) ==
                     KeychainStatus::success);
    // Someone else wrote the item's file.
    fuzz::writeFile(itemFile(folder), {data, size});
    auto found = keychain.find(service, account);
    KAVRI_FUZZ_CHECK(found.status == KeychainStatus::success || found.status == KeychainStatus::decodeError);
    // Data comes with success and with no other status, so callers can't mistake damaged bytes for
    // a secret.
    KAVRI_FUZZ_CHECK(found.data.has_value() == (found.status == KeychainStatus::success));
    // Whatever was there, an update replaces it with something readable.
    if (keychain.update(service, account, secret, KeychainAccessibility::afterFirstUnlock) == KeychainStatus::success) {
        auto after = keychain.find(service, account);
        KAVRI_FUZZ_CHECK(after.status == KeychainStatus::success && after.data == secret);
    }
    return 0;
}
