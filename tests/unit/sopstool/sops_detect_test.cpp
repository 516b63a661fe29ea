// Which files count as SOPS-encrypted: only those are ever handed to sops.
#include <gtest/gtest.h>

#include "sopstool/sops_detect.h"
#include "support/support.h"

namespace velk::sopstool {
namespace {

struct TextCase {
  const char* content;
  bool encrypted;
};

TEST(SopsDetect, Text) {
  const TextCase cases[] = {
      {"password: ENC[AES256_GCM,data:abc,type:str]\n", true},
      {"a: 1\nsops:\n  version: 3.9.0\n", true},
      {"sops:\n  mac: x\n", true},
      {"  \n\t sops: {}\n", true},        // only metadata, after blank space
      {"a: 1\n  sops: nested\n", false},  // not at the start of a line
      {"a: 1 sops: x\n", false},
      {"enc[lower]: 1\n", false},
      {"ENC(\n", false},
      {"", false},
      {"replicas: 2\nimage: app:1.0\n", false},
      {"a: 1\r\nsops:\r\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSopsEncryptedText(c.content), c.encrypted) << c.content;
}

TEST(SopsDetect, File) {
  test::TempDir dir;
  test::writeFile(dir.path + "/enc.yaml", "k: ENC[AES256_GCM,data:x]\n");
  test::writeFile(dir.path + "/plain.yaml", "k: v\n");
  auto enc = IsSopsEncrypted(dir.path + "/enc.yaml");
  ASSERT_TRUE(enc.has_value());
  EXPECT_TRUE(*enc);
  auto plain = IsSopsEncrypted(dir.path + "/plain.yaml");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(*plain);
  auto missing = IsSopsEncrypted(dir.path + "/missing.yaml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, base::ErrorKind::not_found);
}

}  // namespace
}  // namespace velk::sopstool
