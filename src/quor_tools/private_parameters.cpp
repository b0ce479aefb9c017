#include "quor_tools/private_parameters.hpp"

#include <openssl/evp.h>

#include "quor_base/assert.hpp"

namespace quor_tools::private_parameters {

namespace {

// The digest of the one supported build, in lower-case hexadecimal. It is not known to this build
// yet, so no executable passes the check and no record is derived; records can still be given as
// files.
constexpr std::string_view kSupportedDigest = "";

// The build check: the whole file's digest against the supported build's.
std::expected<void, std::string> supported(std::span<const std::uint8_t> executable) {
  if (kSupportedDigest.size() != 64 || hex(sha256(executable)) != kSupportedDigest) {
    return std::unexpected(std::string(kWrongBuild));
  }
  return {};
}

// Reading the records from the image's sections after the check is not built yet; as the
// supported digest is not known either, no executable gets that far.
std::expected<Record, std::string> derive(std::span<const std::uint8_t> executable) {
  auto check = supported(executable);
  if (!check) return std::unexpected(std::move(check).error());
  return std::unexpected(std::string("reading private parameters from quor.exe is not built yet"));
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // Fails only when the library cannot allocate its context.
  QUOR_ASSERT(ok == 1 && length == digest.size());
  return digest;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::expected<Record, std::string> body_impact(std::span<const std::uint8_t> executable) {
  return derive(executable);
}

std::expected<Record, std::string> contact_directions(std::span<const std::uint8_t> executable) {
  return derive(executable);
}

std::expected<Record, std::string> deformation(std::span<const std::uint8_t> executable) {
  return derive(executable);
}

}  // namespace quor_tools::private_parameters
