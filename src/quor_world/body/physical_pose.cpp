#include "quor_world/body/physical_pose.hpp"

#include <cstddef>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "quor_base/result.hpp"
#include "quor_world/body/pose.hpp"
#include "quor_world/core/lanes.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::physical_pose {

using lanes::all_finite;

namespace {

constexpr std::string_view degenerate = "degenerate physical basis";

// The offset of the centre of mass in world terms.
Vec4 offset_in_world(const Pose& pose, Vec4 c) {
  return (pose[3] * c.w + pose[1] * c.y) + (pose[2] * c.z + pose[0] * c.x);
}

// The world tensors Rᵀ·M·R of the inertia and its inverse, with R the rotation of the physical
// pose (its rows 0-2, row 3 = (0, 0, 0, 1)): T = M·R as `multiply`, then row j of the tensor is
// (T1·R1j + T3·R3j) + (T0·R0j + T2·R2j). Each lane takes the same operations in the same order as
// the scalar products and sums, so every value is the scalar one. The written values are tested
// finite while they are still in registers.
//
// Lane k of a row broadcast to all four.
template <int k>
lanes::Lanes broadcast(lanes::Lanes v) noexcept {
  return __builtin_shufflevector(v, v, k, k, k, k);
}

// Row i of M·R for the row a of M: (R2·a2 + R0·a0) + (R3·a3 + R1·a1).
lanes::Lanes times_rotation(lanes::Lanes a, const lanes::Lanes (&r)[4]) noexcept {
  return (r[2] * broadcast<2>(a) + r[0] * broadcast<0>(a)) + (r[3] * broadcast<3>(a) + r[1] * broadcast<1>(a));
}

template <int j>
lanes::Lanes world_row(const lanes::Lanes (&t)[4], const lanes::Lanes (&r)[4]) noexcept {
  return (t[1] * broadcast<j>(r[1]) + t[3] * broadcast<j>(r[3])) +
         (t[0] * broadcast<j>(r[0]) + t[2] * broadcast<j>(r[2]));
}

// Where the publication writes a body's poses and tensors: the first byte of each matrix, which
// may lie in an output or among the words of a body record. Every row is written whole, by a copy
// of its bytes or an unaligned store, neither of which minds what the bytes are declared as.
struct Targets {
  unsigned char* physical;
  unsigned char* published;
  unsigned char* world_inertia;
  unsigned char* world_inverse_inertia;
};

unsigned char* bytes_of(Mat4& m) noexcept { return reinterpret_cast<unsigned char*>(&m); }

Targets targets_of(Output& out) noexcept {
  return {bytes_of(out.physical), bytes_of(out.published), bytes_of(out.world_inertia),
          bytes_of(out.world_inverse_inertia)};
}

constexpr std::size_t row_bytes = sizeof(Vec4);

void put_row(unsigned char* matrix, std::size_t row, lanes::Lanes v) noexcept {
  std::memcpy(matrix + row * row_bytes, &v, row_bytes);
}

[[gnu::always_inline]] inline lanes::Bits world_tensor(const Mat4& m, const lanes::Lanes (&r)[4],
                                                       unsigned char* out) noexcept {
  const lanes::Lanes t[4] = {times_rotation(lanes::of(m[0]), r), times_rotation(lanes::of(m[1]), r),
                             times_rotation(lanes::of(m[2]), r), times_rotation(lanes::of(m[3]), r)};
  const lanes::Lanes w[4] = {world_row<0>(t, r), world_row<1>(t, r), world_row<2>(t, r), world_row<3>(t, r)};
  lanes::Bits faults{};
  for (std::size_t j = 0; j < 4; ++j) {
    put_row(out, j, w[j]);
    faults |= lanes::nonfinite_top_bits(w[j]);
  }
  return faults;
}

// The poses and world tensors of a finite physical pose, as `publish_finite` writes them: true
// when the published origin and the tensors are finite.
bool published_base(const Pose& physical, const Vec4& centre, const Mat4& inertia, const Mat4& inverse,
                    const Targets& out) noexcept {
  const lanes::Lanes r[4] = {lanes::of(physical[0]), lanes::of(physical[1]), lanes::of(physical[2]),
                             lanes::Lanes{0.0f, 0.0f, 0.0f, 1.0f}};
  const lanes::Lanes origin = lanes::of(physical[3]);
  const lanes::Lanes c = lanes::of(centre);
  // The offset of the centre of mass in world terms, as `offset_in_world`.
  const lanes::Lanes offset = (origin * broadcast<3>(c) + r[1] * broadcast<1>(c)) +
                              (r[2] * broadcast<2>(c) + r[0] * broadcast<0>(c));
  const lanes::Lanes published = origin - offset;
  lanes::Bits faults = world_tensor(inertia, r, out.world_inertia);
  faults |= world_tensor(inverse, r, out.world_inverse_inertia);
  faults |= lanes::nonfinite_top_bits(published);
  for (std::size_t i = 0; i < 3; ++i) {
    put_row(out.physical, i, r[i]);
    put_row(out.published, i, r[i]);
  }
  put_row(out.physical, 3, origin);
  put_row(out.published, 3, published);
  return lanes::finite_lanes(faults);
}

// The world tensors alone, as `published_base` makes them.
bool world_tensors_base(const Pose& physical, const Mat4& inertia, const Mat4& inverse, Mat4& world,
                        Mat4& world_inverse) noexcept {
  const lanes::Lanes r[4] = {lanes::of(physical[0]), lanes::of(physical[1]), lanes::of(physical[2]),
                             lanes::Lanes{0.0f, 0.0f, 0.0f, 1.0f}};
  return lanes::finite_lanes(world_tensor(inertia, r, bytes_of(world)) | world_tensor(inverse, r, bytes_of(world_inverse)));
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with AVX2: a register holds a row of the inertia in its low half and the same row of
// the inverse in its high half, so each operation makes both tensors' lanes at once. Within each
// half the operations and their order are those of the base form.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256 both_rows(const Vec4& low, const Vec4& high) noexcept {
  return _mm256_set_m128(_mm_loadu_ps(&high.x), _mm_loadu_ps(&low.x));
}

// Row i of M·R in both halves: (R2·a2 + R0·a0) + (R3·a3 + R1·a1).
[[gnu::always_inline, gnu::target("avx2")]] inline __m256 times_rotation_avx2(__m256 a, const __m256 (&r)[4]) noexcept {
  const __m256 even = _mm256_add_ps(_mm256_mul_ps(r[2], _mm256_permute_ps(a, 0xAA)),
                                    _mm256_mul_ps(r[0], _mm256_permute_ps(a, 0x00)));
  const __m256 odd = _mm256_add_ps(_mm256_mul_ps(r[3], _mm256_permute_ps(a, 0xFF)),
                                   _mm256_mul_ps(r[1], _mm256_permute_ps(a, 0x55)));
  return _mm256_add_ps(even, odd);
}

// Row j of both world tensors: (T1·R1j + T3·R3j) + (T0·R0j + T2·R2j), R3j being 1 for j = 3 and 0
// otherwise.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256 world_row_avx2(const __m256 (&t)[4], const Pose& physical,
                                                                         std::size_t j) noexcept {
  const __m256 r3 = _mm256_set1_ps(j == 3 ? 1.0f : 0.0f);
  const __m256 odd = _mm256_add_ps(_mm256_mul_ps(t[1], _mm256_set1_ps(physical[1][j])), _mm256_mul_ps(t[3], r3));
  const __m256 even = _mm256_add_ps(_mm256_mul_ps(t[0], _mm256_set1_ps(physical[0][j])),
                                    _mm256_mul_ps(t[2], _mm256_set1_ps(physical[2][j])));
  return _mm256_add_ps(odd, even);
}

