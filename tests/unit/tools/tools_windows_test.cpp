// The Windows tool bootstrap and tool runner with real child processes. The
// version managers nvm, fvm and hvm are played by the fake tool executable
// (copied under their names) and its .cmd launcher, installed where a
// Windows machine keeps them; every base directory points into a scratch
// folder.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/strings.h"
#include "base/utf16.h"
#include "platform/env.h"
#include "support/captured_console.h"
#include "support/support.h"
#include "tools/tools.h"
#include "tools/windows_bootstrap.h"
#include "tools/windows_discovery.h"

namespace velk::tools {
namespace {

namespace fs = std::filesystem;

// Takes the running program's path up to and including its last separator, so "C:\out\tests.exe"
// and "a.exe" give "C:\out\a.exe". The current directory plays no part.
std::string besideTestBinary(const std::string& name) {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path = base::narrow(std::wstring_view(self, n));
  return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

std::string fakeTool() { return besideTestBinary("velk_fake_tool.exe"); }
std::string fakeCmd() { return test::fakesDir() + "/fake-tool.cmd"; }

// Both characters of an escape are consumed together, so an escaped backslash followed by a t
// gives a backslash and a t, not a tab. A character with no special meaning stands for itself, and
// a lone backslash at the end is kept.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

// One run of a stand-in: its arguments joined by blanks, and its directory.
struct Call {
  std::string args;
  std::string cwd;
};

// Each run appends its "arg" lines and closes its record with a "cwd" line.
std::vector<Call> readCalls(const std::string& log) {
  std::vector<Call> calls;
  if (!fs::exists(base::fsPath(log))) return calls;
  std::vector<std::string> args;
  for (const auto& line : base::splitLines(test::readFile(log))) {
    // Only the first blank separates kind from value, so an argument keeps its own blanks, and a
    // line without a blank has an empty value.
    auto space = line.find(' ');
    std::string kind = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : unescape(line.substr(space + 1));
    if (kind == "arg") args.push_back(value);
    // Arguments gathered so far belong to the run that ends here; clearing them keeps them out of
    // the next one.
    if (kind == "cwd") {
      calls.push_back({base::join(args, " "), value});
      args.clear();
    }
  }
  return calls;
}

std::vector<std::string> argsOf(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.args);
  return out;
}

// The code under test finds its directories through environment variables, and it changes some of
// them itself, such as PATH and NVM_HOME. A variable that a test or the code changes has to go
// through set() once beforehand, because TearDown restores only what set() has recorded.
class ToolsWindows : public ::testing::Test {
 protected:
  test::CapturedConsole io;
  // Has to be declared before the paths below, since their initializers use it and members are
  // initialized in order of declaration.
  test::TempDir tmp;
  std::string programFiles = tmp.sub("Program Files");
  std::string local = tmp.sub("Local");
  std::string roaming = tmp.sub("Roaming");
  std::string log = tmp.path + "/calls.log";

  // PATH is set to the value it already has only so that it is recorded and TearDown can undo
  // later additions. The nvm variables are removed, so the tests do not pick up an nvm that is set
  // up on the machine.
  void SetUp() override {
    set("ProgramFiles", programFiles);
    set("ProgramFiles(x86)", tmp.sub("Program Files (x86)"));
    set("LOCALAPPDATA", local);
    set("APPDATA", roaming);
    set("NVM_HOME", std::nullopt);
    set("NVM_SYMLINK", std::nullopt);
    set("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    set("PATH", platform::GetEnvOr("PATH"));
    set("VELK_FAKE_LOG", log);
    set("VELK_FAKE_TOOL", fakeTool());
    set("VELK_FAKE_EXIT", std::nullopt);
  }

  // An empty optional means the variable did not exist before, so it is removed again, not left
  // with an empty value.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::SetEnv(name, *value);
      } else {
        platform::unsetEnv(name);
      }
    }
  }

  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first call records a value. VELK_FAKE_EXIT, for one, is set here by SetUp and again
    // by some tests, and the second call must not take the first one's value for the original.
    if (!saved_.count(name)) saved_[name] = platform::GetEnv(name);
    if (value) {
      platform::SetEnv(name, *value);
    } else {
      platform::unsetEnv(name);
    }
  }

  // Installs a stand-in at dir/name: the fake executable for .exe names, the
  // .cmd launcher otherwise.
  std::string install(const std::string& dir, const std::string& name) {
    fs::create_directories(base::fsPath(dir));
    std::string target = dir + "/" + name;
    std::string source = base::toLower(name).ends_with(".exe") ? fakeTool() : fakeCmd();
    fs::copy_file(base::fsPath(source), base::fsPath(target), fs::copy_options::overwrite_existing);
    return target;
  }

  // The tests join paths with forward slashes, so expected values are brought into the Windows
  // form before they are compared.
  std::string windowsPath(const std::string& p) { return base::cleanPath(p, base::PathStyle::windows); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ToolsWindows, ExecToolRefusesAMissingTool) {
  auto r = ExecTool(tmp.path, "velk-no-such-tool", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, base::ErrorKind::refusal);
  EXPECT_EQ(r.error().code, 1);
  EXPECT_EQ(r.error().message, "Required tool \"velk-no-such-tool\" was not found.");
}

