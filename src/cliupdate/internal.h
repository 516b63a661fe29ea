#pragma once

// The operating-system layer of the self-update: files, the running program's
// path, local time and the streaming digest. One implementation per system.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::cliupdate::detail {

// A newly created file open for writing.
struct TempFile {
  std::string path;
  int fd = -1;
};

// Creates prefix + random part in dir, exclusively, readable and writable by
// the owner only.
base::Result<TempFile> createTemp(const std::string& dir, std::string_view prefix);
base::Result<void> writeAll(TempFile& f, std::string_view data);
base::Result<void> makeExecutable(TempFile& f);
base::Result<void> closeFile(TempFile& f);
void removeFile(const std::string& path);

// Replaces `to` when it exists. On Windows a running program's file can be
// renamed but not deleted, which is what the update relies on.
base::Result<void> renameFile(const std::string& from, const std::string& to);

// While armed, an interrupt, terminate or hang-up signal (a console control
// event on Windows) removes the file at path before the process ends the way
// it would have. One file at a time; disarm once it is renamed or removed.
void removeOnSignal(const std::string& path);
void disarmRemoveOnSignal();

// Runs program with the single argument --version, standard input and error
// on the null device, and returns its standard output (at most maxOut
// bytes). A program that cannot be started, exits non-zero, is ended by a
// signal or does not finish within the timeout is an error.
base::Result<std::string> runVersion(const std::string& program, std::chrono::milliseconds timeout, std::size_t maxOut);

// "20s", or "500ms" for less than whole seconds.
std::string durationText(std::chrono::milliseconds d);

// The running program's own file, as the system reports it.
base::Result<std::string> executablePath();

// Creates the directory and its missing parents with mode 0755.
base::Result<void> makeDirs(const std::string& dir);

// Gives the calling thread the lowest scheduling priority, so a background
// task never takes the processor from the command it runs beside.
void lowerThreadPriority();

// The broken-down local time of t.
std::tm localTime(std::time_t t);

}  // namespace velk::cliupdate::detail
