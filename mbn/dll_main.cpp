// The loadable module's library entry point. It does nothing of its own: all start-up work happens in
// ActionCreate, where failures can be reported; the loader lock held here allows none of it.
#include "platform/win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance, (void)reason, (void)reserved;
    return TRUE;
}
