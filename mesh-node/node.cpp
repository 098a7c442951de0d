#include "mesh-node/node.hpp"

#include <boost/asio/post.hpp>

namespace kavri::mesh {

void LaunchGate::request(MeshClock::time_point now) {
    std::lock_guard lock(mutex_);
    if (last_ && now - *last_ < spacing) return;
    last_ = now;
    pending_ += 1;
}

std::int64_t LaunchGate::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, 0);
}

Node::Node(std::string stateFolder, std::string hostName, std::string role, std::string name, std::string pairing)
    : role(std::move(role)), name(std::move(name)), pairing(std::move(pairing)), guard_(io.get_executor()) {
    // The sinks reach only the log, which the node outlives.
    auto sink = [this](const std::string& line) { log.append(line); };
    server = makeMeshNode(MeshNode::Options{std::move(stateFolder), std::move(hostName), sink, sink, {}});
}

Node::~Node() {
    guard_.reset();
    io.stop();
    if (runner_.joinable()) {
        if (runner_.get_id() == std::this_thread::get_id())
            runner_.detach();
        else
            runner_.join();
    }
}

void Node::startRunner() {
    // The node joins this thread in close() or its destructor, so the io_context outlives it.
    runner_ = std::thread([this] { io.run(); });
}

void Node::startTask() {
    std::thread([self = shared_from_this()] {
        auto error = self->server->start();
        if (!error.empty()) {
            self->report(error);
            return;
        }
        // A weak hold: a serve that comes after close finds nothing left to do.
        asio::post(self->io, [weak = std::weak_ptr<Node>(self)] {
            auto node = weak.lock();
            if (!node || node->ctx.cancelled()) return;
            if (node->role == "host")
                serveHost(node);
            else if (node->role == "standby")
                serveStandby(node);
        });
    }).detach();
}

void Node::close() {
    ctx.cancel();
    {
        std::lock_guard lock(mu);
        if (proxies)
            for (auto& [id, listener] : *proxies) closeSoon(listener);
        for (auto& [channel, tag] : connections) closeSoon(channel);
    }
    // The mesh node may be closed only once its start has finished.
    server->start();
    server->close();
    asio::post(io, [this] { closeAll(); });
    {
        // What a task posts from here on could sit in the queue after the io thread ended.
        std::lock_guard lock(postMu_);
        posting_ = false;
    }
    guard_.reset();
    if (runner_.joinable() && runner_.get_id() != std::this_thread::get_id()) runner_.join();
}

void Node::closeAll() {
    closing_ = true;
    auto closers = std::move(closers_);
    closers_.clear();
    for (auto& [id, closer] : closers) closer();
}

std::uint64_t Node::onClose(std::function<void()> closer) {
    if (closing_) {
        closer();
        return 0;
    }
    auto id = nextCloser_++;
    closers_.emplace(id, std::move(closer));
    return id;
}

void Node::forget(std::uint64_t id) { closers_.erase(id); }

void Node::postFromTask(std::function<void()> task) {
    // Posted under the lock while the work guard still holds the io thread, so it runs. A task
    // refused here ends with the parameter, after the lock.
    std::lock_guard lock(postMu_);
    if (posting_) asio::post(io, std::move(task));
}

MeshStatus Node::status() {
    auto error = server->start();
    if (!error.empty()) throw MeshError(error);
    if (ctx.cancelled()) throw MeshError("context canceled");
    return server->localClient().status(deadline(statusLimit));
}

void Node::report(const std::string& error) {
    if (error.empty()) return;
    std::lock_guard lock(mu);
    err = error;
}

std::string Node::statusError(const MeshStatus& status) {
    std::lock_guard lock(mu);
    if (status.backendState == "Running" || !status.authURL.empty()) authErr.clear();
    return authErr.empty() ? err : authErr;
}

bool Node::track(const std::string& tag, const std::shared_ptr<Channel>& a, const std::shared_ptr<Channel>& b) {
    // close() cancels before it takes `mu` to sweep, so a session is either swept or refused here.
    std::lock_guard lock(mu);
    if (ctx.cancelled()) return false;
    connections[a] = tag;
    connections[b] = tag;
    return true;
}

void Node::untrack(const std::shared_ptr<Channel>& a, const std::shared_ptr<Channel>& b) {
    std::lock_guard lock(mu);
    connections.erase(a);
    connections.erase(b);
}

void Node::closeSoon(const std::shared_ptr<Channel>& channel) {
    asio::post(io, [channel] {
        boost::system::error_code ignored;
        channel->socket.shutdown(tcp::socket::shutdown_both, ignored);
        channel->socket.close(ignored);
    });
}

void Node::closeSoon(const std::shared_ptr<tcp::acceptor>& acceptor) {
    asio::post(io, [acceptor] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    });
}

}  // namespace kavri::mesh
