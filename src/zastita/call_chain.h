// Call chains for failure reports (internal to the crash guard).
#pragma once

#include <string>
#include <vector>

namespace zemrix::zastita {

using CallChain = std::vector<void*>;

// The calling thread's chain, most recent call first, without the `skip` innermost frames.
CallChain current_call_chain(int skip);

// Records the calling thread's chain as that of the exception being thrown.
void record_throw_call_chain();

// The chain recorded when the calling thread last threw an exception.
CallChain last_throw_call_chain();

// "Lanac poziva (posljednji poziv na kraju):" and one line per frame, oldest first;
// empty text for an empty chain.
std::string call_chain_text(const CallChain& chain);

}  // namespace zemrix::zastita
