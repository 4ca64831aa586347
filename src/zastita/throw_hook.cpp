// Deliberately includes no C++ runtime header: it replaces the runtime's __cxa_throw.
#include <dlfcn.h>

namespace std {
class type_info;
}

namespace zemrix::zastita {
void record_throw_call_chain();
}

// Every throw passes through here first, so that a report can show where a failure arose
// rather than where it was caught. The real function is the C++ runtime's.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Real = void (*)(void*, std::type_info*, void (*)(void*));
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_throw"));
  zemrix::zastita::record_throw_call_chain();
  real(object, type, destroy);
  __builtin_unreachable();
}
