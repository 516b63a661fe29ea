/*
 * Names the platform of a program file from its first bytes and checks such a name against a
 * platform key. binaryPlatform picks the format by its magic number and passes the header to that
 * format's reader. The byte readers do no bounds checks, so callers test the size first.
 */
#include "cliupdate/binary.h"

#include <cstdint>

#include <fmt/format.h>

namespace velk::cliupdate {
namespace {

std::uint32_t le16(std::string_view s, std::size_t at) {
  // Going through uint8_t keeps a byte such as 0xff from being sign-extended where char is signed.
  return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 8;
}

std::uint32_t le32(std::string_view s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

std::uint32_t be32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

std::optional<std::string> elf(std::string_view h) {
  if (h.size() < 20) return std::nullopt;
  // Only little-endian files are of interest; e_machine at offset 18.
  if (h[5] != 1) return "linux_big-endian";
  switch (le16(h, 18)) {
    case 62: return "linux_amd64";
    case 183: return "linux_arm64";
    default: return fmt::format("linux_machine-{}", le16(h, 18));
  }
}

std::string machoCPU(std::uint32_t cpu) {
  if (cpu == 0x01000007) return "darwin_amd64";
  if (cpu == 0x0100000c) return "darwin_arm64";
  return fmt::format("darwin_cpu-{:#x}", cpu);
}

std::optional<std::string> universal(std::string_view h) {
  std::uint32_t n = be32(h, 4);
  std::string out;
  // The count sits at offset 4 and 20-byte entries start at 8. Entries not fully inside the header
  // are left out: two need 48 bytes.
  for (std::uint32_t i = 0; i < n && 8 + 20 * (i + 1) <= h.size(); ++i) {
    if (!out.empty()) out += "+";
    out += machoCPU(be32(h, 8 + 20 * i));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> pe(std::string_view h) {
  if (h.size() < 0x40) return std::nullopt;
  std::uint32_t at = le32(h, 0x3c);
  // Testing at > size first keeps the subtraction from wrapping. Six bytes cover the signature and
  // the machine number; the explicit length 4 keeps the two zero bytes in the comparison.
  if (at > h.size() || h.size() - at < 6 || h.substr(at, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  switch (le16(h, at + 4)) {
    case 0x8664: return "windows_amd64";
    case 0xaa64: return "windows_arm64";
    default: return fmt::format("windows_machine-{:#x}", le16(h, at + 4));
  }
}

}  // namespace

std::optional<std::string> binaryPlatform(std::string_view h) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape.
  if (h.size() >= 4 && h.substr(0, 4) ==
                           "\x7f"
                           "ELF")
    return elf(h);
  if (h.size() >= 8 && le32(h, 0) == 0xfeedfacf) return machoCPU(le32(h, 4));
  if (h.size() >= 8 && be32(h, 0) == 0xcafebabe) return universal(h);
  if (h.size() >= 2 && h.substr(0, 2) == "MZ") return pe(h);
  return std::nullopt;
}

bool runsOn(const std::string& built, const std::string& key) {
  for (std::size_t from = 0;;) {
    std::size_t plus = built.find('+', from);
    // Compares whole parts: in "darwin_amd64+darwin_arm64" the plus is at 12, so the second part
    // starts at 13.
    if (built.substr(from, plus == std::string::npos ? std::string::npos : plus - from) == key) return true;
    if (plus == std::string::npos) return false;
    from = plus + 1;
  }
}
}  // namespace velk::cliupdate
