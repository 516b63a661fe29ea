// The Windows process layer with real child processes: the fake tool
// executable and the .cmd launcher stand-in of tests/fakes.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/strings.h"
#include "base/utf16.h"
#include "executil/executil.h"
#include "platform/env.h"
#include "support/support.h"

namespace velk::executil {
namespace {

// Keeps everything up to and including the last separator, either slash or backslash, and appends
// the name. Without a separator, npos + 1 wraps to 0 and the bare name is returned.
std::string besideTestBinary(const std::string& name) {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path = base::narrow(std::wstring_view(self, n));
  return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

std::string fakeTool() { return besideTestBinary("velk_fake_tool.exe"); }
std::string fakeCmd() { return test::fakesDir() + "/fake-tool.cmd"; }

// Reverses the escapes of the log, which keep a value with line breaks on one line. A backslash
// before n, r or t gives the control character; before any other character it gives that
// character, so two backslashes become one. A lone backslash at the end is kept.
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

// What the fake tool wrote to its log.
struct Record {
  std::vector<std::string> args;
  std::string cwd;
  // A name without a value was not set in the child, which differs from a name set to an empty
  // string.
  std::map<std::string, std::optional<std::string>> env;
  // Stays empty unless the log has a stdin line, so "read nothing" and "did not report" can be
  // told apart.
  std::optional<std::string> in;
};

// Returns nothing when the log file does not exist, which the tests use as proof that no child
// ran. Otherwise each line is a kind, a space and a value.
std::optional<Record> readRecord(const std::string& log) {
  if (!std::filesystem::exists(base::fsPath(log))) return std::nullopt;
  Record r;
  for (const auto& line : base::splitLines(test::readFile(log))) {
    // Only the first space separates, so values keep their own spaces. An empty argument yields an
    // empty value, with or without the trailing space.
    auto space = line.find(' ');
    std::string kind = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "arg") r.args.push_back(unescape(value));
    if (kind == "cwd") r.cwd = unescape(value);
    if (kind == "stdin") r.in = unescape(value);
    if (kind == "env") {
      auto eq = value.find('=');
      // The tool marks an unset variable by writing its name without an equals sign.
      if (eq == std::string::npos) {
        r.env[value] = std::nullopt;
      } else {
        r.env[value.substr(0, eq)] = unescape(value.substr(eq + 1));
      }
    }
  }
  return r;
}

// Variables of this process for one test; the previous values come back.
class ScopedEnv {
 public:
  // Saves the old value only on the first call for a name. Setting VELK_FAKE_EXIT to 128 and later
  // removing it must still bring back what was there before the test.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = platform::GetEnv(name);
    apply(name, value);
  }
  // Variables that did not exist before are removed again, since their saved value is empty.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      platform::SetEnv(name, *value);
    } else {
      platform::unsetEnv(name);
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class WindowsExec : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // Depends on tmp being declared first, because its initialiser reads tmp.path.
  std::string log = tmp.path + "/fake.log";

  // Common options for a run: no input, both output streams captured, and the caller's variables
  // followed by those that tell the fake tool where to log and the launcher which program to use.
  Options capture(std::vector<std::string> env = {}) {
    Options o;
    o.in = Stdin::null;
    o.out = Stream::capture;
    o.err = Stream::capture;
    o.extraEnv = std::move(env);
    o.extraEnv.push_back("VELK_FAKE_LOG=" + log);
    o.extraEnv.push_back("VELK_FAKE_TOOL=" + fakeTool());
    return o;
  }
};

// A Windows process receives one command line string and splits it itself, so each entry strains
// the quoting. Two backslashes followed by a quote, for example, need five backslashes before the
// quote inside a quoted argument: each of the two doubled, plus one for the quote. A trailing
// backslash must not swallow the closing quote, and the last character of the UTF-8 entry needs a
// surrogate pair in UTF-16.
const std::vector<std::string> kTrickyArgs = {
    "plain",
    "two words",
    "",
    "say \"hi\"",
    "C:\\my dir\\",
    "C:\\dir\\",
    "a\\\\\"b",
    "\\\\server\\share\\",
    "tab\tinside",
    "line\nbreak",
    "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x9A\x80",
    "%PATH%",
    "a&b|c<d>e^f!",
};

TEST_F(WindowsExec, ArgumentsReachAProgramUnchanged) {
  auto r = executil::Run(fakeTool(), kTrickyArgs, capture());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 0);
  auto rec = readRecord(log);
  ASSERT_TRUE(rec.has_value());
  // Comparing whole lists also catches an empty argument that gets lost or one that is split in
  // two.
  EXPECT_EQ(rec->args, kTrickyArgs);
}

