// The managed sops tool: release names, checksums, directories and texts as
// plain functions, and the download, verification and installation against
// a release server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/crypto.h"
#include "sopstool/sops.h"
#include "sopstool/sops_internal.h"
#include "support/captured_console.h"
#include "support/console_lines.h"
#include "support/release_server.h"
#include "support/scoped_env.h"
#include "support/support.h"

namespace velk::sopstool {
namespace {

using test::kInfo;
using test::kOK;
using test::kWarn;

namespace fs = std::filesystem;
using test::ReleaseServer;
using test::ScopedEnv;
using test::TempDir;

// The path as the release server sees it, without a host. It ends in a slash so that a file name
// can be appended directly.
const std::string kReleaseDir = "/getsops/sops/releases/download/v3.9.4/";

using test::sha256Hex;

// True for a directory as well as for a file.
bool exists(const std::string& path) { return fs::exists(base::fsPath(path)); }

// Names go into a set because directory iteration has no fixed order. Only the top level is
// listed, and a missing directory makes the iterator throw. Comparing the full set is how the
// tests notice a leftover ".download" file.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(base::fsPath(dir))) names.insert(e.path().filename().string());
  return names;
}

// ------------------------------------------------------------ pure functions

TEST(SopsRelease, FileNamesPerSystemAndArchitecture) {
  struct Case {
    // An empty want marks a pair of system and architecture for which there is no release file.
    std::string os, arch, want;
  };
  for (const auto& c : std::vector<Case>{
           {"windows", "amd64", "sops-v3.9.4.exe"},
           {"linux", "amd64", "sops-v3.9.4.linux.amd64"},
           {"linux", "arm64", "sops-v3.9.4.linux.arm64"},
           {"darwin", "amd64", "sops-v3.9.4.darwin.amd64"},
           {"darwin", "arm64", "sops-v3.9.4.darwin.arm64"},
           {"windows", "arm64", ""},
           {"linux", "386", ""},
           {"freebsd", "amd64", ""},
       }) {
    EXPECT_EQ(sopsReleaseFileFor(c.os, c.arch), c.want) << c.os << "/" << c.arch;
  }
  // One checksum file covers the whole release, so its name takes no system or architecture.
  EXPECT_EQ(sopsChecksumsFile(), "sops-v3.9.4.checksums.txt");
}

TEST(SopsRelease, URLsUnderTheConfiguredHost) {
  ScopedEnv env;
  // An empty value counts as unset and gives the default host.
  env.set(kSopsDownloadBaseEnv, "");
  EXPECT_EQ(sopsDownloadBase(), "https://github.com");
  EXPECT_EQ(sopsReleaseURL(sopsDownloadBase(), "sops-v3.9.4.exe"),
            "https://github.com/getsops/sops/releases/download/v3.9.4/sops-v3.9.4.exe");
  // Slashes at the end are dropped while the path prefix stays, so "/mirror//" continues as
  // "/mirror/getsops/...".
  env.set(kSopsDownloadBaseEnv, "http://127.0.0.1:8080/mirror//");
  EXPECT_EQ(sopsReleaseURL(sopsDownloadBase(), "sops-v3.9.4.checksums.txt"),
            "http://127.0.0.1:8080/mirror/getsops/sops/releases/download/v3.9.4/sops-v3.9.4.checksums.txt");
}

TEST(SopsChecksums, FindsTheEntryOfExactlyThatFile) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // Six upper-case digits and 58 zeros make the 64 digits of a SHA-256. The expected result is in
  // lower case, so that it can be compared directly with a computed hash.
  const std::string c = "ABCDEF" + std::string(58, '0');
  // The sbom entry comes first and starts with the name of the binary after it, so matching by
  // prefix would return a where b is right. The other lines cover a CRLF ending, the "*" that
  // marks binary mode, a hash that is too short and a line with an extra field.
  const std::string sums = a + "  sops-v3.9.4.linux.amd64.sbom.json\n" + b + "  sops-v3.9.4.linux.amd64\r\n" + c +
                           " *sops-v3.9.4.exe\n" + "xyz  sops-v3.9.4.darwin.arm64\n" + a +
                           "  sops-v3.9.4.darwin.amd64 extra\n";
  struct Case {
    std::string file;
    std::optional<std::string> want;
  };
  for (const auto& k : std::vector<Case>{
           {"sops-v3.9.4.linux.amd64", b},
           {"sops-v3.9.4.linux.amd64.sbom.json", a},
           {"sops-v3.9.4.exe", "abcdef" + std::string(58, '0')},
           {"sops-v3.9.4.darwin.arm64", std::nullopt},  // not a SHA-256
           {"sops-v3.9.4.darwin.amd64", std::nullopt},  // not a checksum line
           {"sops-v3.9.4.linux.arm64", std::nullopt},   // not listed
           {"sops-v3.9.4", std::nullopt},
       }) {
    EXPECT_EQ(findChecksum(sums, k.file), k.want) << k.file;
  }
  EXPECT_EQ(findChecksum("", "sops-v3.9.4.exe"), std::nullopt);
}

