#include "quor_world/body/physical_constructor.hpp"

#include <span>

#include "quor_world/body/physical_pose.hpp"
#include "quor_world/core/spawn.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::physical_constructor {

namespace {

constexpr float no_limit = 3.4028235e38f;
constexpr float magnitude_limit = 1000000.0f;

std::uint8_t byte_of(std::uint32_t word, unsigned index) { return static_cast<std::uint8_t>(word >> (8 * index)); }

// Words that may hold the "no limit" value and so escape the magnitude bound.
bool magnitude_exempt(std::size_t word) { return (word >= 40 && word <= 44) || word == 59; }
bool integer_word(std::size_t word) { return word == 24 || word == 25 || word == 76 || word == 77; }

bool settings_valid(const Settings& s, std::uint32_t chain, std::uint8_t fill) {
  if (chain > 1 || (fill != 0 && fill != 0xCD) || s[24] != 1 || s[77] != 0) return false;
  for (std::size_t i = 25; i <= 35; ++i) {
    if (s[i] != 0) return false;
  }
  for (unsigned b = 0; b < 4; ++b) {
    if (byte_of(s[76], b) > 1) return false;
  }
  for (std::size_t i = 0; i < settings_words; ++i) {
    if (integer_word(i)) continue;
    const float value = from_bits(s[i]);
    if (!finite(value)) return false;
    if (!magnitude_exempt(i) && !(value <= magnitude_limit && value >= -magnitude_limit)) return false;
  }
  return from_bits(s[0]) > 0.0f;
}

bool tensor_supported(const Settings& s) {
  constexpr std::size_t diagonal[] = {4, 9, 14, 19};
  for (std::size_t i = 4; i <= 19; ++i) {
    const bool on_diagonal = i == diagonal[0] || i == diagonal[1] || i == diagonal[2] || i == diagonal[3];
    if (!on_diagonal && s[i] != 0) return false;  // bit patterns: -0 is refused too
  }
  return from_bits(s[4]) > 0.0f && from_bits(s[9]) > 0.0f && from_bits(s[14]) > 0.0f && from_bits(s[19]) == 1.0f;
}

Mat4 matrix_at(const Settings& s, std::size_t at) { return load_mat(std::span<const std::uint32_t>(s), at); }

}  // namespace

Result<State> initialize(const Settings& settings, std::uint32_t chain, std::uint8_t fill) {
  const Settings& s = settings;
  if (!settings_valid(s, chain, fill)) return fail("invalid physical constructor settings");
  if (!tensor_supported(s)) return fail("unsupported physical constructor tensor");

  const float ixx = from_bits(s[4]);
  const float iyy = from_bits(s[9]);
  const float izz = from_bits(s[14]);
  const float det = ixx * (iyy * izz);
  if (!(det > 0.0f) || !normal(det)) return fail("invalid physical constructor determinant");

  // The inverse of a diagonal tensor from one table estimate of 1/det and one Newton step.
  const float r0 = spawn::reference_seed(1, det);
  const float r = r0 + r0 * (1.0f - det * r0);
  Mat4 inverse;
  inverse[0][0] = (iyy * izz) * r;
  inverse[1][1] = (ixx * izz) * r;
  inverse[2][2] = (ixx * iyy) * r;
  inverse[3][3] = (iyy * (ixx * izz)) * r;

  const float mass = from_bits(s[0]);
  const float inverse_mass = 1.0f / mass;
  const float wake_distance = from_bits(s[59]);
  const float wake_squared = wake_distance == no_limit ? no_limit : wake_distance * wake_distance;

  const std::uint32_t flags = s[76];
  Pose published = Mat4::identity();
  if (byte_of(flags, 0) != 0) {
    published = matrix_at(s, 60);
    for (std::size_t i = 0; i < 3; ++i) published[i].w = 0.0f;
    published[3].w = 1.0f;
  }
  const Vec4 offset{from_bits(s[20]), from_bits(s[21]), from_bits(s[22]), 0.0f};
  const Mat4 tensor = matrix_at(s, 4);
  const auto poses = physical_pose::from_publication(published, offset, tensor, inverse, {});
  if (!poses) return std::unexpected(poses.error());

  State state;
  state.settings = s;
  Words& w = state.words;
  const std::span<std::uint32_t> out(w);
  w.fill(std::uint32_t{fill} * 0x01010101u);

  // A body alone, at index 0, in an island of its own.
  w[0] = 0;
  w[1] = 0;
  w[2] = 1;
  w[3] = 1;
  w[6] = 1;
  w[8] = 1;
  w[11] = 1;
  w[32] = 0x71;
  w[33] = 0x41;
  w[34] = 0x51;
  w[35] = 0x61;
  for (std::size_t i = 0; i < 16; ++i) w[36 + i] = s[4 + i];
  store_mat(out, 52, poses->world_inertia);
  store_mat(out, 68, poses->world_inverse_inertia);
  store_mat(out, 84, inverse);
  store_mat(out, 100, poses->physical);
  store_mat(out, 116, poses->published);
  for (std::size_t i = 0; i < 8; ++i) w[132 + i] = s[80 + i];  // angular, then linear velocity
  store_vec(out, 140, offset);
  for (std::size_t i = 144; i <= 155; ++i) w[i] = 0;  // force, torque and their companions
  for (std::size_t i = 0; i < 32; ++i) w[156 + i] = w[100 + i];
  for (std::size_t i : {188, 189, 192, 193, 194, 195}) w[i] = 0;  // dirty, active, sleeping chains
  constexpr std::uint32_t placement[] = {0x10000000, 0x201, 0x1C1, 0x191, 0x1A1, 0x1B1};
  for (std::size_t i = 0; i < 6; ++i) w[203 + i] = placement[i];
  w[232] = 0;
  const std::size_t squared_thresholds[] = {38, 39, 36, 37};  // linear, angular, force, torque
  for (std::size_t i = 0; i < 4; ++i) {
    const float t = from_bits(s[squared_thresholds[i]]);
    store_f32(out, 233 + i, t * t);
  }
  constexpr std::size_t copied_to[] = {237, 238, 239, 240, 241, 242, 243, 244, 246, 247,
                                       248, 249, 250, 251, 245, 254, 229, 230, 231};
  for (std::size_t i = 0; i < 19; ++i) w[copied_to[i]] = s[40 + i];
  store_f32(out, 252, mass);
  store_f32(out, 253, inverse_mass);
  store_f32(out, 255, wake_squared);
  w[256] = byte_of(flags, 1) != 0 ? chain : 0xFFFFFFFFu;
  w[257] = 0;
  w[259] = std::uint32_t{byte_of(flags, 2)} << 24;
  w[260] = std::uint32_t{byte_of(flags, 3)} | (1u << 8);
  w[261] = std::uint32_t{fill} | (1u << 16) | (std::uint32_t{fill} << 24);
  for (std::size_t i = 262; i < state_words; ++i) w[i] = 0;

  // The squared force and torque thresholds, the inverse mass (a subnormal mass overflows it) and
  // the squared wake distance (large finite distances overflow it).
  if (!finite(from_bits(w[235])) || !finite(from_bits(w[236])) || !finite(inverse_mass) || !finite(wake_squared)) {
    return fail("nonfinite physical constructor output");
  }
  return state;
}

}  // namespace quor_world::physical_constructor
