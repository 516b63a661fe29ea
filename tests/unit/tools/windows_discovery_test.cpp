// Windows tool discovery over an in-memory Windows machine: environment
// variables, a home directory and a file system with Windows paths.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/path.h"
#include "executil/winargs.h"
#include "tools/nvm_paths.h"
#include "tools/windows_discovery.h"
#include "tools/windows_nvm.h"

namespace velk::tools {
namespace {

// The path helpers take this style as an argument, so the tests split and judge Windows paths by
// the same rules on any build host.
constexpr base::PathStyle kWin = base::PathStyle::windows;

// A Windows machine in memory. Paths are compared exactly as written, so each
// test states the spelling velk is expected to build.
struct FakeWindows {
  // Names are matched exactly, case included. Code under test writes here through setenv, so tests
  // read the outcome back from this map.
  std::map<std::string, std::string> vars;
  // An empty optional stands for a login without a home directory, which is not the same as an
  // empty string.
  std::optional<std::string> home;
  // isDir looks only here. Ancestors are added by addParents, so a test names just the deepest
  // path it needs.
  std::set<std::string> dirs;
  std::map<std::string, std::string> files;
  // Directories that exist for isDir but whose listing fails, so the two answers can be tested
  // apart.
  std::set<std::string> unlistable;
  std::vector<std::string> lookups;  // names given to the PATH search, in order

  // Adds the ancestors of a path, not the path itself. The insert in the loop condition does the
  // work, and the walk stops at the first ancestor already present, whose own ancestors were
  // entered when it was added through dir or file. Relative names end at "." or an empty parent,
  // which are never stored.
  void addParents(const std::string& path) {
    std::string parent = base::dirName(path, kWin);
    while (parent != path && !parent.empty() && parent != "." && dirs.insert(parent).second) {
      std::string next = base::dirName(parent, kWin);
      // The top of a path is its own parent, so there is nothing further up to add.
      if (next == parent) break;
      parent = next;
    }
  }
  void dir(const std::string& path) {
    dirs.insert(path);
    addParents(path);
  }
  // Also turns the parents into directories. Writing nvm\settings.txt is therefore enough to make
  // the nvm home exist.
  void file(const std::string& path, const std::string& content = "") {
    files[path] = content;
    addParents(path);
  }
  // Keeps unset (nullopt) apart from set but empty (""). Tests use both forms, because the code
  // under test is expected to treat either one as missing.
  std::optional<std::string> var(const std::string& name) const {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }

