// Contract violations by sinks: non-S_OK returns, and attempts to free an array the platform lent.
// Arrays handed to a sink are registered as lent for the length of the call and kept locked, so a
// sink's SafeArrayDestroy fails harmlessly; on the POSIX stand-in its hook tells us of the attempt.
#pragma once

#include "mbnsim/mbnsim.h"
#include "platform/win.h"

namespace mbnsim {

void NoteSinkResult(mbnsim_sink_method method, HRESULT result);
void GetViolations(mbnsim_violations* out);
void ClearViolations();

// Installs the stand-in's locked-destroy hook (POSIX; nothing elsewhere).
void WatchArrayFrees(bool on);

// Registers `array` as lent to sinks of `method` while it lives; locks and unlocks the array.
class LentArray {
  public:
    LentArray(SAFEARRAY* array, mbnsim_sink_method method);
    ~LentArray();
    LentArray(const LentArray&) = delete;
    LentArray& operator=(const LentArray&) = delete;

  private:
    SAFEARRAY* array_;
};

} // namespace mbnsim
