#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace velk::base {

// Callers that must tell failures apart switch on the kind; everything else
// only reads the message.
enum class ErrorKind {
  generic,
  exit_status,   // a child process ended with a non-zero status (code holds it)
  not_found,     // a file or program does not exist
  http_status,   // an HTTP answer outside 2xx (code holds the status)
  not_logged_in,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::generic;
  int code = 0;

  const std::string& what() const { return message; }
};

template <typename T>
using Result = std::expected<T, Error>;

// The success value of a Result<void>.
inline Result<void> ok() { return {}; }

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error{fmt::format(f, std::forward<Args>(args)...)});
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Adds context in front of a cause and keeps its kind and code, so a caller
// several layers up can still recognise a child's exit status.
template <typename... Args>
Error wrap(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  Error e = cause;
  e.message = fmt::format(f, std::forward<Args>(args)...) + ": " + cause.message;
  return e;
}

}  // namespace velk::base
