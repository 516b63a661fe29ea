// Stand-in for git in the Windows tests: wine has no git, and the tests only
// need a repository to exist and be found. It knows `init [-q] [-b branch]`,
// `config <key> <value>` and `rev-parse --show-toplevel`, with git's own
// messages and exit statuses for the cases the tests meet.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Acts as a small command-line program: wmain drops the program name, takes the first argument as
// the command and hands the rest to a handler, whose return value becomes the exit status. The
// init handler creates a .git directory holding HEAD and config; the other two find that directory
// again by climbing from the current one, so they depend on an earlier init there or in a parent.
// Paths stay UTF-16 for Windows calls and turn into UTF-8 only when printed or written.
std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring currentDir() {
  wchar_t buf[4096];
  DWORD n = GetCurrentDirectoryW(4096, buf);
  return std::wstring(buf, n);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The top level of the repository holding dir, or empty.
std::wstring topLevel(std::wstring dir) {
  while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  // Drops one component per round. From C:\a\b it tries C:\a\b\.git, C:\a\.git and C:\.git; C:
  // then has no separator left, which ends the search with an empty result.
  for (;;) {
    if (exists(dir + L"\\.git")) return dir;
    size_t sep = dir.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return L"";
    dir.resize(sep);
  }
}

int fail(const char* text, int status) {
  std::fputs(text, stderr);
  return status;
}

bool writeFile(const std::wstring& path, const std::string& text, bool append) {
  // Binary mode keeps "\n" as a single byte instead of the CRLF of Windows text mode.
  FILE* f = _wfopen(path.c_str(), append ? L"ab" : L"wb");
  if (f == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return true;
}

int init(const std::vector<std::wstring>& args) {
  bool quiet = false;
  std::wstring branch = L"master";
  std::wstring dir = currentDir();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"-q" || args[i] == L"--quiet") {
      quiet = true;
    } else if ((args[i] == L"-b" || args[i] == L"--initial-branch") && i + 1 < args.size()) {
      branch = args[++i];
    } else {
      dir = args[i];
    }
  }
  // Fails harmlessly when the directory is already there, so its result is not looked at. Only the
  // last path component is created, so the parent has to exist.
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring git = dir + L"\\.git";
  CreateDirectoryW(git.c_str(), nullptr);
  // Also catches a .git directory that could not be made, since HEAD cannot be opened inside it.
  if (!writeFile(git + L"\\HEAD", "ref: refs/heads/" + utf8(branch) + "\n", false)) {
    return fail("fatal: cannot write .git/HEAD\n", 128);
  }
  writeFile(git + L"\\config", "[core]\n\trepositoryformatversion = 0\n", false);
  if (!quiet) std::printf("Initialized empty Git repository in %s/\n", utf8(git).c_str());
  return 0;
}

int config(const std::vector<std::wstring>& args) {
  std::wstring top = topLevel(currentDir());
  if (top.empty()) return fail("fatal: not in a git directory\n", 128);
  if (args.size() != 2) return fail("git stand-in: config takes a key and a value\n", 1);
  // Appends the setting as a comment line: user.name and Ann become "# user.name = Ann", below the
  // [core] section init wrote.
  writeFile(top + L"\\.git\\config", "# " + utf8(args[0]) + " = " + utf8(args[1]) + "\n", true);
  return 0;
}

int showTopLevel() {
  std::wstring top = topLevel(currentDir());
  if (top.empty()) return fail("fatal: not a git repository (or any of the parent directories): .git\n", 128);
  std::string out = utf8(top);
  for (auto& c : out)
    if (c == '\\') c = '/';  // git for Windows prints forward slashes
  std::printf("%s\n", out.c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.empty()) return fail("usage: git <command> [<args>]\n", 1);
  // Copied before the erase, which moves the later arguments down over the first slot.
  std::wstring command = args[0];
  args.erase(args.begin());
  if (command == L"init") return init(args);
  if (command == L"config") return config(args);
  if (command == L"rev-parse" && args.size() == 1 && args[0] == L"--show-toplevel") return showTopLevel();
  std::fprintf(stderr, "git stand-in: unsupported command: %s\n", utf8(command).c_str());
  return 1;
}
