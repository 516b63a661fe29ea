#pragma once

#include "base/error.h"
#include "config/run_local.h"
#include "runlocal/args.h"

namespace velk::runlocal {

// Settles the canonical target, the port slot, the port and (except for the
// Android emulator, which its runner prepares) the prepared device of an app
// run. A configuration without a mobile block changes nothing.
base::Result<void> resolveMobileContext(const config::RunLocal& cfg, RunLocalArgs& args, const output::Console& io);

}  // namespace velk::runlocal
