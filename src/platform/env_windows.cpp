#include <windows.h>

#include <cstdlib>

#include "base/utf16.h"
#include "platform/env.h"

namespace velk::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  std::wstring wname = base::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return base::narrow(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

std::string GetEnvOr(const std::string& name, const std::string& fallback) { return GetEnv(name).value_or(fallback); }

void SetEnv(const std::string& name, const std::string& value) {
  std::wstring wname = base::widen(name);
  std::wstring wvalue = base::widen(value);
  // The C runtime keeps a copy of its own for getenv; _wputenv_s updates both
  // it and the process environment, except that it removes a variable given
  // the empty value, which the system call then sets again.
  ::_wputenv_s(wname.c_str(), wvalue.c_str());
  ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
}

void unsetEnv(const std::string& name) {
  std::wstring wname = base::widen(name);
  ::_wputenv_s(wname.c_str(), L"");
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
}

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0';) {
    std::wstring_view entry(p);
    out.push_back(base::narrow(entry));
    p += entry.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace velk::platform
