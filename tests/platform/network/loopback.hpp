#pragma once

#include "core/manual_queue.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace kavri::testing {

// Real sockets on an io_context that the test thread runs, delivering onto a ManualQueue: the
// network does real work while time stays virtual and everything runs on one thread.
struct Loopback {
    boost::asio::io_context io;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();

    // Runs socket work and due queue work until `done` holds. The wall-clock bound only keeps
    // a broken test from hanging; nothing is measured with it.
    bool runUntil(const std::function<bool()>& done) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            io.restart();
            io.run_one_for(std::chrono::milliseconds(5));
            io.poll();
            queue->run();
        }
        return true;
    }

    // Lets pending socket and queue work settle without waiting for anything in particular.
    void settle(int rounds = 20) {
        for (int round = 0; round < rounds; ++round) {
            io.restart();
            io.poll();
            queue->run();
        }
    }
};

}  // namespace kavri::testing
