// Writes the manual page velk(1) from the command tree the program itself
// builds, so every command, description and flag on the page is the one
// `--help` shows. Run at build time:
//
//   velk_manpage OUTPUT
//
// Exit statuses that a command adds to the common ones are listed below by
// command path; a path or flag there that the tree does not have fails the
// build instead of leaving a stale line on the page.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "cli/command.h"
#include "cmd/commands.h"

#ifndef VELK_VERSION
// Used when the build passes no version of its own. It is handed to NewRootCmd, and the page title
// prints the root command's version.
#define VELK_VERSION "0.0.0"
#endif
#ifndef VELK_BUILD
#define VELK_BUILD ""
#endif

namespace {

using velk::cli::Command;
using velk::cli::Flag;
using velk::cli::FlagType;

// One extra "Exit status" paragraph for a command. checkNotes verifies path and flag against the
// tree, and commandSection prints the text.
struct StatusNote {
  // Compared whole with Command::path(), so it starts with the program name, as in "velk git hooks
  // install".
  std::string path;
  std::string flag;  // a flag the note depends on, checked against the tree; may be empty
  std::string text;
};

// Built on first use and shared by reference. The texts are plain words: escaping happens when
// they are printed, so roff requests written here would appear literally.
const std::vector<StatusNote>& statusNotes() {
  static const std::vector<StatusNote> notes = {
      {"velk run-local", "",
       "2 when the repository cannot be detected; the exit status of the whitelabel script or "
       "of Docker Compose when either fails."},
      {"velk ports", "", "2 when the repository cannot be detected."},
      {"velk bootstrap", "", "2 when the repository cannot be detected."},
      {"velk doctor", "", "2 when the repository cannot be detected."},
      {"velk workspace list", "", "2 when the repository cannot be detected."},
      {"velk workspace info", "", "2 when the repository cannot be detected."},
      {"velk git pre-commit check", "",
       "1 when staged changes touch platform-managed files or a package.json has no lock file; 2 when the "
       "repository cannot be detected."},
      {"velk git hooks install", "", "2 when the repository cannot be detected."},
      {"velk secrets login", "", "2 when the current directory cannot be determined."},
      {"velk secrets edit", "", "2 when the current directory cannot be determined."},
      {"velk secrets view", "", "2 when the current directory cannot be determined."},
      {"velk secrets repair", "", "2 when the current directory cannot be determined."},
      {"velk secrets encrypt", "", "2 when the current directory cannot be determined."},
      {"velk secrets status", "check", "1 with --check when not logged in."},
      {"velk tools ensure-sops", "check", "1 with --check when sops is not installed."},
  };
  return notes;
}

// Text for the page: backslashes escaped, and a line that would start with
// a control character kept as text.
std::string escape(std::string_view s) {
  std::string out;
  // The text is taken to begin a line of the page. Where it lands in the middle of one, the added
  // \& has no width and does not show.
  bool lineStart = true;
  for (char c : s) {
    // In roff a leading dot or apostrophe starts a request, and such a line would vanish from the
    // page. ".env" becomes "\&.env".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

// Option names and other literal words: hyphens must stay hyphens.
std::string literal(std::string_view s) {
  std::string out;
  // Escaping first is fine because it adds no hyphens of its own. "pre-commit" comes out as
  // "pre\-commit".
  for (char c : escape(s)) {
    if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// True only for "help" directly below the root: its parent exists and has no parent itself.
bool isRootHelp(const Command& c) { return c.parent && !c.parent->parent && c.name() == "help"; }

// The commands `--help` lists: not hidden, and with something to run.
bool listed(const Command& c) {
  // Tested first, so a hidden command takes its whole subtree off the page, even children that are
  // not hidden themselves.
  if (c.hidden) return false;
  if (isRootHelp(c) || c.runnable()) return true;
  // A group that cannot run by itself is still listed when something below it is.
  return std::any_of(c.children.begin(), c.children.end(), [](auto& k) { return listed(*k); });
}

// The pointers are borrowed from the tree and valid only while it lives. Sorting this separate
// vector leaves the tree's own order alone.
std::vector<Command*> sortedChildren(Command& c) {
  std::vector<Command*> out;
  for (auto& k : c.children)
    if (listed(*k)) out.push_back(k.get());
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  return out;
}

// The framework adds --help (and --version on the root) while it prints
// help; printing it once here gives the page the same flags.
void completeFlags(Command& c) {
  // This changes the tree itself, and the member stays null for the rest of the run.
  c.help = nullptr;
  // Both streams throw their text away; only the flags added along the way are wanted.
  velk::cli::Streams sink{[](std::string_view) {}, [](std::string_view) {}};
  velk::cli::PrintHelp(c, sink);
}

// The lines of the usage block between "Usage:" and the next section.
std::vector<std::string> useLines(Command& c) {
  std::vector<std::string> out;
  auto lines = velk::base::splitLines(velk::cli::UsageText(c));
  // Starts at 1 to skip the "Usage:" heading and stops at the first blank line, which ends the
  // block.
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i)
    out.push_back(std::string(velk::base::trimSpace(lines[i])));
  return out;
}

// Builds one .TP entry, with the flag and its placeholder on the tag line and the usage text
// below. A string flag "out" with usage "write to `FILE`" and no default gives "--out FILE" and
// "write to FILE".
std::string flagEntry(const Flag& f) {
  std::string head = ".TP\n";
  if (f.shorthand) head += "\\fB\\-" + std::string(1, f.shorthand) + "\\fR, ";
  head += "\\fB\\-\\-" + literal(f.name) + "\\fR";
  std::string usage = f.usage;
  // The placeholder when the usage names none. Other flag types show no placeholder in that case.
  std::string var = f.type == FlagType::string ? "string" : "";
  // A word in backquotes replaces the placeholder and loses its quotes in the text. Without a
  // closing quote both stay as they are.
  if (auto open = usage.find('`'); open != std::string::npos) {
    if (auto close = usage.find('`', open + 1); close != std::string::npos) {
      var = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + var + usage.substr(close + 1);
    }
  }
  if (!var.empty()) head += " \\fI" + escape(var) + "\\fR";
  // "false" for a boolean and an empty value for other types say nothing to the reader, so no
  // default is printed for them.
  bool zeroDefault = f.type == FlagType::boolean ? f.defValue == "false" : f.defValue.empty();
  if (!zeroDefault) {
    usage += " (default " + (f.type == FlagType::string ? velk::base::quote(f.defValue) : f.defValue) + ")";
  }
  return head + "\n" + escape(usage) + "\n";
}

std::string description(const Command& c) {
  // Trailing blanks go first, so a final newline alone does not make a one-line text count as
  // several lines.
  std::string text(velk::base::trimRightSpace(c.longDesc.empty() ? c.shortDesc : c.longDesc));
  if (text.find('\n') == std::string::npos) return escape(text) + "\n";
  // Several lines: kept as written, as the help shows them.
  return ".nf\n" + escape(text) + "\n.fi\n";
}

std::string commandSection(Command& c) {
  // Must come before the flags are read. The pointers gathered below point into c.flags, so
  // nothing may add a flag after that.
  completeFlags(c);
  std::string out = ".SS \"" + literal(c.path()) + "\"\n" + description(c);
  // No-fill mode keeps each usage line on a line of its own instead of joining them into a
  // paragraph.
  out += ".PP\n.nf\n";
  for (auto& line : useLines(c)) out += literal(line) + "\n";
  out += ".fi\n";
  std::vector<const Flag*> flags;
  for (auto& f : c.flags)
    if (!f.hidden) flags.push_back(&f);
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
  if (!flags.empty()) {
    out += ".PP\nFlags:\n.RS\n";
    for (auto* f : flags) out += flagEntry(*f);
    out += ".RE\n";
  }
  for (auto& n : statusNotes())
    if (n.path == c.path()) out += ".PP\nExit status: " + escape(n.text) + "\n";
  return out;
}

// Puts each command before its own children and siblings in name order, so "velk git" is followed
// by everything below it. The starting command itself is not added.
void collect(Command& c, std::vector<Command*>& out) {
  for (Command* k : sortedChildren(c)) {
    out.push_back(k);
    collect(*k, out);
  }
}

// Searches depth first through all children, including hidden ones that sortedChildren leaves out.
// Returns null when no path matches.
Command* findPath(Command& root, std::string_view path) {
  if (root.path() == path) return &root;
  for (auto& k : root.children)
    if (Command* found = findPath(*k, path)) return found;
  return nullptr;
}

// Goes on after a bad note, so one run reports all of them.
bool checkNotes(Command& root) {
  bool ok = true;
  for (auto& n : statusNotes()) {
    Command* c = findPath(root, n.path);
    if (!c) {
      std::fprintf(stderr, "velk_manpage: exit status note for %s, which is not a command\n", n.path.c_str());
      ok = false;
    } else if (!n.flag.empty() && !c->findFlag(n.flag)) {
      std::fprintf(stderr, "velk_manpage: exit status note for %s names --%s, which it does not have\n", n.path.c_str(),
                   n.flag.c_str());
      ok = false;
    }
  }
  return ok;
}

std::string manPage(Command& root) {
  // The root needs the same treatment as the other commands, because its flags are printed below
  // and it gets no commandSection call.
  completeFlags(root);
  std::string out;
  // The date field is empty, so the same tree and version give the same page on any day.
  out += ".TH VELK 1 \"\" \"velk " + literal(root.version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nvelk \\- " + escape(root.shortDesc) + "\n";
  out += ".SH SYNOPSIS\n.B velk\n[\\fIcommand\\fR] [\\fIflags\\fR] [\\fIarguments\\fR]\n";
  out += ".SH DESCRIPTION\n" + description(root);
  out +=
      ".PP\nEvery command below is described as\n.B velk\n\\fIcommand\\fR \\fB\\-\\-help\\fR describes it. "
      "Inside a repository,\n.B velk run\\-local \\-\\-help\nalso lists the run targets of that repository.\n";
  out += ".PP\nGlobal flags of the root command:\n.RS\n";
  std::vector<const Flag*> flags;
  for (auto& f : root.flags)
    if (!f.hidden) flags.push_back(&f);
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (auto* f : flags) out += flagEntry(*f);
  out += ".RE\n";
  out += ".SH COMMANDS\n";
  std::vector<Command*> all;
  collect(root, all);
  for (Command* c : all) out += commandSection(*c);
  // Fixed blocks like this are raw roff and do not pass through escape, so their hyphens, dots and
  // font changes are written by hand.
  out +=
      ".SH EXIT STATUS\n"
      ".TP\n.B 0\nSuccess, help and version output.\n"
      ".TP\n.B 1\nAn unknown command, a flag or argument error, or a failure of the command; the error line goes "
      "to standard error.\n"
      ".TP\n.B 2\nThe repository or the current directory cannot be determined.\n"
      ".PP\nA command that runs a tool in the foreground may end with that tool's own exit status, as noted "
      "under the command.\n";
  out +=
      ".SH ENVIRONMENT\n"
      ".TP\n.B VELK_CLI_DISABLE_AUTO_UPDATE\nSet to 1 to turn off the background update check.\n"
      ".TP\n.B VELK_CLI_VERSION_URL\nRelease manifest to check for updates instead of the default one.\n"
      ".TP\n.B VELK_CLI_RELEASE_BASE_URL\nWhere release files are downloaded from.\n"
      ".TP\n.BR EDITOR \", \" VISUAL\nThe editor of\n.BR \"velk secrets edit\" .\n";
  out += ".SH SEE ALSO\n.BR git (1)\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velk_manpage OUTPUT\n");
    return 2;
  }
  // Declared before the command tree, which receives a reference to it, so it is destroyed after
  // the tree.
  auto host = velk::host::NewProcessHost();
  auto root = velk::cmd::NewRootCmd(VELK_VERSION, VELK_BUILD, *host);
  // Done before the check and the page, so both see these commands too.
  velk::cli::AddDefaultCommands(*root);
  // Runs before the output is opened, so a bad note leaves an existing page untouched.
  if (!checkNotes(*root)) return 1;
  std::string page = manPage(*root);
  // Binary mode keeps the newlines as written on every platform.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << page;
  // Closing flushes the last data, so a write that fails only then is still caught by the test
  // below.
  out.close();
  if (!out) {
    std::fprintf(stderr, "velk_manpage: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
