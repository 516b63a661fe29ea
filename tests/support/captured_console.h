#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "output/console.h"

namespace velk::test {

// A console whose two streams land in strings, for the code under test to be
// handed in place of the process's standard output and error. Writers may
// run on another thread (a reader of a child's output), hence the lock.
class CapturedConsole {
 public:
  CapturedConsole()
      : io_{[this](std::string_view s) { append(out_, s); }, [this](std::string_view s) { append(err_, s); }} {}
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  operator const output::Console&() const { return io_; }
  const output::Console& io() const { return io_; }

  std::string out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  void append(std::string& to, std::string_view s) {
    std::lock_guard lock(mu_);
    to += s;
  }

  mutable std::mutex mu_;
  std::string out_, err_;
  output::Console io_;
};

}  // namespace velk::test
