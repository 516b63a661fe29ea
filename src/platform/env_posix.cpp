/*
 * Reads and changes the process environment through the C library, copying values into strings so
 * that callers hold no pointer a later change could invalidate.
 */
#include <cstdlib>

#include "platform/env.h"

extern char** environ;

namespace velk::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string GetEnvOr(const std::string& name, const std::string& fallback) { return GetEnv(name).value_or(fallback); }

// The final 1 makes setenv replace an existing value.
void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  // environ itself can be null, for example after clearenv.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace velk::platform
