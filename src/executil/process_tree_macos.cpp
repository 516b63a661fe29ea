/*
 * Takes the whole process table from sysctl and answers the lookups by filtering it, so even a
 * question about a single process costs a read of the full table.
 */
#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>

#include "executil/process_tree.h"

namespace velk::executil {

std::vector<ProcessEntry> readProcessTable() {
  std::vector<ProcessEntry> table;
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  // A table that has outgrown the buffer makes the second call fail; it is then measured anew, up
  // to four times, after which the result is empty.
  for (int attempt = 0; attempt < 4; ++attempt) {
    size_t size = 0;
    if (::sysctl(mib, 3, nullptr, &size, nullptr, 0) != 0) return table;
    // Room for processes started between the two calls.
    std::vector<kinfo_proc> procs(size / sizeof(kinfo_proc) + 32);
    size = procs.size() * sizeof(kinfo_proc);
    if (::sysctl(mib, 3, procs.data(), &size, nullptr, 0) != 0) continue;
    // The second call sets size to the bytes it filled, so the spare entries are cut off before
    // they could pass for processes with id 0.
    procs.resize(size / sizeof(kinfo_proc));
    for (const auto& p : procs) {
      ProcessEntry e;
      e.pid = p.kp_proc.p_pid;
      e.ppid = p.kp_eproc.e_ppid;
      e.pgid = p.kp_eproc.e_pgid;
      e.sid = ::getsid(p.kp_proc.p_pid);
      e.zombie = p.kp_proc.p_stat == SZOMB;
      table.push_back(e);
    }
    return table;
  }
  return table;
}

std::optional<ProcessEntry> readProcess(long pid) {
  for (const auto& e : readProcessTable())
    if (e.pid == pid) return e;
  return std::nullopt;
}

std::vector<ProcessEntry> readChildren(long pid) {
  std::vector<ProcessEntry> out;
  for (const auto& e : readProcessTable())
    if (e.ppid == pid && e.pid != pid) out.push_back(e);
  return out;
}

std::vector<ProcessEntry> readDescendants(long root) { return descendantsOf(root, readProcessTable()); }

// The process table shows no thread of a zombie; its parent's wait is what
// tells there.
bool threadsStillEnding(long) { return false; }

}  // namespace velk::executil
