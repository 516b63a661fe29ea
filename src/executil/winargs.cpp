/*
 * Turns a program, its arguments, its environment and its search path into the text Windows needs
 * to start a child. Ordinary programs go through commandLine, which applies quoteArg's backslash
 * rules. Batch files go through batchCommandLine, which has checkBatchArg refuse text that quotes
 * cannot protect before it wraps the rest with the simpler wrapInQuotes. lookPathCandidates only
 * lists names in search order and does not look at the disk. No state is kept between calls.
 */
#include "executil/winargs.h"

#include <algorithm>

#include "base/quote.h"
#include "base/strings.h"
#include "executil/internal.h"

namespace velk::executil::winargs {
namespace {

// An empty argument needs quotes too, or it would vanish between two spaces of the command line.
bool needsQuotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// Characters a batch argument may hold without quotes: cmd.exe also splits
// batch arguments at , ; = and treats ( ) specially in blocks.
bool isBareBatchChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_./:\\@+").find(static_cast<char>(c)) != std::string_view::npos;
}

// Quotes text that holds no double quote: only a backslash run before the
// closing quote needs doubling for the C runtime of the final program.
std::string wrapInQuotes(std::string_view text) {
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
  std::string out = "\"";
  out.append(text);
  out.append(trailing, '\\');
  out += '"';
  return out;
}

// Quoting is the default and bare text the exception: a,b or an empty argument is wrapped, and so
// is any byte outside ASCII, while x-1.txt passes as it is.
std::string batchArg(std::string_view arg) {
  bool bare = !arg.empty() && std::all_of(arg.begin(), arg.end(),
                                          [](char c) { return isBareBatchChar(static_cast<unsigned char>(c)); });
  return bare ? std::string(arg) : wrapInQuotes(arg);
}

// The search for = starts at the second character because Windows keeps per-drive directories in
// entries such as =C:=C:\dir, whose name is =C: and not empty. Only ASCII letters are raised; an
// entry without = is all name.
std::string upperName(std::string_view entry) {
  size_t eq = entry.find('=', entry.empty() ? 0 : 1);
  std::string name(entry.substr(0, eq));
  for (auto& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

bool hasSeparator(std::string_view program) { return program.find_first_of("/\\:") != std::string_view::npos; }

// The caller must rule out an empty dir, since front() needs a character. C:bin is refused because
// it depends on the current directory of drive C.
bool isRootedOrAbsolute(std::string_view dir) {
  if (dir.front() == '\\' || dir.front() == '/') return true;
  return dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
}

// A dot counts only in the last path component: dir.d\tool has no extension, tool.exe has one.
bool hasExtension(std::string_view program) {
  size_t dot = program.rfind('.');
  if (dot == std::string_view::npos) return false;
  size_t sep = program.find_last_of("/\\:");
  return sep == std::string_view::npos || sep < dot;
}

// With .exe in the list, tool.v2 gives tool.v2 and then tool.v2.exe, but plain tool gives only
// tool.exe.
void addVariants(std::vector<std::string>& out, const std::string& file, const std::vector<std::string>& exts) {
  if (hasExtension(file)) out.push_back(file);
  for (const auto& e : exts) out.push_back(file + e);
}

}  // namespace

// Backslashes are held back until the next character shows whether they are literal. For a\"b the
// one backslash before the quote becomes three, giving "a\\\"b"; before an ordinary character the
// run is written unchanged.
std::string quoteArg(std::string_view arg) {
  if (!needsQuotes(arg)) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote escape each other, and one more escapes
      // the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // A run at the end stands before the closing quote, so it is doubled to keep that quote a
  // delimiter.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

base::Result<std::string> commandLine(std::string_view program, const std::vector<std::string>& args) {
  // A quote inside the program name could not be escaped, so it is refused here instead of ending
  // the name early.
  if (program.empty() || program.find('"') != std::string_view::npos) {
    return base::fail("invalid program name {}", base::quote(program));
  }
  std::string line =
      program.find_first_of(" \t") != std::string_view::npos ? wrapInQuotes(program) : std::string(program);
  for (const auto& a : args) {
    line += ' ';
    line += quoteArg(a);
  }
  return line;
}

base::Result<void> checkBatchArg(std::string_view arg) {
  // The unsigned type matters: as negative chars, the bytes of UTF-8 text would fall below 0x20
  // and be refused as control characters.
  for (unsigned char c : arg) {
    // A tab stays inside the quotes; line breaks end cmd.exe's command.
    bool control = (c < 0x20 && c != '\t') || c == 0x7f;
    if (control || std::string_view("%!^&|<>\"").find(static_cast<char>(c)) != std::string_view::npos) {
      return base::fail("argument {} cannot be passed safely to a batch file (it contains {})", base::quote(arg),
                        base::quote(std::string(1, static_cast<char>(c))));
    }
  }
  return base::ok();
}

base::Result<std::string> batchCommandLine(std::string_view cmdExe, std::string_view script,
                                           const std::vector<std::string>& args) {
  if (auto ok = checkBatchArg(script); !ok) return std::unexpected(ok.error());
  // Script C:\a b\x.cmd with arguments 1 and a,b makes the inner text "C:\a b\x.cmd" 1 "a,b",
  // which gets one more pair of quotes below for /s to strip.
  std::string inner = wrapInQuotes(script);
  for (const auto& a : args) {
    if (auto ok = checkBatchArg(a); !ok) return std::unexpected(ok.error());
    inner += ' ';
    inner += batchArg(a);
  }
  // /s: cmd.exe drops the first and the last quote of what follows /c and
  // runs the rest as written.
  return wrapInQuotes(cmdExe) + " /d /e:on /v:off /s /c \"" + inner + "\"";
}

bool isBatchFile(std::string_view path) {
  std::string lower = base::toLower(path);
  return lower.ends_with(".bat") || lower.ends_with(".cmd");
}

std::vector<std::string> environmentEntries(const std::vector<std::string>& base,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> merged = mergeEnv(base, extra, EnvKeys::caseInsensitive);
  std::stable_sort(merged.begin(), merged.end(),
                   [](const std::string& a, const std::string& b) { return upperName(a) < upperName(b); });
  return merged;
}

std::vector<std::string> pathExtensions(std::string_view pathext) {
  std::vector<std::string> exts;
  // Blank items are dropped and a missing dot is added, so ".COM; exe;;" gives .com and .exe in
  // that order.
  for (auto& e : base::split(pathext, ';')) {
    std::string ext = base::toLower(base::trimSpace(e));
    if (ext.empty()) continue;
    if (ext[0] != '.') ext.insert(ext.begin(), '.');
    exts.push_back(std::move(ext));
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

std::vector<std::string> lookPathCandidates(std::string_view program, std::string_view path, std::string_view pathext) {
  std::vector<std::string> exts = pathExtensions(pathext);
  std::vector<std::string> out;
  if (program.empty()) return out;
  // A name that already points somewhere must not be joined to PATH entries, so this branch
  // returns before the loop.
  if (hasSeparator(program)) {
    addVariants(out, std::string(program), exts);
    return out;
  }
  for (auto& entry : base::split(path, ';')) {
    std::string dir = entry;
    // Quotes come off before the tests below, which would otherwise see the quote as the first
    // character and skip the entry.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    // A relative entry (".", "bin") would run whatever the current directory
    // holds under that name.
    if (dir.empty() || !isRootedOrAbsolute(dir)) continue;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    addVariants(out, dir + std::string(program), exts);
  }
  return out;
}

}  // namespace velk::executil::winargs
