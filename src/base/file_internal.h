#pragma once

// The system calls under base/file, one implementation per system. Failures
// carry the system's reason only; base/file adds the operation and the path.

#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::base::detail {

// A new file open for writing with exactly the permission bits mode, or the
// errno of the failure (EEXIST when something is at path already).
struct Opened {
  int fd = -1;
  int err = 0;
};
Opened openNew(const std::string& path, int mode);
Result<void> writeAll(int fd, std::string_view data);
Result<void> setMode(int fd, int mode);
Result<void> syncFile(int fd);
Result<void> closeFile(int fd);
Result<void> renameOver(const std::string& from, const std::string& to);

}  // namespace velk::base::detail
