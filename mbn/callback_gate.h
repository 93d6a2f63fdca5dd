// The gate every platform callback into the module passes (one line at the top of each sink method).
//
// The platform promises little about its callbacks: Unadvise releases the sink but may return while a
// callback runs, a callback already dispatched may still arrive afterwards, and the platform's last
// Release of the sink may come later still, on a platform thread. So:
// - the first callback pins the module: code the platform may still enter must stay mapped after the
//   host unloads the library, and a reference dropped in the sink's own last Release could not safely
//   unload the code it runs in;
// - the gate counts the callbacks running, and ActionDestroy drains them, so that none is still on its
//   way to the host's functions when ActionDestroy returns. A later one finds them cleared.
#pragma once

namespace qavo {

class CallbackGate {
  public:
    CallbackGate() noexcept;
    ~CallbackGate();
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;
};

} // namespace qavo

// Returns once no callback is inside the gate. Never from inside a callback.
void DrainModuleCallbacks() noexcept;

// True once the module has been pinned (for tests; false where the build holds no loadable module).
bool ModuleIsPinned() noexcept;
