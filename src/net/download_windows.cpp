#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "base/utf16.h"
#include "net/download.h"

namespace velk::net {
namespace {

// Read by the console control handler, which runs on a thread of its own.
wchar_t gRemovePath[32768];
volatile LONG gArmed = 0;
bool gHandlerSet = false;

BOOL WINAPI onConsoleControl(DWORD) {
  // Fails while the file is still open for writing; the next download then
  // removes it as a stale one.
  if (gArmed) ::DeleteFileW(gRemovePath);
  return FALSE;  // and the process ends as it would have
}

}  // namespace

void removeOnSignal(const std::string& path) {
  std::wstring wide = base::widen(path);
  if (wide.size() >= std::size(gRemovePath)) return;
  gArmed = 0;
  std::copy(wide.begin(), wide.end(), gRemovePath);
  gRemovePath[wide.size()] = L'\0';
  gArmed = 1;
  if (!gHandlerSet) gHandlerSet = ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

void disarmRemoveOnSignal() {
  gArmed = 0;
  if (gHandlerSet) ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  gHandlerSet = false;
}

}  // namespace velk::net
