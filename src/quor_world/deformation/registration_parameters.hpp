#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/word_record.hpp"
#include "quor_world/deformation/callback/deformation_contact_limit.hpp"

// The two parameter blocks a deformation registration carries: the contact limits' block and the
// deforming frame's block. Four values stand in both and must agree.
namespace quor_world::registration_parameters {

using namespace word_record::kinds;

using Limit = deformation_contact_limit::Parameters;  // 24 words
inline constexpr std::size_t frame_words = 36;
using Frame = std::array<std::uint32_t, frame_words>;

namespace frame {
inline constexpr Word threshold_scale{at_word(16)};  // limit word 2
inline constexpr Word neutral{at_word(17)};          // limit word 5
inline constexpr Word lookup_scale{at_word(34)};     // limit word 6
inline constexpr Byte flags{at_word(35, 2)};           // limit byte 92
}  // namespace frame

struct Blocks {
  Limit limit{};
  Frame frame{};
  bool operator==(const Blocks&) const = default;
};

inline bool agree(const Blocks& b) noexcept {
  namespace lp = deformation_contact_limit::parameter;
  using word_record::get;
  return b.limit[lp::threshold_scale.word()] == get(b.frame, frame::threshold_scale) &&
         b.limit[lp::neutral.word()] == get(b.frame, frame::neutral) &&
         b.limit[lp::lookup_scale.word()] == get(b.frame, frame::lookup_scale) &&
         get(b.limit, lp::flags) == get(b.frame, frame::flags);
}

}  // namespace quor_world::registration_parameters
