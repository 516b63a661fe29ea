#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velk::platform {

// The process environment as UTF-8 text. On Windows these go through the
// UTF-16 environment, so names and values outside the ANSI code page
// survive. Changes are made on the main thread only, before children start.

// The value of a variable; nullopt when it is not set (an empty value is
// set).
std::optional<std::string> GetEnv(const std::string& name);

// The value of a variable, or the fallback when it is not set.
std::string GetEnvOr(const std::string& name, const std::string& fallback = "");

void SetEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Every entry as NAME=value.
std::vector<std::string> Environment();

}  // namespace velk::platform
