/*
 * Gives AXElement its shared handle and AXRead its typed access. The AXRead accessors return null
 * for a failed read or a value of another type; otherwise they point into the read itself and are
 * valid only as long as its value.
 */
#include "platform/accessibility/accessibility.hpp"

namespace kavri {

AXElement::AXElement(std::shared_ptr<const void> identity, std::int32_t pid)
    : handle_(std::make_shared<Handle>(Handle{std::move(identity), pid, 0})) {}

std::int32_t AXElement::pid() const { return handle_ ? handle_->pid : 0; }

const std::shared_ptr<const void>& AXElement::identity() const {
    static const std::shared_ptr<const void> none;
    return handle_ ? handle_->identity : none;
}

float AXElement::messagingTimeout() const { return handle_ ? handle_->timeout : 0; }

// Const because it changes the shared handle and not the reference, so copies see the new time-out
// too.
void AXElement::setMessagingTimeout(float seconds) const {
    if (handle_) handle_->timeout = seconds;
}

bool AXElement::operator==(const AXElement& other) const {
    // Two empty references are equal; an empty one never equals a filled one.
    if (!handle_ || !other.handle_) return handle_ == other.handle_;
    return handle_->identity == other.handle_->identity;
}

const AXElement* AXRead::element() const {
    if (!ok()) return nullptr;
    const auto* element = std::get_if<AXElement>(&*value);
    // An empty reference counts as no element.
    return element && *element ? element : nullptr;
}

const std::vector<AXElement>* AXRead::elements() const { return ok() ? std::get_if<std::vector<AXElement>>(&*value) : nullptr; }

const std::string* AXRead::string() const { return ok() ? std::get_if<std::string>(&*value) : nullptr; }

const AXRange* AXRead::range() const { return ok() ? std::get_if<AXRange>(&*value) : nullptr; }

}  // namespace kavri