// An unaligned store, which may write words of any declared type.
[[gnu::always_inline, gnu::target("avx2")]] inline void store_row_avx2(unsigned char* matrix, std::size_t row,
                                                                       __m128 v) noexcept {
  _mm_storeu_ps(reinterpret_cast<float*>(matrix + row * row_bytes), v);
}

[[gnu::always_inline, gnu::target("avx2")]] inline __m256i nonfinite_top_bits_avx2(__m256 v) noexcept {
  return _mm256_add_epi32(_mm256_and_si256(_mm256_castps_si256(v), _mm256_set1_epi32(0x7f800000)),
                          _mm256_set1_epi32(0x00800000));
}

// Both world tensors written; gives their faults.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i tensor_faults_avx2(const Pose& physical, const Mat4& inertia,
                                                                              const Mat4& inverse, unsigned char* world,
                                                                              unsigned char* world_inverse) noexcept {
  __m256 r[4];
  for (std::size_t k = 0; k < 3; ++k) r[k] = both_rows(physical[k], physical[k]);
  r[3] = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  __m256 t[4];
  for (std::size_t i = 0; i < 4; ++i) t[i] = times_rotation_avx2(both_rows(inertia[i], inverse[i]), r);
  __m256 w[4];
  for (std::size_t j = 0; j < 4; ++j) w[j] = world_row_avx2(t, physical, j);
  __m256i faults = _mm256_setzero_si256();
  for (std::size_t j = 0; j < 4; ++j) {
    faults = _mm256_or_si256(faults, nonfinite_top_bits_avx2(w[j]));
    store_row_avx2(world, j, _mm256_castps256_ps128(w[j]));
    store_row_avx2(world_inverse, j, _mm256_extractf128_ps(w[j], 1));
  }
  return faults;
}

