#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/strings.h"

namespace velk::base {

// A system's own text in the form of the messages here: no final stop, space
// or line end, and the first letter lower-cased.
inline std::string systemReason(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return lowerFirst(std::move(text));
}

// The system's reason for errno err, lower-case as every message here is
// ("permission denied"); a missing file or folder is of kind not_found.
Error errnoError(int err);

// The same for an error code of the standard library (std::filesystem and
// friends). POSIX codes go through errnoError, so both spell a reason alike;
// a Windows system message loses its capital and its final stop.
inline Error errorCodeError(const std::error_code& ec) {
#ifndef _WIN32
  if (ec.category() == std::system_category()) return errnoError(ec.value());
#endif
  if (ec.category() == std::generic_category()) return errnoError(ec.value());
  Error e{systemReason(ec.message())};
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) e.kind = ErrorKind::not_found;
  return e;
}

}  // namespace velk::base
