/*
 * Checks that the platform of an executable is read from its first bytes, and that a platform name
 * is matched against the machine's own. Small builders make headers that are zero except for the
 * fields the tests set, and the table pairs each with the wanted name or with none for bytes that
 * are no known program.
 */
#include <gtest/gtest.h>

#include "cliupdate/binary.h"

namespace velk::cliupdate {
namespace {

std::string elf(unsigned char machineLow, unsigned char machineHigh) {
  std::string h(64, '\0');
  // The literal is split because a hex escape takes every hex digit that follows: in "\x7fELF" the
  // E would become part of the number.
  h.replace(0, 4,
            "\x7f"
            "ELF");
  h[4] = 2;  // 64-bit
  h[5] = 1;  // little-endian
  h[18] = static_cast<char>(machineLow);
  h[19] = static_cast<char>(machineHigh);
  return h;
}

std::string pe(unsigned char machineLow, unsigned char machineHigh) {
  std::string h(256, '\0');
  h.replace(0, 2, "MZ");
  // The offset of the PE header. The signature goes to 0x80 and takes four bytes, which puts the
  // machine number at 0x84, low byte first: 0x64, 0x86 reads as 0x8664.
  h[0x3c] = static_cast<char>(0x80);
  // The explicit length keeps the two zero bytes, at which a plain literal would end.
  h.replace(0x80, 4, std::string("PE\0\0", 4));
  h[0x84] = static_cast<char>(machineLow);
  h[0x85] = static_cast<char>(machineHigh);
  return h;
}

std::string macho(std::uint32_t cpu) {
  std::string h(32, '\0');
  h.replace(0, 4, "\xcf\xfa\xed\xfe");
  // Lowest byte first: 0x0100000c becomes 0c 00 00 01.
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(cpu >> (8 * i));
  return h;
}

std::string universal(std::initializer_list<std::uint32_t> cpus) {
  std::string h = "\xca\xfe\xba\xbe";
  // The universal header is big-endian, unlike the thin one above, so the highest byte goes first.
  auto be = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) h += static_cast<char>(v >> (8 * i));
  };
  be(static_cast<std::uint32_t>(cpus.size()));
  for (auto cpu : cpus) {
    be(cpu);
    // Fills each entry up to its five words; a reader stepping from one CPU to the next relies on
    // that size.
    for (int i = 0; i < 4; ++i) be(0);
  }
  return h;
}

TEST(BinaryPlatform, ReadsTheHeader) {
  struct Case {
    std::string name;
    std::string head;
    std::optional<std::string> want;
  } cases[] = {
      {"elf x86-64", elf(62, 0), "linux_amd64"},
      {"elf aarch64", elf(183, 0), "linux_arm64"},
      {"elf arm", elf(40, 0), "linux_machine-40"},
      {"pe amd64", pe(0x64, 0x86), "windows_amd64"},
      {"pe arm64", pe(0x64, 0xaa), "windows_arm64"},
      {"pe i386", pe(0x4c, 0x01), "windows_machine-0x14c"},
      {"mach-o x86-64", macho(0x01000007), "darwin_amd64"},
      {"mach-o arm64", macho(0x0100000c), "darwin_arm64"},
      {"universal", universal({0x01000007, 0x0100000c}), "darwin_amd64+darwin_arm64"},
      {"script", "#!/bin/sh\necho velk version 1\n", std::nullopt},
      {"dos program without a PE header", std::string("MZ") + std::string(100, '\0'), std::nullopt},
      {"pe header offset beyond the bytes", pe(0x64, 0x86).substr(0, 0x82), std::nullopt},
      {"empty", "", std::nullopt},
      {"html error page", "<html>502 Bad Gateway</html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(binaryPlatform(c.head), c.want) << c.name;
}

// A universal program runs on any platform in its "+" list. Entries must match whole, so
// "linux_amd64_extra" is not taken for "linux_amd64".
TEST(BinaryPlatform, RunsOnItsOwnPlatformOnly) {
  EXPECT_TRUE(runsOn("linux_amd64", "linux_amd64"));
  EXPECT_FALSE(runsOn("linux_arm64", "linux_amd64"));
  EXPECT_FALSE(runsOn("windows_amd64", "linux_amd64"));
  EXPECT_TRUE(runsOn("darwin_amd64+darwin_arm64", "darwin_arm64"));
  EXPECT_FALSE(runsOn("darwin_amd64+darwin_arm64", "linux_arm64"));
  EXPECT_FALSE(runsOn("linux_amd64_extra", "linux_amd64"));
}

}  // namespace
}  // namespace velk::cliupdate