  // The callbacks hold a pointer to this machine, not a copy. The machine must outlive the WinEnv
  // and stay where it is, and later changes to its members show through an env made earlier.
  WinEnv env() {
    WinEnv e;
    e.getenv = [this](const std::string& name) { return var(name); };
    e.setenv = [this](const std::string& name, const std::string& value) { vars[name] = value; };
    e.homeDir = [this] { return home; };
    e.isDir = [this](const std::string& p) { return dirs.contains(p); };
    e.isFile = [this](const std::string& p) { return files.contains(p); };
    // Returns nullopt for a missing or unlistable directory, and an empty vector for one that
    // exists without children. Only direct children are named, directories and files alike.
    e.listDir = [this](const std::string& d) -> std::optional<std::vector<std::string>> {
      if (!dirs.contains(d) || unlistable.contains(d)) return std::nullopt;
      std::vector<std::string> names;
      // A root is its own parent, so without the p != d test it would list itself as a child.
      for (const auto& p : dirs)
        if (p != d && base::dirName(p, kWin) == d) names.push_back(base::baseName(p, kWin));
      for (const auto& [p, content] : files)
        if (base::dirName(p, kWin) == d) names.push_back(base::baseName(p, kWin));
      // Both containers iterate in sorted order, so without the reversal a caller that forgot to
      // sort could still pass.
      std::reverse(names.begin(), names.end());  // the listing order must not matter
      return names;
    };
    e.readFile = [this](const std::string& p) -> std::optional<std::string> {
      auto it = files.find(p);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    e.lookPath = [this](const std::string& name) -> std::optional<std::string> {
      // Recorded before the search, so names that were tried and missed appear in lookups too.
      lookups.push_back(name);
      // Candidates follow PATH order, and the first one that is a file wins. An unset PATH or
      // PATHEXT is passed as an empty string, and directories never match.
      for (const auto& c :
           executil::winargs::lookPathCandidates(name, var("PATH").value_or(""), var("PATHEXT").value_or(""))) {
        if (files.contains(c)) return c;
      }
      return std::nullopt;
    };
    return e;
  }
};

// A machine with every base directory set, as a Windows login gives them.
FakeWindows standardMachine() {
  FakeWindows w;
  // PATHEXT, NVM_HOME and NVM_SYMLINK are left unset; a test that needs one adds it.
  w.vars = {{"ProgramFiles", "C:\\Program Files"},
            {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
            {"LOCALAPPDATA", "C:\\Users\\dev\\AppData\\Local"},
            {"APPDATA", "C:\\Users\\dev\\AppData\\Roaming"},
            {"PATH", "C:\\Windows\\system32"}};
  w.home = "C:\\Users\\dev";
  return w;
}

// This and kRoaming must match the LOCALAPPDATA and APPDATA values in standardMachine, since
// expected paths are built from them.
const std::string kLocal = "C:\\Users\\dev\\AppData\\Local";
const std::string kRoaming = "C:\\Users\\dev\\AppData\\Roaming";

// The ten entries under Program Files (p) and its x86 twin (x), in the expected order. Tests
// address entries by index, so index 3 must stay x\nodejs.
std::vector<std::string> fixedPrefixes(const std::string& p, const std::string& x) {
  return {p + "\\Dart\\dart-sdk\\bin",
          p + "\\nodejs",
          p + "\\nvm",
          x + "\\nodejs",
          p + "\\Git\\cmd",
          p + "\\Git\\bin",
          p + "\\Git\\usr\\bin",
          p + "\\CMake\\bin",
          p + "\\nuget",
          p + "\\Docker\\Docker\\resources\\bin"};
}

// The seven per-user entries under the local (l) and roaming (r) data directories. They follow the
// ten fixed ones, at indexes 10 to 16.
std::vector<std::string> userPrefixes(const std::string& l, const std::string& r) {
  return {l + "\\velk-cli", l + "\\hvm", l + "\\Microsoft\\WinGet\\Links", l + "\\Pub\\Cache\\bin", l + "\\nvm",
          r + "\\npm",      r + "\\nvm"};
}

template <typename... Lists>
std::vector<std::string> concat(Lists... lists) {
  // The fold over the comma operator appends the lists from left to right, so argument order is
  // result order.
  std::vector<std::string> out;
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

TEST(WindowsPathPrefixes, FullListInOrderWithNvmHomeAndLink) {
  FakeWindows w = standardMachine();
  w.file(kRoaming + "\\nvm\\settings.txt", "root: C:\\Users\\dev\\AppData\\Roaming\\nvm\npath: C:\\nvm4w\\nodejs\n");
  auto env = w.env();
  // 10 fixed entries, 7 user entries and the link directory from the settings file make 18.
  std::vector<std::string> want = concat(fixedPrefixes("C:\\Program Files", "C:\\Program Files (x86)"),
                                         userPrefixes(kLocal, kRoaming), std::vector<std::string>{"C:\\nvm4w\\nodejs"});
  // The nvm home R\nvm is already entry 17, so it is not repeated.
  EXPECT_EQ(windowsPathPrefixes(env), want);
}

// Covers both ways a base directory can be missing: ProgramFiles is removed, while the x86
// variable is present but empty. Each must give its default.
TEST(WindowsPathPrefixes, ProgramFilesUnsetFallsBackToDefault) {
  FakeWindows w = standardMachine();
  w.vars.erase("ProgramFiles");
  w.vars["ProgramFiles(x86)"] = "";
  auto prefixes = windowsPathPrefixes(w.env());
  ASSERT_FALSE(prefixes.empty());
  EXPECT_EQ(prefixes.front(), "C:\\Program Files\\Dart\\dart-sdk\\bin");
  EXPECT_EQ(prefixes.at(3), "C:\\Program Files (x86)\\nodejs");
  // No nvm anywhere: the link directory falls back to P\nodejs, already entry 2.
  EXPECT_EQ(prefixes.size(), 17u);
}

// One variable is unset and the other empty, and both must be rebuilt from the home directory. The
// D: drive shows that the result comes from home and not from a fixed C: path.
TEST(WindowsPathPrefixes, AppDataUnsetUsesHomeDirectory) {
  FakeWindows w = standardMachine();
  w.vars.erase("LOCALAPPDATA");
  w.vars["APPDATA"] = "";
  w.home = "D:\\Home\\ana";
  auto prefixes = windowsPathPrefixes(w.env());
  ASSERT_GE(prefixes.size(), 17u);
  // Skips the ten fixed entries and takes the seven user entries that follow, indexes 10 to 16.
  std::vector<std::string> user(prefixes.begin() + 10, prefixes.begin() + 17);
  EXPECT_EQ(user, userPrefixes("D:\\Home\\ana\\AppData\\Local", "D:\\Home\\ana\\AppData\\Roaming"));
}

// With no base for the user entries they must vanish, not turn into paths that lack their front
// part. Only the ten fixed entries remain.
TEST(WindowsPathPrefixes, NoAppDataAndNoHomeGivesNoRelativeEntries) {
  FakeWindows w = standardMachine();
  w.vars.erase("LOCALAPPDATA");
  w.vars.erase("APPDATA");
  w.home.reset();
  auto env = w.env();
  auto prefixes = windowsPathPrefixes(env);
  EXPECT_EQ(prefixes, concat(fixedPrefixes("C:\\Program Files", "C:\\Program Files (x86)")));
  for (const auto& p : prefixes) EXPECT_TRUE(base::isAbsolutePath(p, kWin)) << p;
  EXPECT_EQ(windowsLocalAppData(env), "");
  EXPECT_EQ(windowsAppData(env), "");
  // The per-tool candidates use the same base directories, so they must drop entries without a
  // base as well.
  for (const std::string tool : {"velk", "fvm", "hvm", "npm", "nvm", "node"})
    for (const auto& c : windowsKnownExecutableCandidates(env, tool)) EXPECT_TRUE(base::isAbsolutePath(c, kWin)) << c;
}

TEST(WindowsUniqueStrings, TrimsDropsEmptyKeepsFirstCaseSensitive) {
  // Duplicates are judged after trimming: " C:\a " and the later "C:\a" count as one, while "c:\A"
  // differs in case and stays.
  EXPECT_EQ(uniqueStrings({" C:\\a ", "", "C:\\b", "C:\\a", "  ", "c:\\A", "C:\\b\t"}),
            (std::vector<std::string>{"C:\\a", "C:\\b", "c:\\A"}));
  EXPECT_TRUE(uniqueStrings({}).empty());
}

// The refresh does not look for entries it added before, so a second call leaves the whole list on
// PATH twice.
TEST(WindowsRefreshPath, PutsListInFrontOnEveryCall) {
  FakeWindows w = standardMachine();
  auto env = w.env();
  // Built before the first refresh. Each entry carries its own ";", so the old PATH can follow
  // directly.
  const std::string list = [&] {
    std::string s;
    for (const auto& p : windowsPathPrefixes(env)) s += p + ";";
    return s;
  }();
  refreshWindowsPath(env);
  EXPECT_EQ(w.vars["PATH"], list + "C:\\Windows\\system32");
  refreshWindowsPath(env);
  EXPECT_EQ(w.vars["PATH"], list + list + "C:\\Windows\\system32");
}

// Without an nvm home neither variable may be written, whether NVM_SYMLINK was already set (first
// machine) or not (second machine).
TEST(WindowsRefreshPath, WithoutNvmLeavesNvmVariablesAlone) {
  FakeWindows w = standardMachine();
  w.vars["NVM_SYMLINK"] = "E:\\custom\\node";
  auto env = w.env();
  EXPECT_EQ(windowsNvmHome(env), "");
  refreshWindowsPath(env);
  EXPECT_FALSE(w.vars.contains("NVM_HOME"));
  EXPECT_EQ(w.vars["NVM_SYMLINK"], "E:\\custom\\node");

  FakeWindows bare = standardMachine();
  auto bareEnv = bare.env();
  // The lookup itself still answers with the default link; it is the refresh that must not store
  // it.
  EXPECT_EQ(windowsNvmSymlink(bareEnv), "C:\\Program Files\\nodejs");
  refreshWindowsPath(bareEnv);
  EXPECT_FALSE(bare.vars.contains("NVM_HOME"));
  EXPECT_FALSE(bare.vars.contains("NVM_SYMLINK"));
}

// The relative root is refused, so the home stays the directory holding the settings file. The
// path entry wins over NVM_SYMLINK and is stored with backslashes and without the doubled
// separator or the carriage return.
TEST(WindowsRefreshPath, ConfiguresNvmVariablesFromSettings) {
  FakeWindows w = standardMachine();
  w.file(kLocal + "\\nvm\\settings.txt", "root: relative\r\npath: C:/nvm4w//nodejs\r\n");
  w.vars["NVM_SYMLINK"] = "E:\\ignored";
  auto env = w.env();
  refreshWindowsPath(env);
  EXPECT_EQ(w.vars["NVM_HOME"], kLocal + "\\nvm");
  EXPECT_EQ(w.vars["NVM_SYMLINK"], "C:\\nvm4w\\nodejs");
}

TEST(WindowsRefreshPath, LinkFallsBackToVariableThenProgramFiles) {
  FakeWindows w = standardMachine();
  // The home exists but has no settings file, so the link has to come from the next sources.
  w.dir(kRoaming + "\\nvm");
  w.vars["NVM_SYMLINK"] = " E:/link/ ";
  auto env = w.env();
  refreshWindowsPath(env);
  EXPECT_EQ(w.vars["NVM_HOME"], kRoaming + "\\nvm");
  EXPECT_EQ(w.vars["NVM_SYMLINK"], "E:\\link");
  // Replaces the value the first refresh stored. A relative link is refused, which leaves Program
  // Files\nodejs.
  w.vars["NVM_SYMLINK"] = "link";
  refreshWindowsPath(env);
  EXPECT_EQ(w.vars["NVM_SYMLINK"], "C:\\Program Files\\nodejs");
}

// The settings file makes the roaming directory a valid home too, so this shows that the root
// entry is preferred over it.
TEST(WindowsNvmHome, SettingsRootWinsWhenItExists) {
  FakeWindows w = standardMachine();
  w.dir("C:\\nvm");
  w.file(kRoaming + "\\nvm\\settings.txt", "root: C:\\nvm\n");
  EXPECT_EQ(windowsNvmHome(w.env()), "C:\\nvm");
}

TEST(WindowsNvmHome, RejectedOrMissingRootKeepsSettingsDirectory) {
  for (const std::string root : {".", "nodes", "..\\x", "C:\\missing", "C:"}) {
    FakeWindows w = standardMachine();
    // Makes the relative name exist, so "nodes" is refused for its form and not because it is
    // missing. "C:\missing" covers the opposite case: right form, no directory.
    w.dir("nodes");
    w.file(kRoaming + "\\nvm\\settings.txt", "root: " + root + "\n");
    EXPECT_EQ(windowsNvmHome(w.env()), kRoaming + "\\nvm") << root;
  }
}

// Roaming and local homes both exist, so a refused NVM_HOME must lead to the roaming one, which
// comes first.
TEST(WindowsNvmHome, NvmHomeVariableMustBeAnExistingDrivePath) {
  FakeWindows w = standardMachine();
  w.dir(kRoaming + "\\nvm");
  w.dir(kLocal + "\\nvm");
  w.vars["NVM_HOME"] = "D:\\gone";
  EXPECT_EQ(windowsNvmHome(w.env()), kRoaming + "\\nvm");

  // This directory exists in the machine, so only the lack of a drive can rule it out.
  w.dir("nvmrel");
  w.vars["NVM_HOME"] = "nvmrel";
  EXPECT_EQ(windowsNvmHome(w.env()), kRoaming + "\\nvm");

  w.dir("D:\\tools\\nvm");
  // Accepted once the blanks and the trailing slash are gone and the slashes are turned; the
  // existence check needs that cleaned spelling.
  w.vars["NVM_HOME"] = "  D:/tools/nvm/  ";
  EXPECT_EQ(windowsNvmHome(w.env()), "D:\\tools\\nvm");
}

// Directories are added from the lowest priority to the highest, so each new one must take over
// from the one before it.
TEST(WindowsNvmHome, CandidatesInOrderRoamingLocalProgramFiles) {
  FakeWindows w = standardMachine();
  EXPECT_EQ(windowsNvmHome(w.env()), "");
  w.dir("C:\\Program Files\\nvm");
  EXPECT_EQ(windowsNvmHome(w.env()), "C:\\Program Files\\nvm");
  w.dir(kLocal + "\\nvm");
  EXPECT_EQ(windowsNvmHome(w.env()), kLocal + "\\nvm");
  w.dir(kRoaming + "\\nvm");
  EXPECT_EQ(windowsNvmHome(w.env()), kRoaming + "\\nvm");
}

TEST(WindowsNvmSymlink, SettingsPathThenVariableThenProgramFiles) {
  FakeWindows w = standardMachine();
  // The key has a capital letter and blanks around it, and must still be read as "path".
  w.file(kRoaming + "\\nvm\\settings.txt", "  Path : D:\\nodejs  \n");
  w.vars["NVM_SYMLINK"] = "E:\\link";
  EXPECT_EQ(windowsNvmSymlink(w.env()), "D:\\nodejs");

  // Replaces the content only; the file and its directories are already there.
  w.files[kRoaming + "\\nvm\\settings.txt"] = "path: relative\\node\n";
  EXPECT_EQ(windowsNvmSymlink(w.env()), "E:\\link");

  w.vars["NVM_SYMLINK"] = "..";
  EXPECT_EQ(windowsNvmSymlink(w.env()), "C:\\Program Files\\nodejs");
}

// A home without settings.txt is normal and gives an empty map. When a key occurs twice the later
// line wins, here C:\y over C:\x.
TEST(WindowsNvmSettings, UnreadableSettingsGiveNoPairs) {
  FakeWindows w = standardMachine();
  w.dir(kRoaming + "\\nvm");
  EXPECT_TRUE(readNvmSettings(w.env(), kRoaming + "\\nvm").empty());
  w.file(kRoaming + "\\nvm\\settings.txt", "root: C:\\x\nroot: C:\\y\n");
  EXPECT_EQ(readNvmSettings(w.env(), kRoaming + "\\nvm"), (std::map<std::string, std::string>{{"root", "C:\\y"}}));
}

class NvmVersions : public ::testing::Test {
 protected:
  FakeWindows w = standardMachine();
  std::string home = kRoaming + "\\nvm";
  // Creates the empty nvm home before each test. GoogleTest builds a new fixture object per test,
  // so versions and PATH changes do not carry over.
  void SetUp() override { w.dir(home); }
};

TEST_F(NvmVersions, ActivatePrefersVPrefixedDirectory) {
  w.dir(home + "\\v20.11.1");
  w.dir(home + "\\20.11.1");
  auto env = w.env();
  activateWindowsNodeVersion(env, "20.11.1");
  EXPECT_EQ(w.vars["PATH"], home + "\\v20.11.1;C:\\Windows\\system32");
  // The "v" spelling must lead to the same directory. As that is already first on PATH, nothing is
  // added a second time.
  activateWindowsNodeVersion(env, "v20.11.1");
  EXPECT_EQ(w.vars["PATH"], home + "\\v20.11.1;C:\\Windows\\system32");
}

// The request has a "v" but the directory does not, so the lookup has to try the name without it
// as well.
TEST_F(NvmVersions, ActivateFallsBackToBareVersionDirectory) {
  w.dir(home + "\\18.19.0");
  activateWindowsNodeVersion(w.env(), "v18.19.0");
  EXPECT_EQ(w.vars["PATH"], home + "\\18.19.0;C:\\Windows\\system32");
}

// Three reasons to do nothing: the version is not installed, the version is blank, or there is no
// nvm home at all.
TEST_F(NvmVersions, ActivateWithoutInstalledVersionOrHomeChangesNothing) {
  activateWindowsNodeVersion(w.env(), "22.1.0");
  EXPECT_EQ(w.vars["PATH"], "C:\\Windows\\system32");
  activateWindowsNodeVersion(w.env(), "  ");
  EXPECT_EQ(w.vars["PATH"], "C:\\Windows\\system32");

  FakeWindows none = standardMachine();
  // This version directory lies under the default link directory, which must not stand in for a
  // missing home.
  none.dir("C:\\Program Files\\nodejs\\v22.1.0");
  activateWindowsNodeVersion(none.env(), "22.1.0");
  EXPECT_EQ(none.vars["PATH"], "C:\\Windows\\system32");
}

TEST_F(NvmVersions, ActivateNeverLeavesTheHome) {
  // The target has to exist; otherwise PATH would stay unchanged merely because the directory was
  // not found.
  w.dir("C:\\repo\\bin");
  // The home is five levels below C:\.
  for (const std::string version : {"..", "..\\..\\..\\..\\..\\repo\\bin", "../../../../../repo/bin",
                                    "v../../../../../../repo/bin", "C:\\repo\\bin"}) {
    activateWindowsNodeVersion(w.env(), version);
    EXPECT_EQ(w.vars["PATH"], "C:\\Windows\\system32") << version;
  }
}

TEST(WindowsPrependPath, ComparesWithoutCaseAndOnlyAtTheFront) {
  FakeWindows w = standardMachine();
  auto env = w.env();
  prependWindowsPath(env, "  ");
  EXPECT_EQ(w.vars["PATH"], "C:\\Windows\\system32");
  // Same directory in other letter case: it counts as present, and the spelling already on PATH is
  // kept.
  w.vars["PATH"] = "c:\\node;C:\\Windows";
  prependWindowsPath(env, " C:\\NODE ");
  EXPECT_EQ(w.vars["PATH"], "c:\\node;C:\\Windows");
  // A match further back does not count. The entry is put in front and the old one stays where it
  // was.
  w.vars["PATH"] = "C:\\Windows;C:\\node";
  prependWindowsPath(env, "C:\\node");
  EXPECT_EQ(w.vars["PATH"], "C:\\node;C:\\Windows;C:\\node");
  // C:\nodejs begins with the text C:\node, so this fails if only the start of PATH is compared
  // instead of the whole first entry.
  w.vars["PATH"] = "C:\\nodejs;C:\\Windows";
  prependWindowsPath(env, "C:\\node");
  EXPECT_EQ(w.vars["PATH"], "C:\\node;C:\\nodejs;C:\\Windows");
}

// Plain character order puts "V" before "v", and "v8" after "v20" because '8' is greater than '2'.
// Names such as "vendor", "nodejs" and the bare "20.11.1" are left out.
TEST_F(NvmVersions, InstalledDirectoriesSortedByNameNotVersion) {
  for (const char* d : {"v8.17.0", "v20.11.1", "v18.19.0", "vendor", "V22.0.0", "20.11.1", "nodejs"})
    w.dir(home + "\\" + d);
  w.file(home + "\\v9.0.0");  // a file, not a directory
  std::vector<std::string> want = {home + "\\V22.0.0", home + "\\v18.19.0", home + "\\v20.11.1", home + "\\v8.17.0"};
  EXPECT_EQ(nvmInstalledVersionDirectories(w.env()), want);
}

// A failed listing and a missing home must both end in an empty list, not an error.
TEST_F(NvmVersions, UnlistableHomeOrNoHomeGivesNoDirectories) {
  w.dir(home + "\\v20.11.1");
  w.unlistable.insert(home);
  EXPECT_TRUE(nvmInstalledVersionDirectories(w.env()).empty());
  FakeWindows none = standardMachine();
  EXPECT_TRUE(nvmInstalledVersionDirectories(none.env()).empty());
}

TEST_F(NvmVersions, KnownCandidatesPerTool) {
  w.dir(home + "\\v18.19.0");
  w.dir(home + "\\v20.11.1");
  w.vars["NVM_SYMLINK"] = "C:/nvm4w/nodejs";
  // The nvm candidates use this value trimmed, without asking whether the directory exists.
  w.vars["NVM_HOME"] = "  D:\\nvmhome ";
  auto env = w.env();
  const std::string l = kLocal, r = kRoaming, p = "C:\\Program Files";
  // Order matters inside each list, since it is the order in which places are tried. Tool names
  // are case sensitive, so "NPM" has no candidates, just like a tool without known places.
  std::map<std::string, std::vector<std::string>> want = {
      {"velk", {l + "\\velk-cli\\velk.exe"}},
      {"fvm", {l + "\\Pub\\Cache\\bin\\fvm.bat", l + "\\Pub\\Cache\\bin\\fvm.cmd", l + "\\Pub\\Cache\\bin\\fvm"}},
      {"hvm", {l + "\\hvm\\hvm.exe"}},
      {"npm",
       {"C:\\nvm4w\\nodejs\\npm.cmd", p + "\\nodejs\\npm.cmd", r + "\\npm\\npm.cmd", home + "\\v18.19.0\\npm.cmd",
        home + "\\v20.11.1\\npm.cmd"}},
      {"nvm", {"D:\\nvmhome\\nvm.exe", l + "\\nvm\\nvm.exe", r + "\\nvm\\nvm.exe", p + "\\nvm\\nvm.exe"}},
      {"node",
       {"C:\\nvm4w\\nodejs\\node.exe", p + "\\nodejs\\node.exe", "C:\\Program Files (x86)\\nodejs\\node.exe",
        l + "\\nvm\\nodejs\\node.exe", home + "\\v18.19.0\\node.exe", home + "\\v20.11.1\\node.exe"}},
      {"NPM", {}},
      {"git", {}},
      {"", {}},
  };
  // NVM_HOME names a directory that does not exist, so the home stays R\nvm.
  for (const auto& [tool, candidates] : want)
    EXPECT_EQ(windowsKnownExecutableCandidates(env, tool), candidates) << tool;
}

// Unusable values must be skipped entirely, so the next source moves to the front and no candidate
// is built from a relative or blank base.
TEST_F(NvmVersions, KnownCandidatesSkipUnacceptedLinkAndEmptyHome) {
  w.vars["NVM_SYMLINK"] = "relative\\node";
  w.vars["NVM_HOME"] = "   ";
  auto env = w.env();
  auto npm = windowsKnownExecutableCandidates(env, "npm");
  ASSERT_FALSE(npm.empty());
  EXPECT_EQ(npm.front(), "C:\\Program Files\\nodejs\\npm.cmd");
  auto nvm = windowsKnownExecutableCandidates(env, "nvm");
  ASSERT_FALSE(nvm.empty());
  EXPECT_EQ(nvm.front(), kLocal + "\\nvm\\nvm.exe");
}

// PATH starts with system32 alone, so the file can be met there only after the refresh has added
// Pub\Cache\bin. The single lookup shows that no suffixed name had to be tried.
TEST(WindowsResolve, FvmFoundThroughPathBeforeKnownPlaces) {
  FakeWindows w = standardMachine();
  w.file(kLocal + "\\Pub\\Cache\\bin\\fvm.bat");
  auto env = w.env();
  auto found = resolveWindowsExecutable(env, "fvm");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, kLocal + "\\Pub\\Cache\\bin\\fvm.bat");
  EXPECT_EQ(w.lookups, (std::vector<std::string>{"fvm"}));
}

TEST(WindowsResolve, ScriptSuffixesTriedWhenPathextLacksThem) {
  FakeWindows w = standardMachine();
  w.vars["PATHEXT"] = ".EXE";
  w.file("C:\\tools\\fvm.bat");
  w.vars["PATH"] = "C:\\tools";
  auto found = resolveWindowsExecutable(w.env(), "fvm");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, "C:\\tools\\fvm.bat");
  EXPECT_EQ(w.lookups, (std::vector<std::string>{"fvm", "fvm.cmd", "fvm.bat"}));
}

TEST(WindowsResolve, KnownPlaceUsedWhenPathHasNothing) {
  FakeWindows w = standardMachine();
  // Version directories are not among the PATH prefixes, so this npm.cmd can be reached only
  // through the known candidates.
  w.dir(kRoaming + "\\nvm\\v20.11.1");
  w.file(kRoaming + "\\nvm\\v20.11.1\\npm.cmd");
  auto env = w.env();
  auto found = resolveWindowsExecutable(env, "npm");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, kRoaming + "\\nvm\\v20.11.1\\npm.cmd");
  // The search refreshed PATH and configured nvm on the way.
  EXPECT_TRUE(w.vars["PATH"].starts_with("C:\\Program Files\\Dart\\dart-sdk\\bin;"));
  EXPECT_EQ(w.vars["NVM_HOME"], kRoaming + "\\nvm");
  EXPECT_EQ(w.vars["NVM_SYMLINK"], "C:\\Program Files\\nodejs");
}

TEST(WindowsResolve, PathWinsOverKnownPlaces) {
  FakeWindows w = standardMachine();
  w.file("C:\\Windows\\system32\\hvm.exe");
  w.file(kLocal + "\\hvm\\hvm.exe");
  auto found = resolveWindowsExecutable(w.env(), "hvm");
  ASSERT_TRUE(found);
  // L\hvm is one of the prefixes, so PATH meets it before system32.
  EXPECT_EQ(*found, kLocal + "\\hvm\\hvm.exe");
  // With the copy in the user directory gone, the search on the same machine must reach system32,
  // which stands behind all the prefixes.
  w.files.erase(kLocal + "\\hvm\\hvm.exe");
  found = resolveWindowsExecutable(w.env(), "hvm");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "C:\\Windows\\system32\\hvm.exe");
}

TEST(WindowsResolve, NotFoundNamesTheTool) {
  FakeWindows w = standardMachine();
  w.dir(kLocal + "\\Pub\\Cache\\bin\\fvm");  // a directory is not a program
  // Covers a tool with known places, one without any, and an empty name, whose message ends right
  // after the colon and blank.
  for (const std::string name : {"fvm", "mise", ""}) {
    auto found = resolveWindowsExecutable(w.env(), name);
    ASSERT_FALSE(found) << name;
    EXPECT_EQ(found.error().message, "not found: " + name);
    EXPECT_EQ(found.error().kind, base::ErrorKind::not_found);
  }
}

TEST(WindowsExists, EmptyPathIsNeitherFileNorDirectory) {
  FakeWindows w;
  // Entered directly so that the callbacks would answer yes for "". The helpers must therefore
  // refuse an empty path before asking them.
  w.dirs.insert("");
  w.files[""] = "";
  auto env = w.env();
  EXPECT_FALSE(dirExists(env, ""));
  EXPECT_FALSE(fileExists(env, ""));
  w.dir("C:\\d");
  w.file("C:\\d\\f");
  EXPECT_TRUE(dirExists(env, "C:\\d"));
  EXPECT_FALSE(fileExists(env, "C:\\d"));
  EXPECT_TRUE(fileExists(env, "C:\\d\\f"));
  EXPECT_FALSE(dirExists(env, "C:\\d\\f"));
}

}  // namespace
}  // namespace velk::tools
