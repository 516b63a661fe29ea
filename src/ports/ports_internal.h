#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The port guard's pieces below the public interface: the platform hooks each
// OS file provides, and the parsing of what the system reports, kept portable
// so it is tested on every build.
namespace velk::ports {

// Id reported for a listening socket whose owning process cannot be seen
// (another user's process): the port is in use, but nobody can be named.
inline constexpr std::string_view kUnseenOwner = "unknown";

// Provided per OS. The port has already been range-checked.
base::Result<std::vector<std::string>> lookupListeningPIDs(int port);
// One byte of standard input; false at end of input or on a read error.
bool readStdinByte(char& c);

#ifndef _WIN32
// The command line of a process; nullopt when it cannot be read.
std::optional<std::string> processCommandLine(long pid);
// True when the process has exited but not been reaped yet: its sockets are
// already closed.
bool processIsZombie(long pid);
#endif

#ifdef __linux__
// A /proc file read whole (they report a size of 0); nullopt with err set
// when it cannot be opened or read.
std::optional<std::string> readProcFile(const char* path, int& err);
#endif

#if defined(__linux__) && !defined(VELK_AS_MACOS)
// The inodes of the sockets listening on the port, by the two means the
// Linux lookup has: the kernel's socket diagnostics (nullopt when they are
// not available) and the /proc/net tables.
std::optional<std::vector<unsigned long long>> sockDiagListeningInodes(int port);
base::Result<std::vector<unsigned long long>> procNetListeningInodes(int port);
#endif

// Inodes of the sockets in LISTEN state on the port, in table order, from the
// text of /proc/net/tcp or /proc/net/tcp6. Lines that do not parse are skipped.
std::vector<unsigned long long> parseProcNetListeningInodes(std::string_view text, int port);

// The inode of an fd link target "socket:[N]", or nullopt for anything else.
std::optional<unsigned long long> parseSocketLinkInode(std::string_view target);

struct SocketOwner {
  long pid = 0;
  unsigned long long inode = 0;
};

// Ids of the processes holding the inodes, ascending and without repeats,
// followed by kUnseenOwner when some inode has no visible holder.
std::vector<std::string> listeningOwnerIDs(const std::vector<unsigned long long>& inodes,
                                           const std::vector<SocketOwner>& owners);

// PIDs of lsof's -t output, one per line, ascending and without repeats.
std::vector<std::string> parsePIDLines(std::string_view text);

// A process id written as a plain positive decimal number; nullopt otherwise,
// so that no text can turn into a signal for a whole process group.
std::optional<long> parsePID(std::string_view s);

// /proc/<pid>/cmdline as one line: the NUL separators become blanks.
std::string commandLineFromProc(std::string_view raw);

// The state letter of /proc/<pid>/stat (the field after the command name,
// which may itself contain blanks and parentheses); 0 when absent.
char procStatState(std::string_view stat);

// The line describePID writes, without the line feed.
std::string describeLine(const std::string& pid, const std::optional<std::string>& commandLine);

}  // namespace velk::ports
