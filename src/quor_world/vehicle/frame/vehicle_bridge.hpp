#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/body/physical_pose.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/word_record.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// Outside the tick (at load and between ticks) the single-car runtime rebuilds the solver's pose
// records of the car and of the bodies attached to it from the vehicle's outer motion: from the
// published pose, from a pose predicted over a step, or by a full calculation.
namespace quor_world::vehicle_bridge {

// An attached-body entry: 136 words (544 bytes). Its pose matrix is valid when `valid` is 1; the
// bridge writes its committed pose.
namespace attached {
using namespace word_record::kinds;
// What became of a body attached to the car, as its loose parts go: still fixed to it, swinging
// loose from it, or come off. The bridge refuses an entry holding any other value.
enum class State : std::uint32_t { attached = 0, loose = 1, detached = 2 };

inline constexpr std::size_t record_words = 136;
using Record = std::array<std::uint32_t, record_words>;
inline constexpr Word link{at_word(56)};        // must be 0
inline constexpr Matrix pose{at_word(60)};
inline constexpr Matrix committed{at_word(76)};
inline constexpr word_record::Field<State> state{at_word(92)};
inline constexpr Byte valid{at_word(133, 0)};   // 0 or 1

inline constexpr auto layout = word_record::extents(link, pose, committed, state, valid);
static_assert(word_record::fits(layout, record_words), "an attached-body field lies outside the entry");
static_assert(word_record::disjoint(layout), "two attached-body fields overlap");
}  // namespace attached

inline constexpr std::size_t max_attached = physical_pose::max_attachments;

// What the runtime keeps for the bridge.
struct Record {
  std::vector<attached::Record> attached;  // at most 64
  standard_image::Prefix prefix{};
  body_record::Record head{};
  std::uint32_t tail = 0;
};

struct Options {
  bool predict = false;
  float step = 0.0f;  // above 0 and at most 0.25 when predicting
  bool calculate = false;
  bool require_awake = false;  // refuse a head whose active chain word marks it asleep
  std::uint8_t pose_option = 0;  // handed to the full calculation (bit 0: re-orthonormalise)
};

struct Versions {
  Record published;
  Record predicted;   // a copy of `published` unless predicting
  Record calculated;  // a copy of `published` unless calculating
};

[[nodiscard]] Result<Versions> calculate(const Record& record, const Options& options);

// The entry's pose matrix when its validity byte is 1.
std::optional<Mat4> matrix(const attached::Record& entry);
// The result's two poses and two world tensors into the head block, and its attachment frames,
// in order, into the entries (as far as both lists go).
void commit(Record& record, const physical_pose::Output& result);

}  // namespace quor_world::vehicle_bridge
