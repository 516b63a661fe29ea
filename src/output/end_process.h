#pragma once

namespace velk::output {

// Ends the process with the status and runs nothing else: no exit handlers,
// no static destructors, no library clean-up. The background update check is
// a thread nobody waits for and may be inside the HTTP library at that
// moment; on Windows ExitProcess would run every DLL's detach code, which
// deadlocks on a lock such a thread held.
[[noreturn]] void endProcess(int status);

}  // namespace velk::output
