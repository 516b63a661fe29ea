/*
 * Finds the path of the running program's file through the Windows API, in UTF-8 form, and turns a
 * failure code into readable text for the error.
 */
#include <windows.h>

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
  // FormatMessageW allocated this buffer, so it is released with LocalFree once the text is
  // copied.
  if (buf != nullptr) ::LocalFree(buf);
  text = std::string(base::trimSpace(text));
  while (!text.empty() && text.back() == '.') text.pop_back();
  // A code without a system message still gets a text, such as "Windows error 5".
  if (text.empty()) text = fmt::format("Windows error {}", code);
  return text;
}

}  // namespace

base::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::fail("GetModuleFileName: {}", systemReason(::GetLastError()));
    // A result equal to the buffer size means a truncated path, so the buffer doubles and the call
    // is repeated.
    if (n < buf.size()) return base::narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace velk::cliupdate::detail