[[gnu::target("avx2")]] bool published_avx2(const Pose& physical, const Vec4& centre, const Mat4& inertia,
                                            const Mat4& inverse, const Targets& out) noexcept {
  __m128 p[4];
  for (std::size_t k = 0; k < 4; ++k) p[k] = _mm_loadu_ps(&physical[k].x);
  const __m128 offset = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(p[3], _mm_set1_ps(centre.w)), _mm_mul_ps(p[1], _mm_set1_ps(centre.y))),
      _mm_add_ps(_mm_mul_ps(p[2], _mm_set1_ps(centre.z)), _mm_mul_ps(p[0], _mm_set1_ps(centre.x))));
  const __m128 published = _mm_sub_ps(p[3], offset);
  __m256i faults = tensor_faults_avx2(physical, inertia, inverse, out.world_inertia, out.world_inverse_inertia);
  faults = _mm256_or_si256(faults, nonfinite_top_bits_avx2(_mm256_castps128_ps256(published)));
  for (std::size_t k = 0; k < 3; ++k) {
    store_row_avx2(out.physical, k, p[k]);
    store_row_avx2(out.published, k, p[k]);
  }
  store_row_avx2(out.physical, 3, p[3]);
  store_row_avx2(out.published, 3, published);
  return _mm256_movemask_ps(_mm256_castsi256_ps(faults)) == 0;
}

[[gnu::target("avx2")]] bool world_tensors_avx2(const Pose& physical, const Mat4& inertia, const Mat4& inverse,
                                                Mat4& world, Mat4& world_inverse) noexcept {
  const __m256i faults = tensor_faults_avx2(physical, inertia, inverse, bytes_of(world), bytes_of(world_inverse));
  return _mm256_movemask_ps(_mm256_castsi256_ps(faults)) == 0;
}

#endif

bool world_tensors(const Pose& physical, const Mat4& inertia, const Mat4& inverse, Mat4& world, Mat4& world_inverse,
                   Instructions instructions) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2_chosen(instructions)) return world_tensors_avx2(physical, inertia, inverse, world, world_inverse);
#endif
  (void)instructions;
  return world_tensors_base(physical, inertia, inverse, world, world_inverse);
}

bool published(const Pose& physical, const Vec4& centre, const Mat4& inertia, const Mat4& inverse, const Targets& out,
               Instructions instructions) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2_chosen(instructions)) return published_avx2(physical, centre, inertia, inverse, out);
#endif
  (void)instructions;
  return published_base(physical, centre, inertia, inverse, out);
}

bool positive_normal(float n) { return normal(n) && n > 0.0f; }

// |v| <= 2^40, false for NaN and infinities. With every value of a pose input this small, each
// world tensor term (three factors, sixteen products summed) stays below 2^124 and the published
// origin below 2^84: no output can leave the finite range.
constexpr std::uint32_t small_limit = 0x53800000u << 1;  // 2^40

// The values of an input the arithmetic reads lie in one run of words, from the physical pose to
// the rotation vector, so that one pass tests them all.
constexpr std::size_t values_at = offsetof(Input, physical);
constexpr std::size_t value_words = 60;
static_assert(std::is_standard_layout_v<Input>);
static_assert(offsetof(Input, centre_of_mass) == values_at + sizeof(Pose) &&
              offsetof(Input, inertia) == offsetof(Input, centre_of_mass) + sizeof(Vec4) &&
              offsetof(Input, inverse_inertia) == offsetof(Input, inertia) + sizeof(Mat4) &&
              offsetof(Input, translation) == offsetof(Input, inverse_inertia) + sizeof(Mat4) &&
              offsetof(Input, angular) == offsetof(Input, translation) + sizeof(Vec4) &&
              offsetof(Input, angular) + sizeof(Vec4) == values_at + value_words * sizeof(std::uint32_t));
