/*
 * Checks SHA-256 against known digests, the hex encoder on edge bytes, and random bytes for length
 * and difference.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"

namespace velk::base {
namespace {

std::string hexSha256(std::string_view data) {
  auto digest = sha256(data);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The lengths exercise the padding of 64-byte blocks: 56 bytes leave no room for the marker and
// the 8-byte length, so a second block is needed, and 1000000 bytes fill exactly 15625 blocks.
TEST(Crypto, Sha256KnownVectors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexSha256(c.in), c.want) << c.in.substr(0, 60);
}

TEST(Crypto, HexEncodeUsesLowerCaseAndKeepsEveryByte) {
  EXPECT_EQ(hexEncode(""), "");
  // The explicit length matters: without it the string would end at the leading zero byte.
  EXPECT_EQ(hexEncode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndDiffer) {
  for (std::size_t n : {0u, 1u, 32u, 4096u}) {
    auto bytes = randomBytes(n);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(bytes->size(), n);
  }
  auto a = randomBytes(32);
  auto b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, std::string(32, '\0'));
}

}  // namespace
}  // namespace velk::base
