// What the port guard asks the kernel about a process (see
// process_state_linux.cpp for why this is a file of its own).
#include <sys/sysctl.h>
#include <sys/types.h>

#include "ports/ports_internal.h"

namespace velk::ports {

bool processIsZombie(long pid) {
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc info {};
  size_t size = sizeof info;
  if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return false;
  return info.kp_proc.p_stat == SZOMB;
}

}  // namespace velk::ports
