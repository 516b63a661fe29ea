#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velk::mobile {

// Canonical run target of what a user typed: lower-cased and mapped through
// the alias table; anything else comes back lower-cased.
std::string NormalizeTarget(const std::string& target);

base::Result<int> PortOffset(const std::string& target, int slot);
std::string DeviceIDForTarget(const std::string& target, const std::string& os, const std::string& model,
                              const std::string& deviceID);
base::Result<int> PickFreeInstance(int base, int stride, const std::string& target);
base::Result<int> ResolvePortForRun(int base, int stride, const std::string& target, int slot);

// The lookup of listening processes the two functions above ask; an empty
// list means the port is free. Tests pass their own.
using PortProbe = std::function<base::Result<std::vector<std::string>>(int port)>;
base::Result<int> pickFreeInstanceWith(int base, const std::string& target, const PortProbe& probe);
base::Result<int> resolvePortForRunWith(int base, int stride, const std::string& target, int slot,
                                        const PortProbe& probe);

struct AppPortLine {
  std::string Label;
  std::string Ports;
  std::string Note;
};

std::string formatOffsetRange(int base, int low, int high);
std::vector<AppPortLine> AppPortLines(int base, int stride, int mobileSlots);
std::string FormatAppPortLine(const std::string& label, const std::string& ports, const std::string& note);
std::string FormatAppPortBlock(int base, int stride, int mobileSlots);

}  // namespace velk::mobile
