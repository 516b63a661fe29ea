#pragma once

#include <string>

#include "base/error.h"

namespace velk::base {

// Whole content of a file. A missing file gives ErrorKind::not_found; the
// message is the system's reason, without the path, for the caller to wrap.
Result<std::string> readFile(const std::string& path);

// Replaces the file through a temporary file beside it, so a reader never
// sees half of it. The mode applies to a newly created file (POSIX only).
Result<void> writeFileAtomic(const std::string& path, std::string_view content, int mode = 0644);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);

}  // namespace velk::base
