#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The three private parameter records that only the source game's executable holds: body impact
// ("BP01"), contact directions ("CD01") and deformation ("DF01"). They are copied from fixed
// addresses of one particular build, so each derivation first proves, by the file's SHA-256
// digest, that it was given exactly that build.
namespace quor_tools::private_parameters {

using Record = std::vector<std::uint8_t>;

// The SHA-256 digest of the whole input.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex(std::span<const std::uint8_t> bytes);

// The message of every executable that is not the supported build.
inline constexpr std::string_view kWrongBuild =
    "quor.exe is not the supported Steam build (SHA-256 mismatch); BP01/DF01/CD01 addresses are "
    "build-specific";

// The 28-byte BP01 record, the 712-byte CD01 record and the 252-byte DF01 record of the
// executable's bytes, or the message of the check or read that failed.
std::expected<Record, std::string> body_impact(std::span<const std::uint8_t> executable);
std::expected<Record, std::string> contact_directions(std::span<const std::uint8_t> executable);
std::expected<Record, std::string> deformation(std::span<const std::uint8_t> executable);

}  // namespace quor_tools::private_parameters
