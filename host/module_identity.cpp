/*
 * Supplies the module's version as a static string that callers must not free.
 */
#include "host/module_identity.h"

namespace qavo {

const char* ModuleVersion() {
    return "0.1.0";
}

} // namespace qavo
