/*
 * Defines the all-zero GUID that null text parses to.
 */
#include "platform/win.h"

extern "C" {
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}
