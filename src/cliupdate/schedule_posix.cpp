#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <pthread.h>
#endif

#include "cliupdate/internal.h"

namespace velk::cliupdate::detail {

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