TEST(SopsManagedDir, PerSystemRules) {
  struct Case {
    // The rules are passed in and not taken from the host, so the Windows, XDG and Apple cases run
    // on each system.
    platform::DirRules rules;
    std::map<std::string, std::string> env;
    std::string want;  // empty: an error
  };
  // An empty LOCALAPPDATA and a missing one give the same fallback. With neither that nor a home
  // directory there is nothing to build a path from, which is an error and not a relative path.
  for (const auto& c : std::vector<Case>{
           {platform::DirRules::windows,
            {{"LOCALAPPDATA", R"(C:\Users\dev\AppData\Local)"}, {"USERPROFILE", R"(C:\Users\dev)"}},
            R"(C:\Users\dev\AppData\Local\velk\tools)"},
           // Without LOCALAPPDATA the tools live under the home directory.
           {platform::DirRules::windows,
            {{"LOCALAPPDATA", ""}, {"USERPROFILE", R"(D:\home\dev)"}},
            R"(D:\home\dev\AppData\Local\velk\tools)"},
           {platform::DirRules::windows,
            {{"USERPROFILE", R"(D:\home\dev)"}},
            R"(D:\home\dev\AppData\Local\velk\tools)"},
           {platform::DirRules::windows, {}, ""},
           {platform::DirRules::xdg, {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/dev"}}, "/data/velk/tools"},
           {platform::DirRules::xdg, {{"HOME", "/home/dev"}}, "/home/dev/.local/share/velk/tools"},
           {platform::DirRules::xdg, {}, ""},
           {platform::DirRules::apple, {{"HOME", "/Users/dev"}}, "/Users/dev/Library/Application Support/velk/tools"},
       }) {
    // Stands in for the process environment. It returns nullopt for a name that is absent but an
    // empty string for one set to nothing, so both forms reach managedDirFor.
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto dir = managedDirFor(c.rules, lookup);
    if (c.want.empty()) {
      // The path is only printed when the expectation fails, which is when dir does hold a value.
      EXPECT_FALSE(dir) << *dir;
    } else {
      ASSERT_TRUE(dir) << dir.error().message;
      EXPECT_EQ(*dir, c.want);
    }
  }
}

TEST(SopsPlan, NamesSystemArchitectureAndDirectory) {
  EXPECT_EQ(planTextFor("linux", "amd64", "/home/dev/.local/share/velk/tools", "/home/dev"),
            "download sops 3.9.4 for Linux (amd64) into ~/.local/share/velk/tools");
  // The system name "darwin" is shown to the user as macOS, and the blank in the directory name is
  // left unquoted.
  EXPECT_EQ(planTextFor("darwin", "arm64", "/Users/dev/Library/Application Support/velk/tools", "/Users/dev"),
            "download sops 3.9.4 for macOS (arm64) into ~/Library/Application Support/velk/tools");
  // Only a whole leading home directory becomes "~".
  EXPECT_EQ(planTextFor("linux", "arm64", "/home/developer/velk/tools", "/home/dev"),
            "download sops 3.9.4 for Linux (arm64) into /home/developer/velk/tools");
  // With an empty home directory nothing is shortened.
  EXPECT_EQ(planTextFor("linux", "amd64", "/data/velk/tools", ""),
            "download sops 3.9.4 for Linux (amd64) into /data/velk/tools");
#ifdef _WIN32
  // On Windows the text names the variable instead of the expanded directory and leaves out the
  // architecture, so it can be compared with a fixed string.
  EXPECT_EQ(installPlanDescription(), "download sops 3.9.4 for Windows into %LOCALAPPDATA%\\velk\\tools");
#endif
}

TEST(SopsProgress, BarWhenTheSizeIsKnownAmountOtherwise) {
  constexpr std::uint64_t M = 1 << 20;
  EXPECT_EQ(sopsProgressLine(0, 40 * M), "sops: [------------------------------]   0% 0.0 MiB of 40.0 MiB");
  // The bar has 30 cells. A quarter of them is 7.5, and the fraction is dropped, so 7 are filled.
  EXPECT_EQ(sopsProgressLine(10 * M, 40 * M), "sops: [#######-----------------------]  25% 10.0 MiB of 40.0 MiB");
  EXPECT_EQ(sopsProgressLine(40 * M, 40 * M), "sops: [##############################] 100% 40.0 MiB of 40.0 MiB");
  // A server that sends more than it announced never shows more than 100%.
  EXPECT_EQ(sopsProgressLine(41 * M, 40 * M), "sops: [##############################] 100% 40.0 MiB of 40.0 MiB");
  EXPECT_EQ(sopsProgressLine(3 * M / 2, std::nullopt), "sops: 1.5 MiB received");
  // A total of 0 is handled like an unknown size, so no percentage is worked out from it. Five
  // bytes round down to 0.0 MiB.
  EXPECT_EQ(sopsProgressLine(5, 0), "sops: 0.0 MiB received");
}

// ------------------------------------------------------------ download

class SopsDownload : public ::testing::Test {
 protected:
  ReleaseServer server;
  TempDir dir;
  // dest and url are initialised from dir and server. Members are initialised in the order of
  // declaration, so those two must stay above them.
  std::string dest = dir.path + "/sops.exe";
  std::string url = server.url("/sops-v3.9.4.exe");
  test::CapturedConsole io;
};

TEST_F(SopsDownload, SavesTheBodyExecutableAndReplacesAnEarlierFile) {
  // The body has 200009 bytes, fewer than the 300000 of the leftover file below. If that file were
  // not truncated, its tail would show up in the result.
  const std::string body = "new sops\n" + std::string(200000, 'z');
  server.serve("/sops-v3.9.4.exe", 200, body);
  test::writeFile(dest, "old sops");
  // An interrupted earlier download is overwritten, not appended to.
  test::writeFile(dest + ".download", std::string(300000, 'q'));
  ASSERT_TRUE(downloadFile(url, dest, io));
  EXPECT_EQ(test::readFile(dest), body);
  // The temporary file must be gone once the download is in place.
  EXPECT_EQ(filesIn(dir.path), std::set<std::string>{"sops.exe"});
  // Standard error is no terminal here: no progress is drawn.
  EXPECT_EQ(io.err(), "");
#ifndef _WIN32
  // The mask drops bits outside the permission set, and the rest must be exactly 0755, whatever
  // mode the earlier file had.
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
#endif
}

TEST_F(SopsDownload, EmptyBodyStillMakesAFile) {
  // No data arrives for an empty body, so the file has to be created independently of the first
  // write.
  server.serve("/sops-v3.9.4.exe", 200, "");
  ASSERT_TRUE(downloadFile(url, dest, io));
  EXPECT_TRUE(exists(dest));
  EXPECT_EQ(test::readFile(dest), "");
}

TEST_F(SopsDownload, HTTPErrorLeavesNoTemporaryFileAndTheEarlierCopy) {
  for (int status : {404, 500}) {
    // The error response has a body of its own, which must not end up in dest. Serving the same
    // path again in the second round replaces the 404 with a 500.
    server.serve("/sops-v3.9.4.exe", status, "<html>error page</html>");
    test::writeFile(dest, "old sops");
    auto r = downloadFile(url, dest, io);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("download {}: HTTP {}", url, status));
    // The HTTP status is also kept as a number, so a caller need not take it from the message.
    EXPECT_EQ(r.error().code, status);
    EXPECT_EQ(test::readFile(dest), "old sops");
    EXPECT_EQ(filesIn(dir.path), std::set<std::string>{"sops.exe"});
  }
}

TEST_F(SopsDownload, UnreachableServerIsATransportFailure) {
  std::string dead;
  {
    // The server is destroyed at the end of this block while its URL is kept, so the address was
    // real but nobody listens there any more.
    ReleaseServer gone;
    dead = gone.url("/sops-v3.9.4.exe");
  }
  auto r = downloadFile(dead, dest, io);
  ASSERT_FALSE(r);
  // Only the prefix is compared, because the rest describes the connection failure and is not
  // fixed here.
  EXPECT_TRUE(r.error().message.starts_with("download " + dead + ": ")) << r.error().message;
  EXPECT_TRUE(filesIn(dir.path).empty());
}

TEST_F(SopsDownload, MissingDirectoryIsReportedAndNothingIsCreated) {
  server.serve("/sops-v3.9.4.exe", 200, "sops");
  // The server would answer with 200, so the failure can only come from the missing directory.
  std::string nowhere = dir.path + "/missing/sops.exe";
  auto r = downloadFile(url, nowhere, io);
  ASSERT_FALSE(r);
  // The body is written to dest plus ".download" first, so the message names that file and not
  // dest.
  EXPECT_TRUE(r.error().message.starts_with("open " + nowhere + ".download: ")) << r.error().message;
  EXPECT_TRUE(filesIn(dir.path).empty());
}

TEST_F(SopsDownload, VerifiedDownloadInstallsOnlyTheExpectedBytes) {
  const std::string body = "the real sops";
  server.serve("/sops-v3.9.4.exe", 200, body);
  test::writeFile(dest, "old sops");

  // The hash is compared before dest is replaced, which is why "old sops" survives. The message
  // gives the computed hash first and the expected one second, and names the file by the fourth
  // argument, not by the URL.
  auto wrong = downloadVerified(url, dest, sha256Hex("something else"), "sops-v3.9.4.exe", io);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "verify sops-v3.9.4.exe: SHA-256 " + sha256Hex(body) +
                                       " does not match the release checksum " + sha256Hex("something else") +
                                       "; the download was discarded");
  EXPECT_EQ(test::readFile(dest), "old sops");
  EXPECT_EQ(filesIn(dir.path), std::set<std::string>{"sops.exe"});

  // The same URL with the matching hash now replaces the old file, so the refusal above left
  // nothing behind that blocks another try.
  ASSERT_TRUE(downloadVerified(url, dest, sha256Hex(body), "sops-v3.9.4.exe", io));
  EXPECT_EQ(test::readFile(dest), body);
  EXPECT_EQ(filesIn(dir.path), std::set<std::string>{"sops.exe"});
}

