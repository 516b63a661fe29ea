#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velk::output {

inline constexpr std::string_view kInfoPrefix = "\xE2\x84\xB9\xEF\xB8\x8F ";
inline constexpr std::string_view kOKPrefix = "\xE2\x9C\x85 ";
inline constexpr std::string_view kWarnPrefix = "\xE2\x9A\xA0\xEF\xB8\x8F ";
inline constexpr std::string_view kDiePrefix = "\xE2\x9D\x8C ";

using Writer = std::function<void(std::string_view)>;

// Where a command speaks: `out` takes the data the command exists to show,
// `err` the console lines. Every line is handed to `err` whole, in one call,
// so a writer that writes each call at once never lets a line of the
// background update check land inside another.
struct Console {
  Writer out;
  Writer err;

  template <typename... Args>
  void info(fmt::format_string<Args...> f, Args&&... args) const {
    line(kInfoPrefix, fmt::format(f, std::forward<Args>(args)...));
  }

  template <typename... Args>
  void ok(fmt::format_string<Args...> f, Args&&... args) const {
    line(kOKPrefix, fmt::format(f, std::forward<Args>(args)...));
  }

  template <typename... Args>
  void warn(fmt::format_string<Args...> f, Args&&... args) const {
    line(kWarnPrefix, fmt::format(f, std::forward<Args>(args)...));
  }

  // An error line, as the command framework prints a refusal.
  template <typename... Args>
  void error(fmt::format_string<Args...> f, Args&&... args) const {
    line(kDiePrefix, fmt::format(f, std::forward<Args>(args)...));
  }

  // A question on err without a line end, in one call: the user's answer
  // ends the line.
  void question(std::string_view text) const { err(text); }

  void line(std::string_view prefix, std::string_view text) const {
    std::string whole;
    whole.reserve(prefix.size() + text.size() + 1);
    whole.append(prefix).append(text).push_back('\n');
    err(whole);
  }
};

// The console of the process: standard output and standard error, each call
// one write. A failed write to standard error is ignored; one to standard
// output is remembered and reported by exitNow.
Console ProcessConsole();

// Ends the process; main's last step and nobody else's, since nothing of the
// callers (destructors included) runs afterwards. Standard output is flushed
// first so data already printed is not lost; when any of it could not be
// written, an error line says so and a status of 0 becomes 1.
[[noreturn]] void ExitNow(int status);

// Writes prefix + text + "\n" to standard error in one write, for the one
// place that runs below every console: a held signal on its way out.
void WriteLine(std::string_view prefix, std::string_view text);

}  // namespace velk::output