static_assert(value_words % 4 == 0);

const unsigned char* values(const Input& input) noexcept {
  return reinterpret_cast<const unsigned char*>(&input) + values_at;
}

// Every value of the input small.
bool small_base(const Input& input) noexcept { return above_limit_words<value_words>(values(input), small_limit) == 0; }

#if defined(__x86_64__) && defined(__GNUC__)
// The same, eight words at a time; the last eight overlap the seven runs before them, which
// changes nothing in a test of each word.
[[gnu::target("avx2")]] bool small_avx2(const Input& input) noexcept {
  constexpr std::int32_t half = static_cast<std::int32_t>(small_limit >> 1);
  const unsigned char* at = values(input);
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  const __m256i bound = _mm256_set1_epi32(half);
  __m256i above = _mm256_setzero_si256();
  for (std::size_t i = 0; i + 8 <= value_words; i += 8) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i * sizeof(std::uint32_t)));
    above = _mm256_or_si256(above, _mm256_cmpgt_epi32(_mm256_and_si256(w, magnitude), bound));
  }
  const __m256i last =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + (value_words - 8) * sizeof(std::uint32_t)));
  above = _mm256_or_si256(above, _mm256_cmpgt_epi32(_mm256_and_si256(last, magnitude), bound));
  return _mm256_testz_si256(above, above) != 0;
}
#endif

bool small(const Input& input, Instructions instructions) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2_chosen(instructions)) return small_avx2(input);
#endif
  (void)instructions;
  return small_base(input);
}

}  // namespace

Result<Vec4> normalized(Vec4 v) {
  const float n = length_squared(v);
  if (!positive_normal(n)) return fail(degenerate);
  const float s = spawn::reference_seed(0, n);
  const float refined = s * 0.5f * (1.0f - n * s * s) + s;
  return v * refined;
}

Result<Output> outputs(const Pose& physical, const Pose& published, const Mat4& inertia, const Mat4& inverse_inertia,
                       std::span<const Attachment> attachments) {
  Output out;
  out.attachment_frames.reserve(attachments.size());
  bool ok = true;
  for (const auto& attachment : attachments) {
    const Mat4 frame = attachment.flag != 0 ? multiply(attachment.matrix, published) : published;
    ok = ok && finite(frame);
    out.attachment_frames.push_back(frame);
  }
  out.physical = physical;
  out.published = published;
  const bool tensors = world_tensors(physical, inertia, inverse_inertia, out.world_inertia, out.world_inverse_inertia,
                                     Instructions::widest);
  if (!ok || !all_finite(out.physical) || !all_finite(out.published) || !tensors) {
    return fail("physical pose exceeds finite range");
  }
  return out;
}

Result<Output> publish(const Pose& physical, Vec4 centre_of_mass, const Mat4& inertia, const Mat4& inverse_inertia,
                       std::span<const Attachment> attachments) {
  Pose published = physical;
  published[3] = physical[3] - offset_in_world(physical, centre_of_mass);
  return outputs(physical, published, inertia, inverse_inertia, attachments);
}

namespace {

Targets targets_of(body_record::Record& body) noexcept {
  namespace b = body_record;
  unsigned char* const words = reinterpret_cast<unsigned char*>(body.data());
  const auto at = [words](const word_record::Matrix& m) { return words + m.word() * sizeof(std::uint32_t); };
  return {at(b::physical_pose), at(b::published_pose), at(b::world_inertia), at(b::world_inverse_inertia)};
}

Result<void> publish_to(const Pose& physical, const Vec4& centre_of_mass, const Mat4& inertia,
                        const Mat4& inverse_inertia, const Targets& targets, Instructions instructions) {
  if (!published(physical, centre_of_mass, inertia, inverse_inertia, targets, instructions)) {
    return fail("physical pose exceeds finite range");
  }
  return {};
}

}  // namespace

Result<void> publish_finite(const Pose& physical, const Vec4& centre_of_mass, const Mat4& inertia,
                            const Mat4& inverse_inertia, Output& out, Instructions instructions) {
  return publish_to(physical, centre_of_mass, inertia, inverse_inertia, targets_of(out), instructions);
}

