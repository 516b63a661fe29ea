// How children are described to Windows, checked on every build.
#include "executil/winargs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::executil::winargs {
namespace {

// Both fields hold the raw text after C++ unescaping, so a literal with four backslashes stands
// for two.
struct QuoteCase {
  std::string arg;
  std::string quoted;
};

TEST(WinArgs, QuoteArgFollowsTheWindowsParsingRules) {
  const std::vector<QuoteCase> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"a\"b", "\"a\\\"b\""},
      {"\"", "\"\\\"\""},
      {"back\\slash", "back\\slash"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
      {"\\\\server\\share", "\\\\server\\share"},
      {"caf\xC3\xA9 au lait", "\"caf\xC3\xA9 au lait\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArg(c.arg), c.quoted) << c.arg;
}

TEST(WinArgs, CommandLineQuotesTheProgramOnlyWhenItHoldsBlanks) {
  // The trailing empty argument must appear as a pair of quotes, or the child would receive three
  // arguments instead of four.
  auto line = commandLine("C:\\Program Files\\Git\\cmd\\git.exe", {"commit", "-m", "fix \"quoted\" bug", ""});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "\"C:\\Program Files\\Git\\cmd\\git.exe\" commit -m \"fix \\\"quoted\\\" bug\" \"\"");

  auto plain = commandLine("git", {"status"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, "git status");
}

// Windows reads the program name up to the next quote without honouring backslash escapes, so a
// quote inside it can't be expressed.
TEST(WinArgs, CommandLineRefusesAProgramNameWithAQuote) {
  for (const char* bad : {"", "a\"b.exe"}) {
    auto line = commandLine(bad, {});
    ASSERT_FALSE(line.has_value()) << bad;
    EXPECT_NE(line.error().message.find("invalid program name"), std::string::npos);
  }
}

TEST(WinArgs, BatchArgumentsWithCmdMetacharactersAreRefused) {
  // Quoting can't rescue these: cmd expands percent signs even inside quotes, and an embedded
  // quote ends the quoted stretch. The NUL case passes its length of 3, since construction from a
  // plain literal would stop at "a".
  const std::vector<std::string> refused = {
      "%PATH%", "100%",       "a!b",  "a^b",  "dev&calc.exe",         "a|b",     "a<b",
      "a>b",    "say \"hi\"", "a\nb", "a\rb", std::string("a\0b", 3), "\x1b[0m", "x\" & calc & \"",
  };
  for (const auto& arg : refused) {
    auto ok = checkBatchArg(arg);
    ASSERT_FALSE(ok.has_value()) << arg;
    EXPECT_NE(ok.error().message.find("cannot be passed safely to a batch file"), std::string::npos);
  }
}

TEST(WinArgs, OrdinaryBatchArgumentsAreAccepted) {
  // Parentheses, commas, semicolons and blanks lose their meaning to cmd once quoted, and tab is a
  // control character that still passes.
  const std::vector<std::string> accepted = {
      "",
      "run",
      "--port=3000",
      "iPad Pro (12.9-inch)",
      "C:\\Users\\dev\\my app\\",
      "a,b;c",
      "tab\tinside",
      "m\xC3\xBCnchen",
      "it's",
  };
  for (const auto& arg : accepted) EXPECT_TRUE(checkBatchArg(arg).has_value()) << arg;
}

TEST(WinArgs, BatchCommandLineQuotesForCmdAndForTheProgramBehindIt) {
  auto line = batchCommandLine(
      "C:\\windows\\system32\\cmd.exe", "C:\\Program Files\\nodejs\\npm.cmd",
      {"exec", "--", "expo", "--port=3000", "", "iPad Pro (12.9-inch)", "C:\\my dir\\", "C:\\plain\\"});
  ASSERT_TRUE(line.has_value()) << line.error().message;
  // With /s, cmd strips the first and last quote after /c, so the whole command gets an extra
  // outer pair. --port=3000 is quoted because cmd splits batch parameters at an equals sign.
  // /v:off keeps exclamation marks from being expanded.
  EXPECT_EQ(*line,
            "\"C:\\windows\\system32\\cmd.exe\" /d /e:on /v:off /s /c "
            "\"\"C:\\Program Files\\nodejs\\npm.cmd\" exec -- expo \"--port=3000\" \"\" \"iPad Pro (12.9-inch)\" "
            "\"C:\\my dir\\\\\" C:\\plain\\\"");
}

TEST(WinArgs, BatchCommandLineRefusesUnsafeArgumentsAndScriptPaths) {
  auto arg = batchCommandLine("cmd.exe", "C:\\tools\\npm.cmd", {"run", "dev & calc"});
  ASSERT_FALSE(arg.has_value());
  EXPECT_EQ(arg.error().message, "argument \"dev & calc\" cannot be passed safely to a batch file (it contains \"&\")");

  // The script path goes through the same check as the arguments. The message prints it escaped,
  // hence the doubled backslashes.
  auto script = batchCommandLine("cmd.exe", "C:\\100%\\x.cmd", {});
  ASSERT_FALSE(script.has_value());
  EXPECT_EQ(script.error().message,
            "argument \"C:\\\\100%\\\\x.cmd\" cannot be passed safely to a batch file (it contains \"%\")");
}

TEST(WinArgs, BatchFilesAreRecognisedByExtension) {
  EXPECT_TRUE(isBatchFile("C:\\nodejs\\npm.cmd"));
  EXPECT_TRUE(isBatchFile("C:\\x\\SETUP.BAT"));
  EXPECT_TRUE(isBatchFile("run.Cmd"));
  EXPECT_FALSE(isBatchFile("C:\\x\\git.exe"));
  // The extension comes from the last path component, so a directory ending in .cmd doesn't count.
  EXPECT_FALSE(isBatchFile("C:\\x.cmd\\tool.exe"));
  EXPECT_FALSE(isBatchFile("cmd"));
}

TEST(WinArgs, EnvironmentEntriesReplaceByNameWithoutCaseAndSort) {
  std::vector<std::string> base = {"Path=C:\\windows", "TEMP=C:\\tmp", "=C:=C:\\work", "b=1", "NODE_ENV=production"};
  std::vector<std::string> extra = {"PATH=C:\\fakes;C:\\windows", "A=2", "node_env=development", "PORT=3000"};
  // An extra entry replaces the whole base entry, spelling included: Path becomes PATH. In
  // =C:=C:\work the leading equals sign belongs to the name. Sorting ignores case, which puts b
  // between A and node_env.
  EXPECT_EQ(environmentEntries(base, extra),
            (std::vector<std::string>{"=C:=C:\\work", "A=2", "b=1", "node_env=development",
                                      "PATH=C:\\fakes;C:\\windows", "PORT=3000", "TEMP=C:\\tmp"}));
}

TEST(WinArgs, EnvironmentEntriesKeepTheBaseWhenNothingIsAdded) {
  std::vector<std::string> base = {"windir=C:\\windows", "ALLUSERSPROFILE=C:\\ProgramData"};
  EXPECT_EQ(environmentEntries(base, {}),
            (std::vector<std::string>{"ALLUSERSPROFILE=C:\\ProgramData", "windir=C:\\windows"}));
}

TEST(WinArgs, PathExtensions) {
  EXPECT_EQ(pathExtensions(""), (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
  EXPECT_EQ(pathExtensions(".COM;.EXE;.BAT;.CMD;.JS"),
            (std::vector<std::string>{".com", ".exe", ".bat", ".cmd", ".js"}));
  // Pieces are trimmed and lowercased, a missing dot is added and empty pieces are dropped.
  EXPECT_EQ(pathExtensions(" .exe ; CMD ;;"), (std::vector<std::string>{".exe", ".cmd"}));
}

struct LookCase {
  std::string program;
  std::string path;
  std::string pathext;
  std::vector<std::string> candidates;
};

// Candidates are listed in the order to try them. A name with an extension is tried as it stands
// first, then with each suffix; one without is tried with suffixes alone. A program holding a
// separator bypasses the search path. Relative entries, including the drive-relative C:tools, are
// skipped so the current directory can't supply the program.
TEST(WinArgs, LookPathCandidates) {
  const std::vector<LookCase> cases = {
      {"npm",
       "C:\\nodejs;\"C:\\Program Files\\Git\\cmd\";;C:\\bin\\",
       ".EXE;.CMD",
       {"C:\\nodejs\\npm.exe", "C:\\nodejs\\npm.cmd", "C:\\Program Files\\Git\\cmd\\npm.exe",
        "C:\\Program Files\\Git\\cmd\\npm.cmd", "C:\\bin\\npm.exe", "C:\\bin\\npm.cmd"}},
      {"git.exe", "C:\\bin", ".EXE", {"C:\\bin\\git.exe", "C:\\bin\\git.exe.exe"}},
      {"git",
       ".;bin;C:tools;\\\\server\\share\\bin;/work/fakes",
       ".EXE",
       {"\\\\server\\share\\bin\\git.exe", "/work/fakes\\git.exe"}},
      {"C:\\tools\\sops", "C:\\ignored", ".EXE;.CMD", {"C:\\tools\\sops.exe", "C:\\tools\\sops.cmd"}},
      {"..\\x.cmd", "C:\\ignored", ".EXE", {"..\\x.cmd", "..\\x.cmd.exe"}},
      {"dir.d\\prog", "", ".EXE", {"dir.d\\prog.exe"}},
      {"tool", "", ".EXE", {}},
      {"", "C:\\bin", ".EXE", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lookPathCandidates(c.program, c.path, c.pathext), c.candidates) << c.program;
}

}  // namespace
}  // namespace velk::executil::winargs
