/*
 * Captures raw return addresses with backtrace and turns them into text with dladdr. Each frame
 * shows its file's base name and, when a symbol is exported, the demangled name; otherwise it
 * shows the offset from the file's load address. record_throw_call_chain stores a chain in a
 * thread-local slot that last_throw_call_chain later copies out.
 */
#include "zastita/call_chain.h"

#include <cxxabi.h>
#include <cstring>
#include <cstdio>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zemrix::zastita {

namespace {
constexpr int kMaxFrames = 64;

// "  file: function" when the symbol is exported, else "  file+0xOFFSET" (for addr2line).
std::string frame_text(void* address) {
  Dl_info info{};
  char text[64];
  // An address outside any loaded object prints as the bare pointer.
  if (!dladdr(address, &info) || !info.dli_fname) {
    std::snprintf(text, sizeof text, "  %p", address);
    return text;
  }
  const char* file = info.dli_fname;
  if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
  if (info.dli_sname) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
    return std::string("  ") + file + ": " + (status == 0 && readable ? readable.get() : info.dli_sname);
  }
  // For example, an address 0x1a0 bytes past dli_fbase prints as "file+0x1a0".
  auto offset = static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase);
  std::snprintf(text, sizeof text, "+0x%tx", offset);
  return std::string("  ") + file + text;
}
}  // namespace

[[gnu::noinline]] CallChain current_call_chain(int skip) {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  // The +1 drops this function's own frame. When skip reaches past the captured frames, the chain
  // is empty.
  if (skip + 1 > count) return {};
  return CallChain(frames + skip + 1, frames + count);
}

thread_local CallChain last_throw;

CallChain last_throw_call_chain() { return last_throw; }

void record_throw_call_chain() {
  try {
    // Together with the +1, skip 2 drops current_call_chain, this function and the __cxa_throw
    // hook, so the chain starts at the throwing code. The catch keeps a failed copy from escaping
    // into the throw already in progress.
    last_throw = current_call_chain(2);
  } catch (...) {
  }
}

std::string call_chain_text(const CallChain& chain) {
  if (chain.empty()) return {};
  std::string text = "Lanac poziva (posljednji poziv na kraju):\n";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) text += frame_text(*it) + '\n';
  return text;
}

}  // namespace zemrix::zastita

