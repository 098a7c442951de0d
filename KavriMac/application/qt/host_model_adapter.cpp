/*
 * Mirrors the port's state for QML, signalling only when a fresh reading differs from the stored
 * one.
 */
#include "KavriMac/application/qt/host_model_adapter.hpp"

namespace kavri {

HostModelAdapter::HostModelAdapter(HostModelPort& port, QObject* parent)
    : QObject(parent), port_(port), state_(port.state()) {
    port_.setOnChange([this] { reload(); });
}

// The port outlives the adapter, so the callback that captured `this` has to be dropped here.
HostModelAdapter::~HostModelAdapter() { port_.setOnChange({}); }

void HostModelAdapter::reload() {
    auto state = port_.state();
    if (state == state_) return;
    state_ = std::move(state);
    emit changed();
}

}  // namespace kavri
