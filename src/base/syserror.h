#pragma once

#include <cerrno>
#include <string>
#include <system_error>

#include "base/error.h"

namespace velk::base {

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
  Error e{ec.message()};
  while (!e.message.empty() &&
         (e.message.back() == '.' || e.message.back() == '\n' || e.message.back() == '\r' || e.message.back() == ' '))
    e.message.pop_back();
  if (!e.message.empty() && e.message[0] >= 'A' && e.message[0] <= 'Z') e.message[0] = char(e.message[0] - 'A' + 'a');
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) e.kind = ErrorKind::not_found;
  return e;
}

}  // namespace velk::base