// ------------------------------------------------------------ resolution and installation

// A scratch user whose data directory, PATH and download host are the
// test's own.
class SopsInstall : public ::testing::Test {
 protected:
  // The variables for the Windows, XDG and Apple rules are set together, so the fixture works on
  // each of them. PATH points to an empty directory, which hides a sops installed on the machine
  // running the tests.
  void SetUp() override {
    env.set("HOME", home.path);
    env.set("USERPROFILE", home.path);
    env.set("LOCALAPPDATA", home.path + "/AppData/Local");
    env.set("XDG_DATA_HOME", home.path + "/.local/share");
    env.set("PATH", emptyBin.path);
    env.set(kSopsDownloadBaseEnv, server.url(""));
    // ManagedDir reads the environment, so it has to be called after the variables are set. If the
    // assertion below fails, GoogleTest skips the test body.
    auto m = ManagedDir();
    ASSERT_TRUE(m) << m.error().message;
    managedDir = *m;
    managed = base::joinPath({managedDir, managedSopsName()});
  }
  // The sums are passed separately from the body, so a test can serve a list that does not match
  // the file.
  void serveRelease(const std::string& body, const std::string& sums) {
    server.serve(kReleaseDir + releaseFile, 200, body);
    server.serve(kReleaseDir + "sops-v3.9.4.checksums.txt", 200, sums);
  }
  // A managed copy that can be run.
  void writeManagedProgram(const std::string& content) {
    test::writeFile(managed, content);
    // The add option keeps the permissions the file already has and only adds those of the owner.
    fs::permissions(base::fsPath(managed), fs::perms::owner_all, fs::perm_options::add);
  }
  // A program named sops in a directory of its own.
  std::string sopsOnPath(const TempDir& bin) {
    // Uses managedSopsName so that the file has the name the lookup expects on this system. The
    // caller owns bin and has to keep it alive while PATH points to it.
    std::string path = base::joinPath({bin.path, managedSopsName()});
    test::writeFile(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(base::fsPath(path), fs::perms::owner_all, fs::perm_options::add);
    return path;
  }

  ScopedEnv env;
  TempDir home;
  TempDir emptyBin;
  ReleaseServer server;
  test::CapturedConsole io;
  // Empty on a system without a release file. It is initialised with the fixture, before SetUp
  // runs.
  std::string releaseFile = sopsReleaseFileFor(hostOS(), hostArch());
  // This and the next field are empty until SetUp fills them. A test that changes the environment
  // afterwards has to ask ManagedDir again.
  std::string managedDir;
  std::string managed;
};

TEST_F(SopsInstall, ManagedDirIsUnderTheUsersDataDirectory) {
#ifdef _WIN32
  EXPECT_EQ(managedDir, base::joinPath({home.path, "AppData", "Local", "velk", "tools"}));
#elif defined(__APPLE__)
  EXPECT_EQ(managedDir, home.path + "/Library/Application Support/velk/tools");
#else
  EXPECT_EQ(managedDir, home.path + "/.local/share/velk/tools");
#endif
  // SetUp has already called ManagedDir, so this shows that asking for the path does not create
  // it. Only EnsureManagedDir does.
  EXPECT_FALSE(exists(managedDir));
  auto made = EnsureManagedDir();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, managedDir);
  EXPECT_TRUE(fs::is_directory(base::fsPath(managedDir)));
  EXPECT_EQ(ManagedSopsPath().value(), managed);
}

