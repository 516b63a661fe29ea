// The file layer on real files in a scratch folder: modes as the system
// reports them, replacement by rename, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/file.h"
#include "base/path.h"
#include "support/support.h"

namespace velk::base {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The names directly inside dir, dot files included. Tests compare the whole set, so a forgotten
// temporary file shows up as an extra name.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fsPath(dir))) names.insert(fromFsPath(e.path().filename()));
  return names;
}

#ifndef _WIN32
using test::modeOf;

// The modes asked for are the modes given, whatever the process's umask.
class UmaskGuard {
 public:
  // umask sets the new mask and returns the old one. The mask belongs to the whole process, so the
  // destructor restores it even when an ASSERT leaves the test early.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// Root passes permission checks, so a test that relies on a locked folder has to skip.
bool isRoot() { return ::geteuid() == 0; }
#endif

TEST(WriteFileAtomic, CreatesTheFileWithExactlyItsMode) {
  TempDir dir;
  for (int mode : {0600, 0644, 0755, 0700}) {
    SCOPED_TRACE(mode);
    std::string path = dir.path + "/file-" + std::to_string(mode);
#ifndef _WIN32
    // The mask must take bits away for the check to mean something: under 077 a plain open with
    // 0644 would give 0600, and 0755 would give 0700. Such a result fails the comparison below.
    UmaskGuard mask(mode == 0600 ? 022 : 077);
#endif
    ASSERT_TRUE(writeFileAtomic(path, "content", mode));
    EXPECT_EQ(test::readFile(path), "content");
#ifndef _WIN32
    EXPECT_EQ(modeOf(path), mode);
#endif
  }
}

TEST(WriteFileAtomic, ReplacesAnExistingFileByRenameAndLeavesNothingBeside) {
  TempDir dir;
  std::string path = dir.path + "/credentials.json";
  test::writeFile(path, "old content");
#ifndef _WIN32
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // A second name for the old file: a replacement by rename leaves it whole,
  // a rewrite in place would change it under the reader.
  ASSERT_EQ(::link(path.c_str(), (dir.path + "/reader").c_str()), 0);
#endif
  // The first round replaces the old file, the second the file the first round wrote, so both sync
  // settings go through a replacement.
  for (Sync sync : {Sync::no, Sync::yes}) {
    ASSERT_TRUE(writeFileAtomic(path, "new content", 0600, sync));
    EXPECT_EQ(test::readFile(path), "new content");
  }
#ifndef _WIN32
  // The old file had 0644: the mode comes from the call, not from the file replaced.
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(test::readFile(dir.path + "/reader"), "old content");
  EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"credentials.json", "reader"}));
#else
  EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"credentials.json"}));
#endif
}

TEST(WriteFileAtomic, FailedRenameLeavesTheOldContentAndNoTemporaryFile) {
  TempDir dir;
  // A folder holding a file cannot be replaced by a file.
  std::string path = dir.path + "/state";
  test::writeFile(path + "/keep", "kept");
  auto r = writeFileAtomic(path, "new", 0644);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("rename ")) << r.error().message;
  EXPECT_EQ(test::readFile(path + "/keep"), "kept");
  // The temporary file would sit beside the target, so a leftover would add a second name here.
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"state"});
}

#ifndef _WIN32
TEST(WriteFileAtomic, UnwritableFolderLeavesTheOldFileAndSaysWhy) {
  if (isRoot()) GTEST_SKIP() << "root writes anywhere";
  TempDir dir;
  std::string folder = dir.sub("locked");
  std::string path = folder + "/file";
  test::writeFile(path, "old");
  // Without write permission on the folder no new name can be created in it, so the write fails at
  // opening the temporary file, before any rename.
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  // The result is held until the folder is writable again. A failing ASSERT returns at once, and
  // TempDir adds permissions only to its top directory, so a folder still locked could not be
  // emptied.
  auto r = writeFileAtomic(path, "new", 0600);
  ::chmod(folder.c_str(), 0700);
  ASSERT_FALSE(r);
  // The error names the temporary file, not the target: a dot, the target's name and ".velk-", in
  // the target's own folder.
  EXPECT_TRUE(r.error().message.starts_with("open " + folder + "/.file.velk-")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(": permission denied")) << r.error().message;
  EXPECT_EQ(test::readFile(path), "old");
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"file"});
}

