#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/syserror.h"
#include "ports/ports_internal.h"

namespace velk::ports {
namespace {

constexpr unsigned kTcpListen = 10;  // TCP_LISTEN of the kernel's state numbering

bool wanted(const std::vector<unsigned long long>& inodes, unsigned long long inode) {
  for (auto i : inodes)
    if (i == inode) return true;
  return false;
}

// Walks the fd links of every process this user may look into; the others'
// fd folders cannot be opened and are skipped.
void collectOwners(const std::vector<unsigned long long>& inodes, std::vector<SocketOwner>& owners) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* e = ::readdir(proc)) {
    auto pid = parsePID(e->d_name);
    if (!pid) continue;
    std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    int dfd = ::dirfd(fds);
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char target[64];
      ssize_t n = ::readlinkat(dfd, f->d_name, target, sizeof target);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) continue;
      auto inode = parseSocketLinkInode(std::string_view(target, static_cast<size_t>(n)));
      if (inode && wanted(inodes, *inode)) owners.push_back({*pid, *inode});
    }
    ::closedir(fds);
  }
  ::closedir(proc);
}

}  // namespace

std::optional<std::vector<unsigned long long>> sockDiagListeningInodes(int port) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned long long> inodes;
  bool ok = true;
  for (int family : {AF_INET, AF_INET6}) {
    struct {
      nlmsghdr header;
      inet_diag_req_v2 body;
    } req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.body.sdiag_family = static_cast<__u8>(family);
    req.body.sdiag_protocol = IPPROTO_TCP;
    req.body.idiag_states = 1U << kTcpListen;
    if (::send(fd, &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) {
      ok = false;
      break;
    }
    // The listening table is small; the answer is filtered here rather than
    // by a kernel filter program.
    alignas(nlmsghdr) char buf[32768];
    bool done = false;
    while (ok && !done) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      int left = static_cast<int>(n);
// The kernel's NLMSG_OK compares the signed length with an unsigned field
// whatever type the length has.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
#pragma GCC diagnostic pop
        if (h->nlmsg_type == NLMSG_DONE) {
          done = true;
          break;
        }
        if (h->nlmsg_type == NLMSG_ERROR) {
          ok = false;
          break;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (m->idiag_state == kTcpListen && ntohs(m->id.idiag_sport) == port) inodes.push_back(m->idiag_inode);
      }
    }
    if (!ok) break;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return inodes;
}

base::Result<std::vector<unsigned long long>> procNetListeningInodes(int port) {
  std::vector<unsigned long long> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    int err = 0;
    auto text = readProcFile(table, err);
    if (!text) {
      // A kernel without IPv6 has no tcp6 table; without the IPv4 table
      // nothing can be said about the port.
      if (err == ENOENT && std::strcmp(table, "/proc/net/tcp6") == 0) continue;
      return base::fail(base::wrap(base::errnoError(err), "read {}", table));
    }
    auto found = parseProcNetListeningInodes(*text, port);
    inodes.insert(inodes.end(), found.begin(), found.end());
  }
  return inodes;
}

// The socket tables come from the kernel's socket diagnostics, which walk
// only the listening sockets; /proc/net/tcp walks the whole connection hash
// table (milliseconds on a large machine) and is the fallback where the
// diagnostics are not available.
base::Result<std::vector<std::string>> lookupListeningPIDs(int port) {
  std::vector<unsigned long long> inodes;
  if (auto fast = sockDiagListeningInodes(port)) {
    inodes = std::move(*fast);
  } else {
    auto slow = procNetListeningInodes(port);
    if (!slow) return base::fail(slow.error());
    inodes = std::move(*slow);
  }
  if (inodes.empty()) return std::vector<std::string>{};
  std::vector<SocketOwner> owners;
  collectOwners(inodes, owners);
  return listeningOwnerIDs(inodes, owners);
}

std::optional<std::string> processCommandLine(long pid) {
  std::string base = "/proc/" + std::to_string(pid);
  int err = 0;
  auto raw = readProcFile((base + "/cmdline").c_str(), err);
  if (!raw) return std::nullopt;
  std::string line = commandLineFromProc(*raw);
  if (!line.empty()) return line;
  // Kernel threads and exited processes have no command line; their name
  // is shown the way ps does.
  auto comm = readProcFile((base + "/comm").c_str(), err);
  if (!comm) return std::nullopt;
  while (!comm->empty() && comm->back() == '\n') comm->pop_back();
  return "[" + *comm + "]";
}

}  // namespace velk::ports
