#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"

// Animation sets of PSSG packages: a set names clips, a clip names packets, a packet carries
// channels of per-component Bezier curves ("B1") or of keyed four-component values ("L4_KA").
// Everything returned is owned, so the result may outlive the package buffer.
namespace quor_formats::neanim {

using Value4 = std::array<float, 4>;

// Per-component curve: each key is time, value, incoming control, (unused), outgoing control,
// (unused); the channel drives component 0 (x), 1 (y) or 2 (z).
struct CurveKeys {
  std::vector<std::array<float, 6>> keys;
  std::uint8_t component = 0;
};
// Keyed four-component values, one per time.
struct LinearKeys {
  std::vector<float> times;
  std::vector<Value4> values;
};

// One channel's keys, in one of two forms.
struct Keys {
  using Curve = CurveKeys;
  using Linear = LinearKeys;
  std::variant<Curve, Linear> form;

  // The channel's value at time `t`; the keys are taken to be in time order. Held before the
  // first key and after the last; all zero for a channel without keys.
  Value4 sample(float t) const;
  // The time of the last key; none for a channel without keys.
  std::optional<float> last_time() const;
};

struct Channel {
  std::string target;  // without a curve channel's "[x]", "[y]" or "[z]"
  std::string name;
  Keys keys;
};

struct Clip {
  std::string id;
  std::vector<Channel> channels;  // packet by packet in the clip's order

  // The largest last key time of the channels; 0 without channels (NaN times are ignored).
  float duration() const;
};

struct AnimSet {
  std::string id;
  std::vector<Clip> clips;
};

// Every "NeAnimSet" of the tree with its clips resolved, in node order.
[[nodiscard]] Result<std::vector<AnimSet>> read_sets(const pssg::Tree& tree);

// Limits of the payloads.
inline constexpr std::uint32_t max_channels = 4096;
inline constexpr std::uint32_t max_linear_keys = 65'536;
// Keys of all channels copied into the resolved clips of one read.
inline constexpr std::size_t max_resolved_keys = 16'777'216;

}  // namespace quor_formats::neanim
