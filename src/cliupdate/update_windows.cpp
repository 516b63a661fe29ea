#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf16.h"
#include "cliupdate/internal.h"

namespace velk::cliupdate::detail {
namespace {

std::string systemReason(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? base::narrow(std::wstring_view(buf, n)) : "";
  if (buf != nullptr) ::LocalFree(buf);
  text = std::string(base::trimSpace(text));
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) text = fmt::format("Windows error {}", code);
  return text;
}

}  // namespace

base::Result<std::string> runVersion(const std::string& program, std::chrono::milliseconds timeout,
                                     std::size_t maxOut) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // Large enough for any version line, so the child never waits on a full pipe.
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) {
    return base::fail("create pipe: {}", systemReason(::GetLastError()));
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = nul;
  std::wstring cmdline = L"\"" + base::widen(program) + L"\" --version";
  PROCESS_INFORMATION pi{};
  BOOL started = ::CreateProcessW(base::widen(program).c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  DWORD startError = ::GetLastError();
  ::CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    ::CloseHandle(readEnd);
    return base::fail("{}", systemReason(startError));
  }
  ::CloseHandle(pi.hThread);
  DWORD waited = ::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout.count()));
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  std::string out;
  char buf[4096];
  DWORD avail = 0;
  while (::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
    DWORD got = 0;
    if (!::ReadFile(readEnd, buf, sizeof buf, &got, nullptr) || got == 0) break;
    if (out.size() < maxOut) out.append(buf, std::min<std::size_t>(got, maxOut - out.size()));
  }
  ::CloseHandle(readEnd);
  if (waited != WAIT_OBJECT_0) {
    return base::fail("no answer to --version within {}", durationText(timeout));
  }
  if (code != 0) return base::fail("exit status {}", code);
  return out;
}

base::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::fail("GetModuleFileName: {}", systemReason(::GetLastError()));
    if (n < buf.size()) return base::narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace velk::cliupdate::detail
