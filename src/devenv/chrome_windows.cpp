#include "base/file.h"
#include "base/path.h"
#include "devenv/node.h"
#include "executil/executil.h"
#include "platform/env.h"

namespace velk::devenv {

bool ChromeInstalled(const executil::Runner& runner) {
  // Machine-wide installs first, then the per-user one under LOCALAPPDATA.
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    std::string base = platform::GetEnvOr(var);
    // An unset variable would leave a path relative to wherever velk runs.
    if (base.empty()) continue;
    if (base::fileExists(base::joinPath({base, "Google\\Chrome\\Application\\chrome.exe"}))) return true;
  }
  return runner.LookPath("chrome").has_value();
}

}  // namespace velk::devenv
