#include <sys/stat.h>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <pthread.h>
#endif

#include <cerrno>
#include <cstring>

#include "cliupdate/internal.h"

namespace velk::cliupdate::detail {

base::Result<void> makeDirs(const std::string& dir) {
  // Each missing element in turn, parents first, as mkdir -p does.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string prefix = dir.substr(0, at);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::fail("mkdir {}: {}", prefix, std::strerror(errno));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return base::fail("mkdir {}: not a directory", dir);
  return base::ok();
}

void lowerThreadPriority() {
#if defined(__linux__)
  // On Linux the nice value belongs to the thread named by its id.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
#elif defined(__APPLE__)
  (void)::pthread_set_qos_class_self_np(QOS_CLASS_BACKGROUND, 0);
#endif
}

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

}  // namespace velk::cliupdate::detail
