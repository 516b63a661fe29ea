// A process that holds a listening TCP socket on the loopback interface, for
// the port guard tests. It prints "<port> <pid>[ <pid of forked holder>]" and
// then waits until its standard input ends, so it never outlives the test
// that started it.
//
//   velk_listen_probe [--v6] [--fork] [--ignore-term] [--respawn-on-term]
//
// --fork             a second process shares the socket (two holders)
// --ignore-term      SIGTERM is ignored, only SIGKILL ends it
// --respawn-on-term  on SIGTERM a new process takes the socket over and this
//                    one exits, like a supervisor restarting a server
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void onTermRespawn(int) {
  pid_t child = ::fork();
  if (child == 0) return;  // the new holder carries on waiting
  ::_exit(0);
}

int listenLoopback(bool v6) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 8) != 0) return -1;
  return fd;
}

int boundPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  bool v6 = false, forkHolder = false, ignoreTerm = false, respawn = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--v6")
      v6 = true;
    else if (a == "--fork")
      forkHolder = true;
    else if (a == "--ignore-term")
      ignoreTerm = true;
    else if (a == "--respawn-on-term")
      respawn = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  int fd = listenLoopback(v6);
  if (fd < 0) {
    std::fprintf(stderr, "listen: %s\n", std::strerror(errno));
    return 1;
  }
  if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
  if (respawn) ::signal(SIGTERM, onTermRespawn);

  std::string line = std::to_string(boundPort(fd)) + " " + std::to_string(::getpid());
  if (forkHolder) {
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child > 0)
      line += " " + std::to_string(child);
    else
      line.clear();
  }
  if (!line.empty()) {
    line += "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
  }

  char buf[64];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) return 0;
  }
}
