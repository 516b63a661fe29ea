#pragma once

// The operating-system layer of the self-update: files, the running program's
// path, local time and the streaming digest. One implementation per system.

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