TEST(WriteFileAtomic, LinkAtThePathIsReplacedNotWrittenThrough) {
  TempDir dir;
  std::string outside = dir.path + "/outside";
  test::writeFile(outside, "not yours");
  std::string path = dir.path + "/file";
  ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
  // rename acts on the name itself, so the link gives way to a regular file and its target keeps
  // its content.
  ASSERT_TRUE(writeFileAtomic(path, "mine", 0600));
  EXPECT_EQ(test::readFile(outside), "not yours");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(test::readFile(path), "mine");
}
#endif

TEST(CreateExclusive, RefusesAnythingAlreadyAtThePath) {
  TempDir dir;
  std::string file = dir.path + "/file";
  test::writeFile(file, "there");
  std::string folder = dir.sub("folder");
  // Each entry occupies its path in a different way, and each must fail with the same "open
  // <path>: " prefix.
  std::vector<std::string> taken = {file, folder};
#ifndef _WIN32
  // A link, even one to nothing, is never followed to create its target.
  std::string dangling = dir.path + "/dangling";
  ASSERT_EQ(::symlink((dir.path + "/target").c_str(), dangling.c_str()), 0);
  std::string toFile = dir.path + "/to-file";
  ASSERT_EQ(::symlink(file.c_str(), toFile.c_str()), 0);
  taken.push_back(dangling);
  taken.push_back(toFile);
#endif
  for (const auto& path : taken) {
    SCOPED_TRACE(path);
    auto r = createExclusive(path, 0600);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("open " + path + ": ")) << r.error().message;
  }
  EXPECT_EQ(test::readFile(file), "there");
  // Following the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(dir.path + "/target"));
}

TEST(CreateExclusive, NewFileIsWrittenWithItsModeAndClosed) {
  TempDir dir;
  std::string path = dir.path + "/new";
  auto f = createExclusive(path, 0640);
  ASSERT_TRUE(f) << f.error().message;
  ASSERT_TRUE(f->write("part one, "));
  ASSERT_TRUE(f->write("part two"));
  // The mode changes while the file is still open, from 0640 at creation to 0750, and the check
  // below expects the later one.
  ASSERT_TRUE(f->setMode(0750));
  ASSERT_TRUE(f->close());
  EXPECT_FALSE(f->isOpen());
  EXPECT_EQ(test::readFile(path), "part one, part two");
#ifndef _WIN32
  EXPECT_EQ(modeOf(path), 0750);
#endif
}

TEST(CreateTempIn, NamesAreNewEachTimeAndCarryPrefixAndSuffix) {
  TempDir dir;
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    auto f = createTempIn(dir.path, ".velk-update-", ".yaml", 0600);
    ASSERT_TRUE(f) << f.error().message;
    std::string name = baseName(f->path());
    EXPECT_TRUE(name.starts_with(".velk-update-") && name.ends_with(".yaml")) << name;
    seen.insert(name);
#ifndef _WIN32
    EXPECT_EQ(modeOf(f->path()), 0600);
#endif
  }
  EXPECT_EQ(seen.size(), 5u);
  // Each round's file object is gone by now, yet its file is still listed: dropping the object
  // does not delete the file. Whoever creates one has to remove it.
  EXPECT_EQ(namesIn(dir.path), seen);
  auto missing = createTempIn(dir.path + "/missing", "x-", "", 0600);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("open ")) << missing.error().message;
  EXPECT_TRUE(missing.error().message.ends_with(": no such file or directory")) << missing.error().message;
}