TEST_F(WindowsExec, SafeArgumentsPassThroughACmdLauncherUnchanged) {
  // These go through cmd.exe, which treats commas, semicolons and equals signs as separators in
  // unquoted batch arguments, so they must arrive quoted even without a space.
  const std::vector<std::string> args = {
      "exec",    "--port=3000",    "",     "iPad Pro (12.9-inch)", "C:\\my dir\\", "C:\\plain\\",
      "a,b;c=d", "m\xC3\xBCnchen", "it's", "tab\tinside",
  };
  auto r = executil::Run(fakeCmd(), args, capture());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The launcher's error output is added to the failure text, since a problem in the script shows
  // up there.
  EXPECT_EQ(r->status, 0) << r->err;
  auto rec = readRecord(log);
  ASSERT_TRUE(rec.has_value()) << r->err;
  EXPECT_EQ(rec->args, args);
}

TEST_F(WindowsExec, UnsafeArgumentsForACmdLauncherAreRefusedAndNothingRuns) {
  // This file would appear if cmd.exe ever ran the echo hidden in one of the arguments.
  std::string marker = tmp.path + "/injected";
  // The path is used inside a cmd.exe command, where a forward slash can be read as the start of a
  // switch.
  std::string markerWin = marker;
  for (auto& c : markerWin)
    if (c == '/') c = '\\';
  // Covers command chaining, a quote that closes the quoting early, variable expansion, a line
  // break, a pipe, the escape character and delayed expansion. Quoting alone does not stop all of
  // these, which is why the call refuses them.
  const std::vector<std::string> refused = {
      "x & echo injected > " + markerWin,
      "\" & echo injected > " + markerWin + " & \"",
      "%VELK_FAKE_LOG%",
      "x\r\necho injected > " + markerWin,
      "a|b",
      "^",
      "!x!",
  };
  for (const auto& arg : refused) {
    auto r = executil::Run(fakeCmd(), {"run", arg}, capture());
    ASSERT_FALSE(r.has_value()) << arg;
    EXPECT_NE(r.error().message.find("cannot be passed safely to a batch file"), std::string::npos)
        << r.error().message;
  }
  // Checked once after the loop: a missing log means that none of the calls got as far as the
  // tool.
  EXPECT_FALSE(readRecord(log).has_value());
  EXPECT_FALSE(std::filesystem::exists(base::fsPath(marker)));
}

TEST_F(WindowsExec, WorkingDirectoryAndExtraEnvironment) {
  std::string dir = tmp.sub("work dir \xC3\xA9");
  // VELK_FAKE_ENV lists the names the tool should report. PATH is given in capitals but asked for
  // as Path, to check that both spellings reach the same variable.
  auto opts = capture({"VELK_FAKE_ENV=NODE_ENV,PORT,VELK_UNSET_VAR,Path", "NODE_ENV=development", "PORT=3000",
                       "PATH=C:\\fakes;" + test::fakesDir()});
  opts.dir = dir;
  auto r = executil::Run(fakeTool(), {}, opts);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto rec = readRecord(log);
  ASSERT_TRUE(rec.has_value());
  // Both sides are cleaned and compared without regard to case, as the same directory can be
  // spelled with different separators or letter case.
  EXPECT_TRUE(
      base::equalFold(base::cleanPath(rec->cwd, base::PathStyle::windows),
                      base::cleanPath(std::filesystem::absolute(base::fsPath(dir)).string(), base::PathStyle::windows)))
      << rec->cwd << " vs " << dir;
  EXPECT_EQ(rec->env["NODE_ENV"], std::optional<std::string>("development"));
  EXPECT_EQ(rec->env["PORT"], std::optional<std::string>("3000"));
  EXPECT_EQ(rec->env["VELK_UNSET_VAR"], std::nullopt);
  // Names are one variable whatever their case: PATH replaced Path.
  EXPECT_EQ(rec->env["Path"], std::optional<std::string>("C:\\fakes;" + test::fakesDir()));
}

TEST_F(WindowsExec, MissingWorkingDirectoryIsAStartFailure) {
  auto opts = capture();
  opts.dir = tmp.path + "/missing";
  auto r = executil::Run(fakeTool(), {}, opts);
  ASSERT_FALSE(r.has_value());
  // A search limited to position 0 tests the prefix only; the system's own wording after it is
  // left open.
  EXPECT_EQ(r.error().message.rfind("chdir " + opts.dir + ": ", 0), 0u) << r.error().message;
}

