/*
 * Runs one io_context on several threads; the work guard keeps run() from returning while idle,
 * until the destructor stops the context and joins them.
 */
#include "core/io_pool.hpp"

#include <algorithm>

namespace kavri {

IoPool::IoPool(unsigned threads) : guard_(boost::asio::make_work_guard(context_)) {
    for (unsigned index = 0; index < std::max(threads, 1U); ++index) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

IoPool::~IoPool() {
    guard_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
}

IoPool& IoPool::shared() {
    // hardware_concurrency() may return 0 when unknown; the clamp makes that 1.
    static IoPool pool(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
    return pool;
}

}  // namespace kavri