TEST_F(ToolsWindows, ExecToolRunsAToolFromAWellKnownDirectory) {
  // The directory is not added to PATH by the test, and the tool is asked for without its
  // extension, so both have to be worked out by ExecTool.
  install(local + "/Microsoft/WinGet/Links", "standin.cmd");
  std::string work = tmp.sub("work");
  // The blank and the trailing backslash are hard cases for quoting: on a Windows command line a
  // backslash before a closing quote would escape that quote.
  auto r = ExecTool(work, "standin", {"run", "two words", "C:\\dir\\"});
  ASSERT_TRUE(r) << r.error().message;
  auto calls = readCalls(log);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, "run two words C:\\dir\\");
  // Windows file names ignore case, so the directory may come back in another case.
  EXPECT_TRUE(base::equalFold(windowsPath(calls[0].cwd), windowsPath(work))) << calls[0].cwd;
}

TEST_F(ToolsWindows, ExecToolReturnsTheChildsExitStatus) {
  install(local + "/velk-cli", "standin.exe");
  set("VELK_FAKE_EXIT", "3");
  auto r = ExecTool(tmp.path, "standin", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::ErrorKind::exit_status);
  EXPECT_EQ(r.error().code, 3);
  EXPECT_EQ(r.error().message, "exit status 3");
}

TEST_F(ToolsWindows, CommandExistsFindsKnownPlacesAndChangesPath) {
  EXPECT_FALSE(CommandExists("hvm"));
  install(local + "/hvm", "hvm.exe");
  EXPECT_TRUE(CommandExists("hvm"));
  // The lookup also changed PATH for the whole process, and the Dart directory leads it although
  // this test installs nothing there.
  EXPECT_TRUE(platform::GetEnvOr("PATH").starts_with(windowsPath(programFiles + "/Dart/dart-sdk/bin") + ";"));
}

TEST_F(ToolsWindows, NodejsInstallsUsesAndActivatesTheVersion) {
  std::string home = roaming + "/nvm";
  install(home, "nvm.exe");
  install(home + "/v20.11.1", "npm.cmd");
  auto r = ensureToolVersionsPlatform(tmp.path, {{"nodejs", "20.11.1"}}, io);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(argsOf(readCalls(log)), (std::vector<std::string>{"install 20.11.1", "use 20.11.1"}));
  EXPECT_EQ(platform::GetEnvOr("NVM_HOME"), windowsPath(home));
  EXPECT_EQ(platform::GetEnvOr("NVM_SYMLINK"), windowsPath(programFiles + "/nodejs"));
  std::string path = platform::GetEnvOr("PATH");
  // The semicolon on each side makes sure the directory is a whole entry of its own and not the
  // start of a longer one.
  EXPECT_NE(path.find(";" + windowsPath(home + "/v20.11.1") + ";"), std::string::npos) << path;
  auto npm = resolveWindowsExecutable("npm");
  ASSERT_TRUE(npm) << npm.error().message;
  EXPECT_TRUE(base::equalFold(*npm, windowsPath(home + "/v20.11.1/npm.cmd"))) << *npm;
}

TEST_F(ToolsWindows, FailingNvmInstallStopsTheBootstrap) {
  install(roaming + "/nvm", "nvm.exe");
  // With hvm present, its absence from the log shows that the loop stopped, not that hvm could not
  // be found.
  install(local + "/hvm", "hvm.exe");
  set("VELK_FAKE_EXIT", "4");
  auto r = ensureToolVersionsWindows({{"nodejs", "20.11.1"}, {"hugo", "0.121.0"}}, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "exit status 4");
  EXPECT_EQ(argsOf(readCalls(log)), (std::vector<std::string>{"install 20.11.1"}));
}

TEST_F(ToolsWindows, MissingNvmIsNotFound) {
  auto r = ensureWindowsNodeTooling("20.11.1", io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "not found: nvm");
}

TEST_F(ToolsWindows, NpmMissingAfterActivation) {
  // The nvm runs succeed but leave no version directory behind, so the failure first appears when
  // npm is looked up.
  install(roaming + "/nvm", "nvm.exe");
  auto r = ensureWindowsNodeTooling("20.11.1", io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "npm not found after activating nodejs 20.11.1: not found: npm");
}

TEST_F(ToolsWindows, FlutterAndHugoThroughFvmAndHvm) {
  // Any name that does not end in .exe gets the .cmd launcher, so this also covers a manager that
  // is a batch file.
  install(local + "/Pub/Cache/bin", "fvm.bat");
  install(local + "/hvm", "hvm.exe");
  auto r = ensureToolVersionsWindows({{"flutter", "3.19.0"}, {"hugo", "0.121.0"}, {"hugo", "v0.122.0"}}, io);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(argsOf(readCalls(log)), (std::vector<std::string>{"install 3.19.0", "use 3.19.0", "use v0.121.0/extended",
                                                              "use v0.122.0/extended"}));
}

TEST_F(ToolsWindows, MissingFvmStopsMissingHvmDoesNot) {
  // A missing hvm is passed over and the whole call still succeeds, while a missing fvm ends it
  // with an error before hugo's turn.
  auto hugo = ensureToolVersionsWindows({{"hugo", "0.121.0"}}, io);
  EXPECT_TRUE(hugo) << hugo.error().message;
  auto flutter = ensureToolVersionsWindows({{"flutter", "3.19.0"}, {"hugo", "0.121.0"}}, io);
  ASSERT_FALSE(flutter);
  EXPECT_EQ(flutter.error().message, "not found: fvm");
  EXPECT_TRUE(readCalls(log).empty());
}

}  // namespace
}  // namespace velk::tools

#endif