TEST_F(WindowsExec, StdinTextAndBothStreamsDrainedTogether) {
  // All three amounts are far larger than a usual pipe buffer. If Run wrote all input before
  // reading, or emptied one output stream before the other, parent and child could wait for each
  // other forever.
  std::string input(300000, 'i');
  input += "\nlast line\xC3\xA9";
  auto opts = capture({"VELK_FAKE_STDIN=1", "VELK_FAKE_FLOOD=1000000"});
  opts.in = Stdin::text;
  opts.stdinText = input;
  auto r = executil::Run(fakeTool(), {}, opts);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->out, std::string(1000000, 'o'));
  EXPECT_EQ(r->err, std::string(1000000, 'e'));
  auto rec = readRecord(log);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->in, input);
}

TEST_F(WindowsExec, NullStdinReadsNothing) {
  auto r = executil::Run(fakeTool(), {}, capture({"VELK_FAKE_STDIN=1"}));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto rec = readRecord(log);
  ASSERT_TRUE(rec.has_value());
  // An empty string, not a missing value: the tool did read its input and met the end at once.
  EXPECT_EQ(rec->in, std::optional<std::string>(""));
}

TEST_F(WindowsExec, ExitCodesPassOnAsTheir32BitPattern) {
  // Windows exit codes are unsigned 32-bit numbers while status is an int. 4294967295 is stored as
  // -1, and the cast back to unsigned restores it. Even codes above 128 must not be taken for
  // signals.
  for (const auto& [text, code] : std::vector<std::pair<std::string, unsigned>>{
           {"0", 0u}, {"3", 3u}, {"128", 128u}, {"3221225786", 0xC000013Au}, {"4294967295", 0xFFFFFFFFu}}) {
    auto r = executil::Run(fakeTool(), {}, capture({"VELK_FAKE_EXIT=" + text}));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(static_cast<unsigned>(r->status), code) << text;
    EXPECT_FALSE(r->signaled);
  }
}

TEST_F(WindowsExec, ExitCodeOfACmdLauncherIsTheProgramsCode) {
  // The launcher's cmd.exe sits between Run and the tool, so the code has to survive one more
  // process.
  auto r = executil::Run(fakeCmd(), {}, capture({"VELK_FAKE_EXIT=42"}));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 42);
}

TEST_F(WindowsExec, RunCaptureReportsStatusAndStderrOfAFailingChild) {
  test::TempDir bin;
  // The fake tool is copied under the name git.exe into a directory of its own, so the lookup by
  // name finds it and no real git.
  std::filesystem::copy_file(base::fsPath(fakeTool()), base::fsPath(bin.path + "/git.exe"));
  // RunCapture gives the child this process's environment.
  ScopedEnv env;
  env.set("VELK_FAKE_STDERR", "fatal: not a git repository (or any of the parent directories)\n");
  env.set("VELK_FAKE_STDOUT", "ignored output\n");
  env.set("VELK_FAKE_EXIT", "128");
  // PATH holds nothing but that directory for the rest of the test.
  env.set("PATH", bin.path);
  auto r = RunCapture("git", {"rev-parse", "--show-toplevel"}, tmp.path);
  ASSERT_FALSE(r.has_value());
  // The message joins the status and the child's error output, including its line feed; what went
  // to standard output is left out.
  EXPECT_EQ(r.error().message, "exit status 128: fatal: not a git repository (or any of the parent directories)\n");
  EXPECT_EQ(r.error().kind, base::ErrorKind::exit_status);
  EXPECT_EQ(r.error().code, 128);

  // VELK_FAKE_STDERR is still set here, so the second run also shows that error output of a
  // successful child does not end up in the result.
  env.set("VELK_FAKE_EXIT", std::nullopt);
  env.set("VELK_FAKE_STDOUT", "ok\n");
  auto good = RunCapture("git", {}, tmp.path);
  ASSERT_TRUE(good.has_value()) << good.error().message;
  EXPECT_EQ(*good, "ok\n");
}

TEST_F(WindowsExec, MissingProgramIsNotFound) {
  auto r = RunCapture("velk-no-such-tool", {}, "");
  // The kind lets callers tell a missing program from one that ran and failed.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, base::ErrorKind::not_found);
  EXPECT_EQ(r.error().message, "exec: \"velk-no-such-tool\": executable file not found in %PATH%");
}

