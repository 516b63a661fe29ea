// Loaded by velk_exit_probe: its detach code leaves a marker, as any DLL's
// detach code runs when a process ends through ExitProcess.
#include <windows.h>

#include <string>

namespace {
std::string gMarker;
}

extern "C" __declspec(dllexport) void velkExitProbeWatch(const char* dir) { gMarker = std::string(dir) + "/detach"; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && !gMarker.empty()) {
    HANDLE h = ::CreateFileA(gMarker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  return TRUE;
}
