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
  exit_status,  // a child process ended with a non-zero status (code holds it)
  not_found,    // a file or program does not exist
  http_status,  // an HTTP answer outside 2xx (code holds the status)
  not_logged_in,
  refusal,      // the command stops: message is its error line, code the exit status
  silent_exit,  // the command stops with code as exit status; a child has already said why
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

// A refusal travels up unchanged to the command framework, which prints its
// line and hands the status to main. Nothing below main ends the process, so
// every guard on the way up still cleans up.
template <typename... Args>
std::unexpected<Error> refuse(int status, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error{fmt::format(f, std::forward<Args>(args)...), ErrorKind::refusal, status});
}

// A failure as a refusal with its message as the line; one that already
// ends the command keeps its own line and status.
inline std::unexpected<Error> refuse(int status, const Error& e) {
  if (e.kind == ErrorKind::refusal || e.kind == ErrorKind::silent_exit) return std::unexpected(e);
  return std::unexpected(Error{e.message, ErrorKind::refusal, status});
}

inline std::unexpected<Error> exitSilently(int status) {
  return std::unexpected(Error{"", ErrorKind::silent_exit, status});
}

inline bool endsCommand(const Error& e) { return e.kind == ErrorKind::refusal || e.kind == ErrorKind::silent_exit; }

// Adds context in front of a cause and keeps its kind and code, so a caller
// several layers up can still recognise a child's exit status.
template <typename... Args>
Error wrap(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  // A refusal's line is final: it is printed as it was written.
  if (endsCommand(cause)) return cause;
  Error e = cause;
  e.message = fmt::format(f, std::forward<Args>(args)...) + ": " + cause.message;
  return e;
}

}  // namespace velk::base