TEST_F(WindowsExec, LookPathUsesPathext) {
  test::TempDir bin;
  // Shares the base name with tool.CMD but has an extension outside PATHEXT, so the lookup must
  // pass over it.
  test::writeFile(bin.path + "/tool.txt", "not a program");
  test::writeFile(bin.path + "/tool.CMD", "@echo off\r\n");
  test::writeFile(bin.path + "/other.exe", "");
  ScopedEnv env;
  // A directory that does not exist and a relative one come first; neither may stop the search or
  // produce a relative result.
  env.set("PATH", "C:\\velk-missing-dir;relative-dir;" + bin.path);
  env.set("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  auto tool = LookPath("tool");
  ASSERT_TRUE(tool.has_value());
  EXPECT_TRUE(base::equalFold(base::baseName(*tool), "tool.cmd")) << *tool;
  EXPECT_TRUE(base::isAbsolutePath(*tool)) << *tool;
  auto other = LookPath("other");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(base::equalFold(base::baseName(*other), "other.exe")) << *other;
  // An extension in the name does not loosen the match: tool.txt exists, tool.txt.exe does not.
  EXPECT_FALSE(LookPath("tool.txt.exe").has_value());
  // With .CMD gone from PATHEXT, the same file no longer counts as a program.
  env.set("PATHEXT", ".EXE");
  EXPECT_FALSE(LookPath("tool").has_value());
}

TEST_F(WindowsExec, StartLeavesAChildRunningAndGivesItsId) {
  auto opts = capture({"VELK_FAKE_STDOUT=nobody reads this"});
  auto pid = Start(fakeTool(), {"started"}, opts);
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  // SYNCHRONIZE is the only right needed to wait for the process.
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(*pid));
  ASSERT_NE(h, nullptr);
  // Start returns while the child may still be running, so the log is complete only after this
  // wait. The limit of 60000 milliseconds keeps a stuck child from hanging the test.
  EXPECT_EQ(::WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
  ::CloseHandle(h);
  auto rec = readRecord(log);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->args, std::vector<std::string>{"started"});
}

TEST_F(WindowsExec, RunInteractiveReturnsForASuccessfulChild) {
  // The output is not captured here, so the log named in the extra environment is the only
  // evidence of what the child received.
  auto r = RunInteractive(fakeTool(), {"a b"}, tmp.path, {"VELK_FAKE_LOG=" + log});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto rec = readRecord(log);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->args, std::vector<std::string>{"a b"});
}

TEST_F(WindowsExec, RunInteractiveNamesAProgramThatCannotStart) {
  auto r = RunInteractive("velk-no-such-tool", {}, "", {});
  ASSERT_FALSE(r.has_value());
  // The name appears twice: once from the "start" prefix and once from the lookup error it wraps.
  EXPECT_EQ(r.error().message,
            "start velk-no-such-tool: exec: \"velk-no-such-tool\": executable file not found in %PATH%");
}

TEST_F(WindowsExec, RunInteractiveEndsTheCommandWithTheChildsStatus) {
  // A child that ran and failed gives silent_exit with its status in code, unlike a program that
  // could not start, which gives a message.
  auto plain = RunInteractive(fakeTool(), {}, "", {"VELK_FAKE_EXIT=3"});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, base::ErrorKind::silent_exit);
  EXPECT_EQ(plain.error().code, 3);
  // Repeats the check through the launcher with a code above the signed range: 3221225786 becomes
  // -1073741510 as an int.
  auto large = RunInteractive(fakeCmd(), {}, "", {"VELK_FAKE_EXIT=3221225786", "VELK_FAKE_TOOL=" + fakeTool()});
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().kind, base::ErrorKind::silent_exit);
  EXPECT_EQ(large.error().code, static_cast<int>(0xC000013Au));
}

TEST(WindowsTerminal, FilesAndPipesAreNotInteractive) {
  // A null stream must be answered with false rather than used.
  EXPECT_FALSE(IsInteractiveTerminal(nullptr));
  test::TempDir tmp;
  test::writeFile(tmp.path + "/in.txt", "y\n");
  std::FILE* f = std::fopen((tmp.path + "/in.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(IsInteractiveTerminal(f));
  std::fclose(f);
  // NUL is a character device, and the C runtime's _isatty reports such devices as terminals, so
  // that test alone would give the wrong answer here.
  std::FILE* nul = std::fopen("NUL", "rb");
  ASSERT_NE(nul, nullptr);
  EXPECT_FALSE(IsInteractiveTerminal(nul));
  std::fclose(nul);
}

}  // namespace
}  // namespace velk::executil

#endif
