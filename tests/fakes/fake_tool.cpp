// Stand-in for the developer tools velk starts on Windows (git, npm's node,
// sops, adb, ...), built as a small executable for the Windows tests. It
// records what it received and behaves as the test's environment says:
//   VELK_FAKE_LOG     file to append the record to: one "arg", then "cwd",
//                     "env" and "stdin" line each, values escaped (\\ \n \r \t)
//   VELK_FAKE_ENV     comma-separated names of variables to record
//   VELK_FAKE_STDIN   "1": read standard input to its end and record it
//   VELK_FAKE_STDOUT, VELK_FAKE_STDERR   text to write to each stream
//   VELK_FAKE_FLOOD   a byte count written to both streams in turns
//   VELK_FAKE_SLEEP_MS  time to stay alive before exiting
//   VELK_FAKE_EXIT    the exit code, a 32-bit value (decimal)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool env(const wchar_t* name, std::wstring& value) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    value.clear();
    return true;
  }
  value.assign(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return true;
}

std::wstring envOr(const wchar_t* name) {
  std::wstring v;
  return env(name, v) ? v : L"";
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    int n = _write(fd, s.data() + done, static_cast<unsigned>(s.size() - done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string readStdin() {
  std::string all;
  char buf[65536];
  for (;;) {
    int n = _read(0, buf, sizeof buf);
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);

  std::string record;
  for (int i = 1; i < argc; ++i) record += "arg " + escape(utf8(argv[i])) + "\n";
  wchar_t cwd[4096];
  DWORD n = GetCurrentDirectoryW(4096, cwd);
  record += "cwd " + escape(utf8(std::wstring(cwd, n))) + "\n";
  std::wstring names = envOr(L"VELK_FAKE_ENV");
  size_t start = 0;
  while (start < names.size()) {
    size_t comma = names.find(L',', start);
    if (comma == std::wstring::npos) comma = names.size();
    std::wstring name = names.substr(start, comma - start);
    std::wstring value;
    if (!name.empty()) {
      record += "env " + utf8(name) + (env(name.c_str(), value) ? "=" + escape(utf8(value)) : "") + "\n";
    }
    start = comma + 1;
  }
  if (envOr(L"VELK_FAKE_STDIN") == L"1") record += "stdin " + escape(readStdin()) + "\n";

  std::wstring log = envOr(L"VELK_FAKE_LOG");
  if (!log.empty()) {
    FILE* f = _wfopen(log.c_str(), L"ab");
    if (f != nullptr) {
      fwrite(record.data(), 1, record.size(), f);
      fclose(f);
    }
  }

  writeAll(1, utf8(envOr(L"VELK_FAKE_STDOUT")));
  writeAll(2, utf8(envOr(L"VELK_FAKE_STDERR")));
  std::wstring flood = envOr(L"VELK_FAKE_FLOOD");
  if (!flood.empty()) {
    size_t left = std::wcstoull(flood.c_str(), nullptr, 10);
    const std::string out(4096, 'o'), err(4096, 'e');
    while (left > 0) {
      size_t chunk = left < out.size() ? left : out.size();
      writeAll(1, out.substr(0, chunk));
      writeAll(2, err.substr(0, chunk));
      left -= chunk;
    }
  }
  std::wstring sleepMs = envOr(L"VELK_FAKE_SLEEP_MS");
  if (!sleepMs.empty()) Sleep(static_cast<DWORD>(std::wcstoul(sleepMs.c_str(), nullptr, 10)));
  return static_cast<int>(std::wcstoul(envOr(L"VELK_FAKE_EXIT").c_str(), nullptr, 10));
}
