// A published velk release as the self-update tests serve it: a real program
// for this platform whose label is written after its own image. A copy of
// this file followed by the line "velk-release-label=<label>" answers
// --version with "velk version <label>", and any other arguments with
// "velk <label> <arguments>". Without that last line it exits 1; with the
// label "hang" it gives no answer for a minute, then exits 1.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string ownPath(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  char buf[32768];
  DWORD n = ::GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
#else
  (void)argv0;
  return "/proc/self/exe";
#endif
}

// The last line of the file, when it carries the label.
std::string label(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
  std::string last = content.substr(content.rfind('\n') + 1);
  const std::string key = "velk-release-label=";
  return last.rfind(key, 0) == 0 ? last.substr(key.size()) : "";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end as velk.exe ends them: with a bare newline.
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A test may end it by a quit signal; that leaves no core file around.
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#endif
  std::string l = label(ownPath(argv[0]));
  if (l.empty()) {
    std::fputs("no release label\n", stderr);
    return 1;
  }
  // Longer than any wait for an answer, yet bounded: a copy whose kill went
  // wrong must not hold the test runner's output open until its timeout.
  if (l == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("velk version %s\n", l.c_str());
    return 0;
  }
  std::string line = "velk " + l;
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  std::printf("%s\n", line.c_str());
  return 0;
}
