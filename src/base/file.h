#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// The one way files are written: a new file is created exclusively with its
// mode from the first moment, filled, and renamed over the file it replaces,
// so a reader sees the old content or the new one and nobody else ever sees a
// secret. Failures read "<op> <path>: <reason>" with the system's reason in
// lower case, unless a function says otherwise.
namespace velk::base {

// Whole content of a file. A missing file gives ErrorKind::not_found; the
// message is the system's reason, without the path, for the caller to wrap.
Result<std::string> readFile(const std::string& path);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);

// A file this process created, open for writing. It is closed, not removed,
// when it goes: removing is the caller's decision.
class NewFile {
 public:
  NewFile() = default;
  NewFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  const std::string& path() const { return path_; }
  bool isOpen() const { return fd_ >= 0; }

  Result<void> write(std::string_view data);
  // The permission bits (POSIX; Windows files have none to set).
  Result<void> setMode(int mode);
  // Waits until the content is on the disk.
  Result<void> sync();
  // Reports what the system could only tell at the end.
  Result<void> close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Creates path, which must not exist, with the permission bits mode (POSIX;
// on Windows the file inherits its folder's access rules). A symbolic link at
// path counts as existing and is not followed; children do not inherit the
// open file.
Result<NewFile> createExclusive(const std::string& path, int mode);
// prefix, a random part and suffix in dir, created as createExclusive does.
Result<NewFile> createTempIn(const std::string& dir, std::string_view prefix, std::string_view suffix, int mode);

// Creates path, which must not exist, as createExclusive does, holding
// content; a failure leaves nothing there.
Result<void> writeNewFile(const std::string& path, std::string_view content, int mode);
// The same under a new name in dir (prefix, a random part, suffix), which is
// returned.
Result<std::string> writeNewFileIn(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                   std::string_view content, int mode);

enum class Sync { no, yes };

// Replaces path with content: a new file beside it, created with mode and
// written (and synced when asked), is renamed over it, so the path holds the
// old or the new content at every moment and a failure leaves the old file
// and nothing beside it. A symbolic link at path is replaced, not followed.
Result<void> writeFileAtomic(const std::string& path, std::string_view content, int mode = 0644, Sync sync = Sync::no);

// Creates dir and its missing parents, each with the permission bits mode
// (POSIX); what exists already is left as it is. "mkdir <dir>: <reason>".
Result<void> makeDirs(const std::string& dir, int mode);

// Renames from to to, replacing a file at to. On Windows a file that was
// just run may be held for a moment after its process ended; that is waited
// out for a short while. "rename <from> <to>: <reason>".
Result<void> replaceByRename(const std::string& from, const std::string& to);

// Removes the file, if it can; what could not be removed stays.
void removeFile(const std::string& path);

}  // namespace velk::base
