// Start-up of the Windows program: byte-exact output, UTF-8 arguments and
// the refusal of a start from the desktop shell, seen from outside.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/utf16.h"
#include "support/support.h"

namespace velk::test {
namespace {

TEST(WindowsStartup, OutputLinesEndWithALineFeedOnly) {
  test::Run r = runVelk({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("velk version ", 0), 0u) << r.out;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;

  test::Run help = runVelk({});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\n\nUsage:\n"), std::string::npos);
  EXPECT_EQ(help.out.find('\r'), std::string::npos);
}

TEST(WindowsStartup, ArgumentsArriveAsUtf8) {
  const std::string word = "\xC3\xBCnknown-\xE2\x86\x92-\xF0\x9F\x9A\x80";
  test::Run r = runVelk({word});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: unknown command \"" + word + "\" for \"velk\"\nRun 'velk --help' for usage.\n");
}

TEST(WindowsStartup, TheProcessCodePageIsUtf8) {
  // Through the manifest: narrow C runtime calls see UTF-8 too.
  EXPECT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8));
  ::SetEnvironmentVariableW(L"VELK_TEST_ACP", base::widen("gr\xC3\xBC\xC3\x9F").c_str());
  ::_wputenv_s(L"VELK_TEST_ACP", base::widen("gr\xC3\xBC\xC3\x9F").c_str());
  const char* v = std::getenv("VELK_TEST_ACP");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v), "gr\xC3\xBC\xC3\x9F");
  ::_wputenv_s(L"VELK_TEST_ACP", L"");
}

// A console of its own with nothing else attached is also what a program
// started by an IDE or a script gets; its output goes to a pipe or a file,
// and it must run as usual. (The refusal itself, with the output on that
// console, is checked from outside under a pseudo-terminal: see
// tests/CMakeLists.txt.)
TEST(WindowsStartup, AConsoleOfItsOwnWithRedirectedOutputRuns) {
  TempDir tmp;
  std::wstring outPath = base::widen(tmp.path + "/out.txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = ::CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);

  std::wstring cmdline = L"velk.exe --version";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  std::wstring app = base::widen(velkBinary());
  BOOL started = ::CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                                  nullptr, &si, &pi);
  ::CloseHandle(out);
  ::CloseHandle(in);
  ASSERT_TRUE(started) << ::GetLastError();
  ::CloseHandle(pi.hThread);
  ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 99;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(readFile(tmp.path + "/out.txt").rfind("velk version ", 0), 0u);
}

}  // namespace
}  // namespace velk::test

#endif
