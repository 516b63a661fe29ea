/*
 * Asks a yes/no question and reads one line as the answer, and tells which standard streams are
 * terminals and how wide they are. Both forms of PromptYesNo meet in the one that takes a Console;
 * the other wraps its descriptor as both sinks of one. Neither looks for a terminal itself, so a
 * caller that needs one asks CanPrompt first. processPrompter ties that check to descriptors 0 and
 * 2 and reads its answers from 0.
 */
#include "executil/prompt.h"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/syserror.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace velk::executil {
namespace {

long readSome(int fd, char* buf, size_t size) {
#ifdef _WIN32
  return ::_read(fd, buf, static_cast<unsigned>(size));
#else
  return static_cast<long>(::read(fd, buf, size));
#endif
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
#ifdef _WIN32
    long n = ::_write(fd, text.data(), static_cast<unsigned>(text.size()));
#else
    long n = static_cast<long>(::write(fd, text.data(), text.size()));
#endif
    // Interrupted before any byte went out: the same text is tried again. After a short write the
    // loop goes on with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the question is a courtesy; the answer still counts
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A terminal, and not merely a character device: the null device is one too.
bool isTerminal(int fd) {
#ifdef _WIN32
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  DWORD mode = 0;
  // The call succeeds only on a console handle, so its success is the answer and the mode itself
  // is not used.
  return ::GetConsoleMode(h, &mode) != 0;
#else
  return ::isatty(fd) == 1;
#endif
}

int terminalWidth(int fd) {
#ifdef _WIN32
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !::GetConsoleScreenBufferInfo(h, &info)) return 0;
  // Both edges are inclusive: columns 0 to 79 make a width of 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
#endif
}

class processPrompter final : public Prompter {
 public:
  bool canPrompt() const override { return CanPrompt(0, 2); }
  base::Result<bool> askYesNo(const std::string& question, const output::Console& io) const override {
    return PromptYesNo(io, 0, question);
  }
};

std::string fdName(int fd) { return fd == 0 ? "/dev/stdin" : fmt::format("fd {}", fd); }

}  // namespace

TerminalFacts ProcessTerminalFacts() {
  TerminalFacts facts;
  facts.stdinIsTerminal = isTerminal(0);
  facts.stdoutIsTerminal = isTerminal(1);
  facts.stderrIsTerminal = isTerminal(2);
  // Standard error's width serves when standard output is redirected; with neither on a terminal
  // the width stays 0, for unknown.
  if (facts.stdoutIsTerminal)
    facts.width = terminalWidth(1);
  else if (facts.stderrIsTerminal)
    facts.width = terminalWidth(2);
  return facts;
}

base::Result<bool> PromptYesNo(int outFd, int inFd, const std::string& question) {
  auto write = [outFd](std::string_view text) { writeAll(outFd, text); };
  return PromptYesNo(output::Console{write, write}, inFd, question);
}

base::Result<bool> PromptYesNo(const output::Console& io, int inFd, const std::string& question) {
  io.question(question + " [y/N]: ");

  // Whatever the last read brought in past the line feed is dropped with the
  // buffer: each call reads its own line.
  std::array<char, 4096> buf;
  std::string line;
  for (;;) {
    long n = readSome(inFd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::wrap(base::errnoError(errno), "read {}", fdName(inFd)));
    // At end of input, what came before it, possibly nothing, is judged as the answer.
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    size_t nl = chunk.find('\n');
    if (nl != std::string_view::npos) {
      line.append(chunk.substr(0, nl + 1));
      break;
    }
    // No line feed yet, so the piece is kept and reading goes on; an answer may arrive in several
    // reads.
    line.append(chunk);
  }

  std::string answer{base::trimSpace(base::toLower(line))};
  // Anything else, an empty line included, means no. " Yes " is lowered and trimmed to "yes" and
  // so counts.
  return answer == "y" || answer == "yes" || answer == "j" || answer == "ja";
}

bool CanPrompt(int inFd, int outFd) { return isTerminal(inFd) && isTerminal(outFd); }

const Prompter& ProcessPrompter() {
  static const processPrompter prompter;
  return prompter;
}

}  // namespace velk::executil
