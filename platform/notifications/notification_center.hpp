#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kavri {

// The process's default notification centre: named notifications carrying a text object,
// delivered synchronously on the posting thread to every observer of that name.
class NotificationCenter {
public:
    using Handler = std::function<void(const std::string& object)>;

    // Keeps the observation alive; dropping it removes the observer.
    class Token {
    public:
        virtual ~Token() = default;
    };

    static NotificationCenter& defaultCenter();

    [[nodiscard]] std::unique_ptr<Token> addObserver(const std::string& name, Handler handler);
    void post(const std::string& name, const std::string& object = "");

private:
    class Observation;
    struct Entry {
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    void remove(std::uint64_t id);

    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Entry> entries_;
};

// Posted by the application object just before the process ends normally.
inline constexpr const char* applicationWillTerminateNotification = "ApplicationWillTerminate";

}  // namespace kavri
