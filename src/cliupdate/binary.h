#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::cliupdate {

// The platform key ("linux_amd64", "darwin_arm64", "windows_amd64", ...) a
// program file is built for, read from the start of the file (ELF, Mach-O,
// PE). A processor without a release of its own is named by its number
// ("linux_machine-40"); a universal Mach-O file names every platform it
// holds, joined by "+". Nullopt when the bytes are no program of these kinds.
std::optional<std::string> binaryPlatform(std::string_view head);

// Whether a file built for `built` (as binaryPlatform names it) runs natively
// on the platform `key`.
bool runsOn(const std::string& built, const std::string& key);

}  // namespace velk::cliupdate
