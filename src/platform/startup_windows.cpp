#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "base/utf16.h"
#include "platform/startup.h"

namespace velk::platform {
namespace {

// A double-click in Explorer gives the program a console of its own that
// closes the moment it ends. A program started from cmd.exe shares that
// console with it, and one started with redirected output by an IDE or a
// script does not write to a console at all.
bool startedFromDesktopShell() {
  DWORD ids[2];
  if (::GetConsoleProcessList(ids, 2) != 1) return false;
  DWORD mode;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wargv == nullptr) return {argv + (argc > 0 ? 1 : 0), argv + argc};
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(base::narrow(wargv[i]));
  ::LocalFree(wargv);
  return args;
}

}  // namespace

std::vector<std::string> PrepareProcess(int argc, char** argv) {
  if (startedFromDesktopShell()) {
    std::fputs("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n", stderr);
    std::fflush(stderr);
    ::Sleep(5000);
    std::exit(1);
  }
  // Text mode would turn every "\n" into "\r\n" and break byte-exact output.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  return utf8Arguments(argc, argv);
}

}  // namespace velk::platform
