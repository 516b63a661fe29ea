/*
 * Answers the managed sops interface with failures, touching neither disk nor network; only
 * installPlanDescription has no error to return and yields empty text.
 */
#include "bootstrap/sops.h"

namespace velk::bootstrap {
namespace {
base::Result<void> na() { return base::fail("the managed sops tool is not available yet in this build"); }
}  // namespace

// na() returns a Result<void>, so its error is taken out and wrapped again to fit a result that
// would hold a string.
base::Result<std::string> ManagedDir() { return base::fail(na().error()); }
base::Result<std::string> EnsureManagedDir() { return base::fail(na().error()); }
base::Result<std::string> ManagedSopsPath() { return base::fail(na().error()); }
base::Result<std::string> ResolveSopsPath() { return base::fail("sops not found"); }
base::Result<void> EnsureSops(bool) { return na(); }
base::Result<void> InstallSopsIfMissing() { return na(); }
base::Result<void> finishSopsInstall() { return na(); }
std::string installPlanDescription() { return {}; }
base::Result<void> InstallSops() { return na(); }
base::Result<void> downloadFile(const std::string&, const std::string&) { return na(); }

}  // namespace velk::bootstrap
