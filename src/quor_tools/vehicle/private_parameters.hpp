#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The three private parameter records that only the source game's executable holds: body impact
// ("BP01", 28 bytes), contact directions ("CD01", 712 bytes) and deformation ("DF01", 252 bytes).
// They are copied from fixed virtual addresses of one particular build, so each derivation first
// proves, by the whole file's SHA-256 digest, that it was given exactly that build, and only then
// reads the file as a PE image. Pure functions over the caller's bytes; failures are messages.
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

// Little-endian reads at a file offset; "PE read outside file at 0x..." past the end.
[[nodiscard]] std::expected<std::uint16_t, std::string> u16_at(std::span<const std::uint8_t> bytes, std::uint64_t offset);
[[nodiscard]] std::expected<std::uint32_t, std::string> u32_at(std::span<const std::uint8_t> bytes, std::uint64_t offset);

struct Section {
  std::uint32_t virtual_address = 0;  // relative to the image base
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
};

// The parsed image. It refers to the caller's bytes, which must outlive it.
struct Pe {
  std::vector<Section> sections;  // 1 to 96, in section-table order
  std::span<const std::uint8_t> bytes;
  std::uint64_t image_base = 0;

  // The DOS and PE headers and the section table of a 32- or 64-bit image.
  [[nodiscard]] static std::expected<Pe, std::string> parse(std::span<const std::uint8_t> bytes);

  // Exactly `length` bytes as the image maps them at `address`: the part of a section beyond its
  // file bytes reads as zeros.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> mapped(std::uint32_t address, std::uint32_t length) const;

  // The four file bytes at `address`; no zero fill.
  [[nodiscard]] std::expected<std::array<std::uint8_t, 4>, std::string> word(std::uint32_t address) const;
};

// A field of the deformation record: `length` bytes at `address`, or, when widened, the one byte
// there stored as a 32-bit word.
struct Field {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  bool widened = false;
};

// What tells one build of the executable from another: the SHA-256 of the whole file, in
// lower-case hexadecimal, and the virtual addresses at which that build keeps the values. The
// extractors take it as data so that a build can be described, and tested, without its file.
struct Build {
  std::string_view digest;
  std::array<std::uint32_t, 6> body_impact{};
  // x, y and z of each contact direction; 0 stands for the component 0.0 and is not read.
  std::array<std::array<std::uint32_t, 3>, 44> directions{};
  // The deformation record: the six words of the first block, the sixteen fields of the second,
  // and the tail both blocks end with (read once).
  std::array<Field, 6> deformation_first{};
  std::array<Field, 16> deformation_second{};
  std::array<Field, 3> deformation_tail{};
};

// The one supported build. Its digest is not known here yet: until it is filled in, no
// executable passes the check and the records must be given as files.
const Build& supported_build();

// The build check, then the parse.
[[nodiscard]] std::expected<Pe, std::string> checked(std::span<const std::uint8_t> executable, const Build& build = supported_build());

[[nodiscard]] std::expected<Record, std::string> body_impact(std::span<const std::uint8_t> executable,
                                                             const Build& build = supported_build());
[[nodiscard]] std::expected<Record, std::string> contact_directions(std::span<const std::uint8_t> executable,
                                                                    const Build& build = supported_build());
[[nodiscard]] std::expected<Record, std::string> deformation(std::span<const std::uint8_t> executable,
                                                             const Build& build = supported_build());

}  // namespace quor_tools::private_parameters
