#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velk::output {

inline constexpr std::string_view kInfoPrefix = "\xE2\x84\xB9\xEF\xB8\x8F ";
inline constexpr std::string_view kOKPrefix = "\xE2\x9C\x85 ";
inline constexpr std::string_view kWarnPrefix = "\xE2\x9A\xA0\xEF\xB8\x8F ";
inline constexpr std::string_view kDiePrefix = "\xE2\x9D\x8C ";

// Writes prefix + text + "\n" to standard error in one write, so a line of
// the background update check can never land inside another line.
void writeLine(std::string_view prefix, std::string_view text);

// Ends the process; main's last step and nobody else's, since nothing of the
// callers (destructors included) runs afterwards. Standard output is flushed
// first so data already printed is not lost; when any of it could not be
// written, an error line says so and a status of 0 becomes 1.
[[noreturn]] void exitNow(int status);

template <typename... Args>
void Info(fmt::format_string<Args...> f, Args&&... args) {
  writeLine(kInfoPrefix, fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void OK(fmt::format_string<Args...> f, Args&&... args) {
  writeLine(kOKPrefix, fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void Warn(fmt::format_string<Args...> f, Args&&... args) {
  writeLine(kWarnPrefix, fmt::format(f, std::forward<Args>(args)...));
}

// An error line, as the command framework prints a refusal.
template <typename... Args>
void ErrorLine(fmt::format_string<Args...> f, Args&&... args) {
  writeLine(kDiePrefix, fmt::format(f, std::forward<Args>(args)...));
}

// Raw text to standard error or standard output in one write. A failed
// write to standard error is ignored; one to standard output is remembered
// and reported by exitNow.
void writeErr(std::string_view text);
void writeOut(std::string_view text);

}  // namespace velk::output
