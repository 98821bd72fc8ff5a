// Channel: the FIR equaliser a deck may be given besides its three-band equaliser.
#include "AudioUtils/Channel.h"
#include "AudioUtils/FIRFilterEQ.h"

void Channel::setFIRFilterEQ(std::shared_ptr<::FIRFilterEQ> eq) {
    if (eq.get() == firFilterEQ_.load(std::memory_order_acquire)) return;
    // The render thread may be inside the previous one's process() right now: it stays alive,
    // owned by the deck, until the deck goes.
    if (eq) firFilterEQs_.push_back(eq);
    firFilterEQ_.store(eq.get(), std::memory_order_release);
}

bool Channel::filterEQBypass() const {
    ::FIRFilterEQ* eq = firFilterEQ_.load(std::memory_order_acquire);
    return eq && eq->bypass();
}

void Channel::setFilterEQBypass(bool bypass) {
    if (::FIRFilterEQ* eq = firFilterEQ_.load(std::memory_order_acquire)) eq->setBypass(bypass);
}
