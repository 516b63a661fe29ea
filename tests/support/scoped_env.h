#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/env.h"

namespace velk::test {

// Sets process environment variables for one test and puts every earlier
// value (or its absence) back when it goes out of scope.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::SetEnv(name, *value);
      } else {
        platform::unsetEnv(name);
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) saved_[name] = platform::GetEnv(name);
    platform::SetEnv(name, value);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velk::test
