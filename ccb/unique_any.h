// The resource owners moved down to the host base (host/unique_any.h), so that every layer of the
// module, the host base included, holds its platform resources the same way. This path still names them.
#pragma once

#include "host/unique_any.h"
