#pragma once

#include "base/error.h"

namespace velk::base {

// The system's reason for errno err, lower-case as every message here is
// ("permission denied"); a missing file or folder is of kind not_found.
Error errnoError(int err);

}  // namespace velk::base
