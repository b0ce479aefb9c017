#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The "ordinary" animation packets of crowd animations: rotation quaternions ("S4") and
// translations ("L4"). The serialized payload also says where each channel's times and values
// lie in a native memory image of a stated size; `read` checks the payload against that
// layout. Channel names are views into the payload, which must outlive the packet.
namespace quor_formats::anim_packet {

// A refusal of `read`: the byte offset within the payload and the fixed reason.
struct Error {
  std::uint64_t offset = 0;
  std::string_view reason;

  // "at payload 0x1c: name ASCII"
  std::string text() const;
  bool operator==(const Error&) const = default;
};

// What the PSSG tree says about a payload.
struct Context {
  std::string_view parent;   // the packet's element name
  std::string_view payload;  // the payload's element name
  std::uint32_t native_size = 0;
  std::uint32_t native_alignment = 0;
};

struct Key {
  std::array<float, 4> value{};  // x, y, z, w
  float time = 0.0f;
};

struct Channel4 {
  std::vector<Key> keys;
  std::string_view name;
  std::uint32_t times_offset = 0;
  std::uint32_t values_offset = 0;
};

// Why a channel cannot be sampled.
struct SampleError {
  enum class Kind : std::uint8_t {
    MissingChannel,
    EmptyChannel,
    TooManyKeys,
    NonFiniteCoordinate,
    NonFiniteKey,           // `at` is the key's index
    NotStrictlyIncreasing,  // `at` is the later key's index
    NonFiniteSpan,          // `at` is the later key's index
    NonFiniteNumerator,
    NonFiniteFraction,
    NonFiniteDot,
    AcosDomain,
    SphericalArithmetic,
    NonFiniteOutput,
  };
  Kind kind = Kind::MissingChannel;
  std::size_t at = 0;

  // The structure dump: "EmptyChannel", "NonFiniteKey { index: 2 }",
  // "NotStrictlyIncreasing { right: 1 }".
  std::string text() const;
  bool operator==(const SampleError&) const = default;
};

struct Packet {
  std::vector<Channel4> channels;
  std::uint32_t native_size = 0;
  bool rotation = false;  // S4: spherical interpolation; L4: linear

  // Channel `channel` at time `t`: spherical between rotations, linear between translations,
  // held at the first and the last key.
  [[nodiscard]] std::expected<std::array<float, 4>, SampleError> sample(std::size_t channel, float t) const;
};

// Reads the payload's texts: a four-byte length of 1 to 256, then that many ASCII bytes.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> payload) : payload_(payload) {}

  // The text at `cursor`, which moves past it.
  [[nodiscard]] std::expected<std::string_view, Error> text(std::uint64_t& cursor) const;
  // The big-endian word at `cursor`, which moves past it.
  [[nodiscard]] std::expected<std::uint32_t, Error> word(std::uint64_t& cursor) const;

 private:
  std::span<const std::uint8_t> payload_;
};

[[nodiscard]] std::expected<Packet, Error> read(std::span<const std::uint8_t> payload, const Context& context);

inline constexpr std::uint32_t max_payload = 16'777'216;
inline constexpr std::uint32_t max_channels = 512;
inline constexpr std::uint32_t max_channel_keys = 100'000;
inline constexpr std::uint32_t max_total_keys = 1'000'000;

}  // namespace quor_formats::anim_packet
