#pragma once

#include "core/queue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <string>

namespace kavri {

// The production Queue: a strand on an io_context, named by its label
// ("orbitlane.kavri.host" and the like).
class AsioQueue : public Queue {
public:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    // `context` must outlive the queue; IoPool::shared() does by default.
    explicit AsioQueue(std::string label);
    AsioQueue(std::string label, boost::asio::io_context& context);

    void post(Task task) override;
    TimerHandle after(double seconds, Task task) override;
    TimerHandle every(double seconds, Task task) override;
    double now() const override;
    bool isCurrent() const override;

    const std::string& label() const { return label_; }
    // Sockets bind their completions to this executor.
    Strand& strand() { return strand_; }

private:
    std::string label_;
    Strand strand_;
};

// A concurrent Queue on an io_context, as the platform's global queues are: posted work runs on
// any of the context's threads, side by side, so a long task never holds back the next one.
// Each timer keeps to a strand of its own.
class AsioGlobalQueue : public Queue {
public:
    // `context` must outlive the queue; IoPool::shared() does by default.
    AsioGlobalQueue();
    explicit AsioGlobalQueue(boost::asio::io_context& context);

    void post(Task task) override;
    TimerHandle after(double seconds, Task task) override;
    TimerHandle every(double seconds, Task task) override;
    double now() const override;
    bool isCurrent() const override;

private:
    Task marked(Task task) const;

    boost::asio::io_context& context_;
};

}  // namespace kavri
