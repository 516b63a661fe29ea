// Prints a line and ends through output::ExitNow after arranging clean-up
// that must not run then: an exit handler, a static object's destructor and,
// on Windows, the detach code of a DLL it loads (velk_exit_probe_dll). Each
// would leave a marker file in MARKER_DIR.
//
//   velk_exit_probe MARKER_DIR
#include <cstdlib>
#include <string>

#include "output/console.h"
#include "platform/startup.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::string gDir;

// Plain system calls: the C runtime may be half torn down where this runs.
void mark(const char* name) {
  std::string path = gDir + "/" + name;
#ifdef _WIN32
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) ::close(fd);
#endif
}

struct Witness {
  ~Witness() { mark("destructor"); }
};

}  // namespace

int main(int argc, char** argv) {
  // As main does: on Windows this also makes standard output binary.
  auto args = velk::platform::PrepareProcess(argc, argv);
  if (args.size() != 1) return 64;
  gDir = args[0];
  static Witness witness;
  std::atexit([] { mark("atexit"); });
#ifdef _WIN32
  HMODULE dll = ::LoadLibraryA("velk_exit_probe_dll.dll");
  FARPROC found = dll ? ::GetProcAddress(dll, "velkExitProbeWatch") : nullptr;
  if (found == nullptr) return 65;
  // Through void* : a FARPROC takes no arguments, this function takes one.
  reinterpret_cast<void (*)(const char*)>(reinterpret_cast<void*>(found))(gDir.c_str());
#endif
  velk::output::ProcessConsole().out("ending\n");
  velk::output::ExitNow(3);
}
