#include "platform/network/service_registry.hpp"
#include "tests/fuzz/temporary_folder.hpp"

using namespace kavri;

// A service record file in the shared registry folder, which any local process can write.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto folder = fuzz::temporaryFolder("service-registry");
    static const auto registry = ServiceRegistry::inFolder(folder);
    std::filesystem::create_directories(folder / "_kavri._tcp");
    fuzz::writeFile(folder / "_kavri._tcp" / "record.json", {data, size});
    for (const auto& record : registry->lookup("_kavri._tcp")) {
        KAVRI_FUZZ_CHECK(record.type == "_kavri._tcp");
        KAVRI_FUZZ_CHECK(record.endpoint.port != 0);
    }
    return 0;
}
