#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <string>

#include "executil/process_tree.h"

namespace velk::executil {

std::vector<ProcessEntry> readProcessTable() {
  std::vector<ProcessEntry> table;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return table;
  while (dirent* e = ::readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string path = std::string("/proc/") + e->d_name + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone in the meantime
    std::array<char, 1024> buf;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    if (n <= 0) continue;
    if (auto entry = parseProcStat(std::string_view(buf.data(), static_cast<size_t>(n)))) table.push_back(*entry);
  }
  ::closedir(d);
  return table;
}

}  // namespace velk::executil