TEST(WriteNewFile, HoldsTheContentOrLeavesWhatWasThere) {
  TempDir dir;
  std::string path = dir.path + "/copy.yaml";
  ASSERT_TRUE(writeNewFile(path, "secret: 1\n", 0600));
  EXPECT_EQ(test::readFile(path), "secret: 1\n");
#ifndef _WIN32
  EXPECT_EQ(modeOf(path), 0600);
#endif
  // The second write must fail without truncating the first content, which the read below
  // confirms.
  EXPECT_FALSE(writeNewFile(path, "other", 0600));
  EXPECT_EQ(test::readFile(path), "secret: 1\n");

  auto kept = writeNewFileIn(dir.path, "edits-", ".yaml", "kept: 1\n", 0600);
  ASSERT_TRUE(kept) << kept.error().message;
  // Compares the folders themselves rather than their spelling, as the returned path may be
  // written differently from dir.path.
  EXPECT_TRUE(fs::equivalent(fsPath(dirName(*kept)), fsPath(dir.path))) << *kept;
  EXPECT_EQ(test::readFile(*kept), "kept: 1\n");
}

TEST(MakeDirs, CreatesEveryMissingParentWithItsModeAndLeavesExistingOnes) {
  TempDir dir;
  std::string existing = dir.sub("existing");
#ifndef _WIN32
  // 0750 differs from both modes used below, so a makeDirs that touched the existing folder would
  // be caught at the end.
  ASSERT_EQ(::chmod(existing.c_str(), 0750), 0);
#endif
  for (int mode : {0700, 0755}) {
    SCOPED_TRACE(mode);
#ifndef _WIN32
    // Under this mask a bare mkdir with 0755 would leave 0700, so the 0755 round fails unless the
    // mode is set explicitly.
    UmaskGuard mask(077);
#endif
    std::string top = existing + "/m" + std::to_string(mode);
    std::string deep = top + "/a/b";
    ASSERT_TRUE(makeDirs(deep, mode));
    ASSERT_TRUE(makeDirs(deep, mode));  // all there already
    EXPECT_TRUE(isDirectory(deep));
#ifndef _WIN32
    // Checked on each new level, since a parent created with a default mode would be easy to miss.
    for (const auto& d : {top, top + "/a", deep}) EXPECT_EQ(modeOf(d), mode) << d;
#endif
  }
#ifndef _WIN32
  EXPECT_EQ(modeOf(existing), 0750);
#endif
}

TEST(MakeDirs, FileInTheWayIsNamed) {
  TempDir dir;
  std::string blocker = dir.path + "/blocker";
  test::writeFile(blocker, "");
  // Here the file blocks a parent of the wanted path; the second call below asks for the file's
  // own path, which must not pass as an existing folder.
  auto r = makeDirs(blocker + "/velk/tools", 0755);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("mkdir " + blocker)) << r.error().message;
  auto same = makeDirs(blocker, 0755);
  ASSERT_FALSE(same);
#ifndef _WIN32
  EXPECT_EQ(same.error().message, "mkdir " + blocker + ": not a directory");
#endif
}

TEST(ReplaceByRename, ReplacesTheTargetAndNamesBothPathsOnFailure) {
  TempDir dir;
  std::string from = dir.path + "/new";
  std::string to = dir.path + "/program";
  test::writeFile(from, "new");
  test::writeFile(to, "old");
  ASSERT_TRUE(replaceByRename(from, to));
  EXPECT_EQ(test::readFile(to), "new");
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"program"});

  // The first rename consumed the source, so this call fails for want of it, and the target must
  // keep the content it got then.
  auto r = replaceByRename(from, to);
  ASSERT_FALSE(r);
#ifndef _WIN32
  EXPECT_EQ(r.error().message, "rename " + from + " " + to + ": no such file or directory");
#else
  EXPECT_TRUE(r.error().message.starts_with("rename " + from + " " + to + ": ")) << r.error().message;
#endif
  EXPECT_EQ(test::readFile(to), "new");
}

}  // namespace
}  // namespace velk::base