TEST_F(SopsInstall, EnsureManagedDirReportsWhatItCouldNotCreate) {
  // A file where the data directory should be.
  test::writeFile(home.path + "/blocker", "");
  env.set("LOCALAPPDATA", home.path + "/blocker");
  env.set("XDG_DATA_HOME", home.path + "/blocker");
  // Asked again because the environment has changed since SetUp filled managedDir.
  auto dir = ManagedDir().value();
  auto r = EnsureManagedDir();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("create tools dir " + dir + ": ")) << r.error().message;
}

TEST_F(SopsInstall, ResolvesPathFirstThenTheManagedCopy) {
  auto none = ResolveSopsPath();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "sops not found");

  // A directory where the managed copy belongs is not a sops.
  fs::create_directories(base::fsPath(managed));
  EXPECT_FALSE(ResolveSopsPath());
  // The directory has to go before a file can be written under the same name.
  fs::remove(base::fsPath(managed));

  // Neither is an empty file, nor (where files carry an execute permission)
  // one that cannot be run.
  test::writeFile(managed, "");
  // The execute permission is set here so that the file can only be rejected for being empty.
  fs::permissions(base::fsPath(managed), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_FALSE(ResolveSopsPath());
#ifndef _WIN32
  // Now the file has content, so only the missing execute permission can be the reason for
  // rejecting it.
  test::writeFile(managed, "managed");
  fs::permissions(base::fsPath(managed), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_FALSE(ResolveSopsPath());
#endif

  writeManagedProgram("managed");
  EXPECT_EQ(ResolveSopsPath().value(), managed);

  TempDir bin;
  std::string onPath = sopsOnPath(bin);
  // The managed copy is still in place and usable, so finding the other one shows that PATH takes
  // precedence.
  env.set("PATH", bin.path);
  auto found = ResolveSopsPath();
  ASSERT_TRUE(found);
  // Compares the files themselves and not the strings, because the lookup may spell the same path
  // differently.
  EXPECT_TRUE(fs::equivalent(base::fsPath(*found), base::fsPath(onPath))) << *found;
}

TEST_F(SopsInstall, WithoutOfferTheErrorNamesTheCommand) {
  auto r = EnsureSops(false, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "tool 'sops' is required but not installed (" + installPlanDescription() +
                                   "); run: velk tools ensure-sops");
  // Without the offer, the call must fail before it contacts the server.
  EXPECT_TRUE(server.requests().empty());
  writeManagedProgram("managed");
  // A managed copy is enough to succeed, even with PATH empty and installation not offered.
  EXPECT_TRUE(EnsureSops(false, io));
}

TEST_F(SopsInstall, InstallsTheVerifiedReleaseIntoTheManagedDirectory) {
  // On a system without a release file the test stops here, before it would serve and expect an
  // empty name.
  ASSERT_FALSE(releaseFile.empty());
  const std::string body = "sops release for this system";
  // The first line lists a different file with a different hash, so the entry has to be picked by
  // file name and not by position.
  serveRelease(body, sha256Hex("other") + "  sops-v3.9.4.other\n" + sha256Hex(body) + "  " + releaseFile + "\n");
  ASSERT_TRUE(InstallSopsIfMissing(io));
  EXPECT_EQ(test::readFile(managed), body);
  EXPECT_EQ(filesIn(managedDir), std::set<std::string>{managedSopsName()});
  // The order matters: the checksums are fetched first, so the binary is only requested once its
  // expected hash is known.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{kReleaseDir + "sops-v3.9.4.checksums.txt", kReleaseDir + releaseFile}));
  // PATH holds no sops, so the user is told where the managed one lives.
  EXPECT_EQ(io.err(), kInfo + "Installing missing tool: sops (" + installPlanDescription() + ")\n" + kInfo +
                          "Downloading " + server.url(kReleaseDir + releaseFile) + "\n" + kInfo + "Installed sops to " +
                          managed + "\n" + kWarn + "Add " + managedDir +
                          " to your PATH or restart the terminal so `sops` is found globally.\n" + kOK +
                          "sops is ready.\n");
  // Present now: nothing more is fetched or said.
  std::string said = io.err();
  ASSERT_TRUE(InstallSopsIfMissing(io));
  // Still the two requests of the first call, so the second one found the managed copy and stopped
  // there.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(io.err(), said);
}

TEST_F(SopsInstall, RefusesWhatTheChecksumsDoNotVouchFor) {
  const std::string body = "tampered sops";
  struct Case {
    std::string name;
    std::string sums;
    int sumsStatus;
    // Left empty when the message contains the server's URL, which is not known until the loop has
    // started a server.
    std::string wantError;
    // Whether the refusal comes after the binary was requested. Only a mismatch needs its bytes;
    // with no usable checksum entry the install stops before that.
    bool binaryFetched;
  };
  for (const auto& c : std::vector<Case>{
           {"mismatch", sha256Hex("genuine sops") + "  " + releaseFile + "\n", 200,
            "verify " + releaseFile + ": SHA-256 " + sha256Hex(body) + " does not match the release checksum " +
                sha256Hex("genuine sops") + "; the download was discarded",
            true},
           {"not listed", sha256Hex(body) + "  sops-v3.9.4.elsewhere\n", 200,
            "sops-v3.9.4.checksums.txt lists no SHA-256 for " + releaseFile +
                "; refusing to install an unverified download",
            false},
           {"no checksums", "", 404, "", false},
       }) {
    SCOPED_TRACE(c.name);
    // A server for each case makes the request count start at zero and keeps responses of earlier
    // cases away. The environment has to be pointed at it, since SetUp chose the fixture's server.
    ReleaseServer fresh;
    env.set(kSopsDownloadBaseEnv, fresh.url(""));
    fresh.serve(kReleaseDir + releaseFile, 200, body);
    fresh.serve(kReleaseDir + "sops-v3.9.4.checksums.txt", c.sumsStatus, c.sums);
    // An earlier managed copy that must survive the refusal.
    test::writeFile(managed, "earlier sops");
    auto r = InstallSops(io);
    ASSERT_FALSE(r);
    std::string want = c.wantError;
    if (want.empty()) want = "download " + fresh.url(kReleaseDir + "sops-v3.9.4.checksums.txt") + ": HTTP 404";
    EXPECT_EQ(r.error().message, want);
    EXPECT_EQ(test::readFile(managed), "earlier sops");
    EXPECT_EQ(filesIn(managedDir), std::set<std::string>{managedSopsName()});
    EXPECT_EQ(fresh.requestCount(kReleaseDir + releaseFile), c.binaryFetched ? 1 : 0);
  }
}

TEST_F(SopsInstall, MissingReleaseFileIsReportedWithItsURL) {
  // The checksum list names the release file, but the file itself is not served, so the failure
  // comes from the second request.
  server.serve(kReleaseDir + "sops-v3.9.4.checksums.txt", 200, sha256Hex("x") + "  " + releaseFile + "\n");
  auto r = finishSopsInstall(io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "download " + server.url(kReleaseDir + releaseFile) + ": HTTP 404");
  // The directory was created although the download failed, since listing a missing one would
  // throw. It holds neither a partial file nor a sops.
  EXPECT_EQ(filesIn(managedDir), std::set<std::string>{});
  EXPECT_FALSE(ResolveSopsPath());
}

}  // namespace
}  // namespace velk::sopstool
