/*
 * Checks the digest, the hexadecimal text and the refusal of a foreign executable without needing
 * the real one; the digest cases go through hex, so they rest on both functions.
 */
#include "quor_tools/private_parameters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_tools::private_parameters {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PrivateParameters, Sha256PublishedVectors) {
  EXPECT_EQ(hex(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256(bytes_of(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The 56 bytes plus the marker byte and the 8-byte length make 65, one more than a 64-byte
  // block, so the padding spills into a second block.
  EXPECT_EQ(hex(sha256(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1'000'000, 'a');
  EXPECT_EQ(hex(sha256(bytes_of(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(PrivateParameters, HexForms) {
  EXPECT_EQ(hex({}), "");
  const std::uint8_t b[] = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(hex(b), "000fa0ff");
}

TEST(PrivateParameters, AnyOtherExecutableIsRefusedByItsDigest) {
  const std::string executable = "MZ not the supported build";
  // The list works because the three functions share one signature.
  for (auto extract : {body_impact, contact_directions, deformation}) {
    const auto record = extract(bytes_of(executable));
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), kWrongBuild);
  }
}

}  // namespace
}  // namespace quor_tools::private_parameters
