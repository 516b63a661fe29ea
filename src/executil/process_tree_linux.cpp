/*
 * Reads processes from /proc, through the lists of children their threads keep, or by a scan of
 * the numbered directories where no such list can be read. Descendants are gathered level by
 * level, with a fresh read for each process reached, so the result is a series of reads and not
 * one snapshot. A process may vanish between two reads; its stat file then gives empty text, which
 * parseProcStat refuses, and the process is left out.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include "base/strings.h"
#include "executil/process_tree.h"

namespace velk::executil {
namespace {

// A small file of /proc, read whole; empty when it cannot be read.
std::string readProcFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  std::array<char, 1024> buf;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Only the first character is looked at, which is enough to pass over "." and ".." and named
// entries such as self.
bool isNumber(const char* name) { return std::isdigit(static_cast<unsigned char>(name[0])) != 0; }

// The ids in each thread's list of children; nullopt where the kernel keeps
// no such list.
std::optional<std::vector<long>> childIds(long pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::vector<long>{};  // gone
  std::vector<long> ids;
  bool listed = false;
  // Each thread's file lists only that thread's own children, so the lists of all threads are
  // joined.
  while (dirent* e = ::readdir(d)) {
    if (!isNumber(e->d_name)) continue;
    std::string file = dir + "/" + e->d_name + "/children";
    if (::access(file.c_str(), R_OK) != 0) continue;
    listed = true;
    const std::string text = readProcFile(file);  // outlives the views into it
    for (auto word : base::fields(text)) {
      long id = 0;
      if (std::from_chars(word.data(), word.data() + word.size(), id).ec == std::errc{}) ids.push_back(id);
    }
  }
  ::closedir(d);
  // No readable list is told apart from an empty one: nullopt sends readChildren to the whole
  // table, while an empty vector means there are no children.
  if (!listed) return std::nullopt;
  return ids;
}

}  // namespace

std::vector<ProcessEntry> readProcessTable() {
  std::vector<ProcessEntry> table;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return table;
  while (dirent* e = ::readdir(d)) {
    if (!isNumber(e->d_name)) continue;
    if (auto entry = parseProcStat(readProcFile(std::string("/proc/") + e->d_name + "/stat"))) table.push_back(*entry);
  }
  ::closedir(d);
  return table;
}

std::optional<ProcessEntry> readProcess(long pid) {
  return parseProcStat(readProcFile("/proc/" + std::to_string(pid) + "/stat"));
}

std::vector<ProcessEntry> readChildren(long pid) {
  auto ids = childIds(pid);
  std::vector<ProcessEntry> out;
  if (!ids) {
    for (const auto& e : readProcessTable())
      if (e.ppid == pid && e.pid != pid) out.push_back(e);
    return out;
  }
  // The parent is checked again, since an id from the list may by now belong to another process.
  for (long id : *ids)
    if (auto e = readProcess(id); e && e->ppid == pid) out.push_back(*e);
  return out;
}

std::vector<ProcessEntry> readDescendants(long root) {
  std::vector<ProcessEntry> out;
  std::vector<long> frontier = {root};
  // A bound, so a process table that changes under us cannot keep us here.
  for (size_t next = 0; next < frontier.size() && out.size() < 100000; ++next) {
    for (const auto& e : readChildren(frontier[next])) {
      out.push_back(e);
      frontier.push_back(e.pid);
    }
  }
  return out;
}

bool threadsStillEnding(long pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::string leader = std::to_string(pid);
  bool others = false;
  // The first thread's directory bears the id of the process itself, so any other number is a
  // further thread.
  while (dirent* e = ::readdir(d))
    if (isNumber(e->d_name) && e->d_name != leader) others = true;
  ::closedir(d);
  return others;
}

}  // namespace velk::executil
