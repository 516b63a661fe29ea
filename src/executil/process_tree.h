#pragma once

#include <optional>
#include <string_view>
#include <vector>

// The processes below one of ours, so that a signal or the end of a run
// reaches every process we started, children of children included, and
// never one we did not.
namespace velk::executil {

struct ProcessEntry {
  long pid = 0;
  long ppid = 0;
  long pgid = 0;
  long sid = 0;
  bool zombie = false;
};

// One line of /proc/<pid>/stat; nullopt when it is not of that form. The
// command name in parentheses may hold blanks and parentheses itself.
std::optional<ProcessEntry> parseProcStat(std::string_view line);

// Every process below root in the table, parents before their children.
std::vector<ProcessEntry> descendantsOf(long root, const std::vector<ProcessEntry>& table);

// The system's process table (empty where it cannot be read).
std::vector<ProcessEntry> readProcessTable();

// One process, and the processes below one, read as cheaply as the system
// allows (on Linux through each process's list of children rather than the
// whole table, which costs milliseconds on every run).
std::optional<ProcessEntry> readProcess(long pid);
std::vector<ProcessEntry> readChildren(long pid);
std::vector<ProcessEntry> readDescendants(long root);

// Whether a process whose first thread is a zombie still has other threads
// ending: its files, listening sockets among them, close only with the last
// of them. False where the system does not tell.
bool threadsStillEnding(long pid);

}  // namespace velk::executil