Result<void> publish_finite(const Pose& physical, const Vec4& centre_of_mass, const Mat4& inertia,
                            const Mat4& inverse_inertia, body_record::Record& body, Instructions instructions) {
  return publish_to(physical, centre_of_mass, inertia, inverse_inertia, targets_of(body), instructions);
}

Result<Output> from_publication(const Pose& published, Vec4 centre_of_mass, const Mat4& inertia,
                                const Mat4& inverse_inertia, std::span<const Attachment> attachments) {
  Pose physical = published;
  physical[3] = published[3] + offset_in_world(published, centre_of_mass);
  return outputs(physical, published, inertia, inverse_inertia, attachments);
}

namespace {

// The physical pose after the input's corrections, with `attachments` in place of its own.
Result<Pose> corrected(const Input& input, std::span<const Attachment> attachments) {
  bool ok = attachments.size() <= max_attachments &&
            (all_finite(input.physical) & all_finite(input.centre_of_mass) & all_finite(input.inertia) &
             all_finite(input.inverse_inertia) & all_finite(input.translation) & all_finite(input.angular));
  for (std::size_t i = 0; ok && i < attachments.size(); ++i) ok = finite(attachments[i].matrix);
  if (!ok) return fail("invalid physical pose input");

  Pose p = input.physical;

  const Vec4 theta = input.angular;
  const float q = length_squared(theta);
  if (q >= 1.1754944e-38f) {
    const float s = spawn::reference_seed(0, q);
    float len = q * s;
    len = len + len * 0.5f * (1.0f - len * s);
    if (!finite(len)) return fail("physical angular correction exceeds finite range");
    if (len > 1e-17f) {
      const Vec4 axis = theta * (1.0f / len);
      QUOR_TRY(const auto r, pose::rotation(len, axis));
      Mat4 basis = p;
      basis[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
      const Mat4 turned = multiply(basis, r);
      for (std::size_t i = 0; i < 3; ++i) p[i] = turned[i];
    }
  }

  if (input.reorthonormalize & 1u) {
    Vec4 x = p[0];
    float n = length_squared(x);
    if (!positive_normal(n)) return fail(degenerate);
    float s = spawn::reference_seed(0, n);
    s = s * 0.5f * (1.0f - n * s * s) + s;
    x = x * s;

    Vec4 y = p[1];
    const float d = dot(x, y);
    y = y - x * d;
    n = dot(y, y);
    if (!positive_normal(n)) return fail(degenerate);
    s = spawn::reference_seed(0, n);
    s = s + s * 0.5f * (1.0f - s * n * s);
    y = y * s;

    QUOR_TRY(auto z, normalized(cross(x, y)));
    if (dot(z, p[2]) < 0.0f) z = Vec4{-z.x, -z.y, -z.z, z.w};
    p[0] = x;
    p[1] = y;
    p[2] = z;
  }

  p[3] = input.translation + p[3];
  return p;
}

}  // namespace

Result<Output> calculate(const Input& input) {
  QUOR_TRY(const Pose p, corrected(input, input.attachments));
  return publish(p, input.centre_of_mass, input.inertia, input.inverse_inertia, input.attachments);
}

Result<Mat4> attachment_frame(const Input& input, const Attachment& attachment) {
  QUOR_TRY(const Pose p, corrected(input, std::span<const Attachment>(&attachment, 1)));
  // As `publish` and `outputs` make it for one attachment.
  Pose published = p;
  published[3] = p[3] - offset_in_world(p, input.centre_of_mass);
  const Mat4 frame = attachment.flag != 0 ? multiply(attachment.matrix, published) : published;
  Mat4 world_inertia;
  Mat4 world_inverse_inertia;
  const bool tensors =
      world_tensors(p, input.inertia, input.inverse_inertia, world_inertia, world_inverse_inertia, Instructions::widest);
  if (!finite(frame) || !all_finite(p) || !all_finite(published) || !tensors) {
    return fail("physical pose exceeds finite range");
  }
  return frame;
}

Result<void> check(const Input& input, Instructions instructions) {
  // Without attachments, re-orthonormalisation or a turn (the test `calculate` makes), only
  // overflow could refuse a small input.
  const bool plain = input.attachments.empty() && (input.reorthonormalize & 1u) == 0 &&
                     !(length_squared(input.angular) >= 1.1754944e-38f);
  if (plain && small(input, instructions)) return {};
  auto out = calculate(input);
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace quor_world::physical_pose
