/*
 * Builds a solver body for a car and returns it together with a marked copy of the car's physical
 * image. The size and both owner words are checked first, then a settings record is filled and
 * handed to the constructor, and the copy is made and marked once that has succeeded. The caller's
 * image is only read, so a refusal leaves nothing half marked.
 */
#include "quor_tools/vehicle/source_physical.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_world/body/constructor_settings.hpp"

namespace quor_tools::source_physical {
namespace {

namespace cs = quor_world::constructor_settings;
using quor_world::word_record::set;

// The physical image's owner word and the owner block it clears.
constexpr std::size_t owner_word = 3504;
// Starts right after the owner word's four bytes and ends before byte 3532.
constexpr std::size_t owner_block = 3508;
constexpr std::size_t owner_block_bytes = 24;
// Lies past the cleared block; the copy holds zero here because the check demands it.
constexpr std::size_t second_owner_word = 3544;
constexpr std::size_t factory_flag = 225'424;
// The largest finite float, so a limit that is switched off is still an ordinary number and not
// infinity.
constexpr float unlimited = 3.4028235e38f;

}  // namespace

quor_world::Result<Initialized> initialize(std::span<const std::uint8_t> image, const quor_world::Vec4& position,
                                           std::uint32_t chain, std::uint8_t fill) {
  // A word that can't be loaded counts as 1, which means owned. The size is tested first, so
  // neither offset is read from a short image.
  const auto word = [&](std::size_t at) { return quor_formats::load_u32_le(image, at).value_or(1u); };
  if (image.size() != image_bytes || word(owner_word) != 0 || word(second_owner_word) != 0) {
    return quor_world::fail("invalid source physical factory car owner");
  }

  // A unit body: the vehicle synchronisation gives it the car's mass and inertia on every job.
  cs::Record in{};
  set(in, cs::mass, 1.0f);
  set(in, cs::format, 1u);
  set(in, cs::sleep_time, unlimited);
  // Written word by word, which leaves the word after the three axes as the record started.
  for (std::size_t i = 0; i < 3; ++i) in[cs::max_angular.word() + i] = quor_world::bits(unlimited);
  set(in, cs::max_linear, unlimited);
  set(in, cs::wake_distance, unlimited);
  quor_world::Mat4 inertia = quor_world::Mat4::identity();
  set(in, cs::inertia, inertia);
  set(in, cs::gravity_scale, 1.0f);
  // No rotation, with the position in the fourth row; its w is always 1, whatever the caller's
  // vector holds.
  quor_world::Mat4 pose = quor_world::Mat4::identity();
  pose[3] = quor_world::Vec4{position.x, position.y, position.z, 1.0f};
  set(in, cs::initial_pose, pose);
  set(in, cs::use_initial_pose, std::uint8_t{1});
  set(in, cs::start_awake, std::uint8_t{1});
  set(in, cs::torque_scaled, std::uint8_t{1});
  QUOR_TRY(auto body, quor_world::physical_constructor::initialize(in, chain, fill));

  Initialized out;
  out.image.assign(image.begin(), image.end());
  std::fill_n(out.image.begin() + owner_block, owner_block_bytes, std::uint8_t{0});
  out.image[factory_flag] = 0;
  // Little-endian bytes 1, 0, 0, 0 make the word 1, so passing the marked copy in again is
  // refused.
  out.image[owner_word] = 1;
  std::fill_n(out.image.begin() + owner_word + 1, 3, std::uint8_t{0});
  out.body = std::move(body);
  // The last header word is the constructor's fill byte in each of its four bytes.
  out.header = {536'870'912u, 13'833'444u, 1u, std::uint32_t{fill} * 0x01010101u};
  return out;
}

}  // namespace quor_tools::source_physical
