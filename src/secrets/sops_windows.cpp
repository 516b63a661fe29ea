#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/path.h"
#include "base/syserror.h"
#include "executil/executil.h"
#include "executil/internal.h"
#include "secrets/sops_internal.h"

namespace velk::secrets {
namespace {

base::Error pathError(std::string_view op, const std::string& path, int err) {
  return base::wrap(base::errnoError(err), "{} {}", op, path);
}

base::Result<void> writeAndClose(int fd, std::string_view content, const std::string& path) {
  bool failed = false;
  int err = 0;
  while (!content.empty()) {
    unsigned chunk = content.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(content.size());
    int n = ::_write(fd, content.data(), chunk);
    if (n < 0) {
      failed = true;
      err = errno;
      break;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  int closed = ::_close(fd);
  if (failed) return base::fail(pathError("write", path, err));
  if (closed != 0) return base::fail(pathError("close", path, errno));
  return base::ok();
}

base::Result<void> writeFileWin(const std::string& path, std::string_view content) {
  int fd = ::_wopen(base::fsPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
  if (fd < 0) return base::fail(pathError("open", path, errno));
  return writeAndClose(fd, content, path);
}

// While the editor runs, Ctrl+C and Ctrl+Break are left to the editor; the
// edit is abandoned once it ends. Closing the console removes the decrypted
// copy at once, as the program will not get to do it later.
std::atomic<bool> gInterrupted{false};
std::mutex gSensitiveMu;
std::wstring gSensitive;

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    gInterrupted.store(true);
    return TRUE;
  }
  std::lock_guard lock(gSensitiveMu);
  if (!gSensitive.empty()) ::DeleteFileW(gSensitive.c_str());
  return FALSE;
}

}  // namespace

base::Result<void> writeOverFile(const std::string& path, std::string_view content) {
  return writeFileWin(path, content);
}

base::Result<std::string> createDecryptedTemp(std::string_view content) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return base::fail("temporary directory: {}", ec.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto random = base::randomBytes(8);
    if (!random) return base::fail(random.error());
    std::string path =
        base::joinPath({base::fromFsPath(dir), "velk-sops-decrypt-" + base::hexEncode(*random) + ".yaml"});
    int fd = ::_wopen(base::fsPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return base::fail(pathError("open", path, errno));
    if (auto r = writeAndClose(fd, content, path); !r) {
      std::filesystem::remove(base::fsPath(path), ec);
      return base::fail(r.error());
    }
    return path;
  }
  return base::fail("create temporary file in {}: too many name collisions", base::fromFsPath(dir));
}

base::Result<void> runEditor(const std::vector<std::string>& words, const std::string& file,
                             const std::string& sensitiveFile) {
  std::vector<std::string> args(words.begin() + 1, words.end());
  args.push_back(file);
  gInterrupted.store(false);
  {
    std::lock_guard lock(gSensitiveMu);
    gSensitive = sensitiveFile.empty() ? std::wstring() : base::fsPath(sensitiveFile).wstring();
  }
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  auto r = executil::Run(words.front(), args, executil::Options{});
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  {
    std::lock_guard lock(gSensitiveMu);
    gSensitive.clear();
  }
  if (!r) return base::fail(r.error());
  if (gInterrupted.load()) return base::fail("interrupted");
  if (r->status != 0) return base::fail(executil::exitError(*r));
  return base::ok();
}

}  // namespace velk::secrets
