#include "platform/random/random_source.hpp"

#include <mutex>
#include <random>

namespace kavri {
namespace {

// The kernel's random device, which is what arc4random draws on.
class DeviceRandomSource final : public RandomSource {
public:
    std::uint32_t next() override {
        std::lock_guard guard(lock_);
        return static_cast<std::uint32_t>(device_());
    }

private:
    std::mutex lock_;
    std::random_device device_;
};

}  // namespace

RandomSource& RandomSource::system() {
    static DeviceRandomSource source;
    return source;
}

}  // namespace kavri
