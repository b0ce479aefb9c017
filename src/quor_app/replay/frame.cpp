/*
 * Turns car snapshots into compact byte records and back, and blends two snapshots into one
 * between them. Encoder::encode lays each car out as fixed words, predicts each word from earlier
 * frames and stores the differences. decode parses a record's structure but leaves the word half
 * as bytes for History::apply, which makes the same predictions, so both sides must see the same
 * frames in the same order, starting at a keyframe. Larger blocks that did not change are stored
 * as the number of the entry that wrote them, and decode hands these back as Reference values.
 */
#include "quor_app/replay/frame.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "quor_base/assert.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_app::replay::frame {

namespace {

Word bits(float f) { return std::bit_cast<Word>(f); }
float from_bits(Word w) { return std::bit_cast<float>(w); }

// These tags are part of the record format: decode refuses other values, so changing one makes
// existing records unreadable.
constexpr std::uint8_t part_value = 1;
constexpr std::uint8_t part_pose = 2;
constexpr std::uint8_t props_none = 0;
constexpr std::uint8_t props_unchanged = 1;
constexpr std::uint8_t props_written = 3;

// Stands in as the mask of a keyframe, which stores none. Encoder::encode and History::apply must
// both use it, because the next frame's mask may be given as a repeat of it.
Mask all_ones() {
  Mask m;
  m.fill(0xFF);
  return m;
}

// Magnitude of a word read as two's complement. Unsigned negation avoids the overflow of std::abs:
// 0x80000000 stays as it is, and the unsigned comparison in predict then ranks it as the largest.
Word wrapping_abs(Word w) { return (w & 0x80000000u) != 0 ? static_cast<Word>(0u - w) : w; }

float mix(float a, float b, float t) { return a + (b - a) * t; }

template <std::size_t N>
std::array<float, N> mix(const std::array<float, N>& a, const std::array<float, N>& b, float t) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = mix(a[i], b[i], t);
  return out;
}

struct Quat {
  float x, y, z, w;
};

// The unit quaternion of a rotation given by its axes (the matrix's columns).
Quat quat_of(const Pose& p) {
  const float m00 = p.v[0], m10 = p.v[1], m20 = p.v[2];
  const float m01 = p.v[3], m11 = p.v[4], m21 = p.v[5];
  const float m02 = p.v[6], m12 = p.v[7], m22 = p.v[8];
  const float trace = m00 + m11 + m22;
  Quat q{};
  // Each branch takes s as four times one component and divides by it, so the branches pick a
  // component that is well away from zero. For the identity the trace is 3, s is 4 and w comes out
  // as 1.
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (n > 0.0f) q = {q.x / n, q.y / n, q.z / n, q.w / n};
  return q;
}

// Writes the nine rotation values, column by column as quat_of reads them, and leaves v[9] to
// v[11] to the caller. The quaternion must have unit length, or the result is not a pure rotation.
void set_rotation(Pose& p, Quat q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  p.v[0] = 1 - 2 * (y * y + z * z);
  p.v[1] = 2 * (x * y + z * w);
  p.v[2] = 2 * (x * z - y * w);
  p.v[3] = 2 * (x * y - z * w);
  p.v[4] = 1 - 2 * (x * x + z * z);
  p.v[5] = 2 * (y * z + x * w);
  p.v[6] = 2 * (x * z + y * w);
  p.v[7] = 2 * (y * z - x * w);
  p.v[8] = 1 - 2 * (x * x + y * y);
}

std::optional<Pose> read_pose(quor_formats::Cursor& c) {
  Pose p;
  for (float& f : p.v) {
    auto w = c.u32_le();
    if (!w) return std::nullopt;
    f = from_bits(*w);
  }
  return p;
}

bool read_floats(quor_formats::Cursor& c, std::span<float> out) {
  for (float& f : out) {
    auto w = c.u32_le();
    if (!w) return false;
    f = from_bits(*w);
  }
  return true;
}

}  // namespace

// Emptiness is tested before memcmp because data() of an empty span may be null, which memcmp must
// not be given even for a length of zero.
bool same_bits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Zigzag moves the sign into the lowest bit, so small differences of either sign stay short: 1
// becomes 2 and -1 becomes 1. Then seven bits go into each byte, low ones first, with the top bit
// set on all but the last. For example, -65 becomes 129 and is stored as 0x81 0x01. A word takes
// at most five bytes, the limit History::apply enforces.
void put_varint(std::vector<std::uint8_t>& out, Word d) {
  Word z = (d << 1) ^ static_cast<Word>(static_cast<std::int32_t>(d) >> 31);
  while (z >= 0x80u) {
    out.push_back(static_cast<std::uint8_t>(z | 0x80u));
    z >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(z));
}

// Low byte first whatever the machine's own order, to match the little-endian reads in decode:
// 0x1234 goes out as 0x34 0x12.
void Writer::u16(std::uint16_t v) {
  bytes.push_back(static_cast<std::uint8_t>(v));
  bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Writer::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Writer::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Writer::f32(float v) { u32(bits(v)); }
void Writer::pose(const Pose& p) {
  for (float f : p.v) f32(f);
}

// The layout is 0 to 11 body, 12 to 14 velocity, 15 to 34 wheel samples, 35 to 40 angular velocity
// and state, 41 packed flags, 42 to 77 wheel effects and 78 to 81 group. from_words must mirror
// every index, and predict relies on some of them. Wheel blocks, deformation, loose wheels and
// parts are not included; encode writes those separately.
Words words(const Car& car) {
  Words w{};
  for (std::size_t i = 0; i < 12; ++i) w[i] = bits(car.body.v[i]);
  for (std::size_t i = 0; i < 3; ++i) w[12 + i] = bits(car.velocity[i]);
  // Sample value 2 leads each wheel's five words. The same table stands in from_words, and the two
  // must change together. Value 4 must stay last, because predict reads it at word 19 + 5k.
  static constexpr std::array<std::size_t, 5> order{2, 0, 1, 3, 4};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t j = 0; j < 5; ++j) w[15 + 5 * k + j] = bits(car.wheels[k][order[j]]);
  const Effects& e = car.effects;
  for (std::size_t i = 0; i < 3; ++i) w[35 + i] = bits(e.angular_velocity[i]);
  for (std::size_t i = 0; i < 3; ++i) w[38 + i] = bits(e.state[i]);
  Word flags = (e.flags[0] ? 1u : 0u) | (e.flags[1] ? 2u : 0u);
  for (std::size_t k = 0; k < 4; ++k)
    if (e.wheels[k].flag) flags |= 1u << (2 + k);
  // Bits 0 and 1 are the car's flags, 2 to 5 the wheels' and 6 to 9 the count, which is capped at
  // 15 to fit. With just the first wheel's flag set and a count of 3, the word is 4 + 192 = 196.
  flags |= static_cast<Word>(std::min<std::uint8_t>(e.count, 15)) << 6;
  w[41] = flags;
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t j = 0; j < 9; ++j) w[42 + 9 * k + j] = bits(e.wheels[k].values[j]);
  for (std::size_t i = 0; i < 4; ++i) w[78 + i] = bits(e.group[i]);
  return w;
}

Car from_words(const Words& w) {
  Car car;
  for (std::size_t i = 0; i < 12; ++i) car.body.v[i] = from_bits(w[i]);
  for (std::size_t i = 0; i < 3; ++i) car.velocity[i] = from_bits(w[12 + i]);
  static constexpr std::array<std::size_t, 5> order{2, 0, 1, 3, 4};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t j = 0; j < 5; ++j) car.wheels[k][order[j]] = from_bits(w[15 + 5 * k + j]);
  Effects& e = car.effects;
  for (std::size_t i = 0; i < 3; ++i) e.angular_velocity[i] = from_bits(w[35 + i]);
  for (std::size_t i = 0; i < 3; ++i) e.state[i] = from_bits(w[38 + i]);
  const Word flags = w[41];
  e.flags = {(flags & 1u) != 0, (flags & 2u) != 0};
  for (std::size_t k = 0; k < 4; ++k) e.wheels[k].flag = (flags & (1u << (2 + k))) != 0;
  e.count = static_cast<std::uint8_t>((flags >> 6) & 15u);
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t j = 0; j < 9; ++j) e.wheels[k].values[j] = from_bits(w[42 + 9 * k + j]);
  for (std::size_t i = 0; i < 4; ++i) e.group[i] = from_bits(w[78 + i]);
  return car;
}

// Guesses word i from the frames in p, newest first. Below three held frames the guess is the last
// value. With three, a steady change is carried on: 10, 20, 30 gives g = 0, less than the step of
// 10, so the guess is 40, while 30, 20, 30 gives g = 20 and the guess stays 30. Arithmetic wraps,
// so both sides agree bit for bit. current must be filled up to the wheel's sample words, which
// holds when words are handled in rising order.
Word predict(std::size_t i, const std::array<Words, 3>& p, std::size_t held, const Words& current) {
  // A wheel effect sample's seventh value follows the fifth value of the same wheel's sample.
  if (i >= 42 && (i - 42) % 9 == 6) return current[19 + 5 * ((i - 42) / 9)];
  const Word p1 = p[0][i];
  if (held >= 3) {
    const Word p2 = p[1][i];
    const Word p3 = p[2][i];
    const Word g = p1 + p3 - 2u * p2;
    if (wrapping_abs(g) < wrapping_abs(p1 - p2)) return 2u * p1 - p2;
  }
  return p1;
}

// Puts a frame at position 0 and moves the older ones back, keeping three. A keyframe or a changed
// car count starts over with held at 1, so predict cannot mix in frames from before it. The words
// must be transformed ones, and the call must follow the predictions for that frame.
void History::push(bool keyframe, std::vector<Words> transformed, std::vector<Mask> new_masks) {
  if (keyframe || held == 0 || frames.size() != transformed.size()) {
    frames.assign(transformed.size(), {});
    for (std::size_t c = 0; c < transformed.size(); ++c) frames[c][0] = transformed[c];
    held = 1;
  } else {
    for (std::size_t c = 0; c < transformed.size(); ++c) {
      frames[c][2] = frames[c][1];
      frames[c][1] = frames[c][0];
      frames[c][0] = transformed[c];
    }
    held = std::min<std::size_t>(held + 1, 3);
  }
  masks = std::move(new_masks);
}

// Rebuilds the raw words of one frame, ready for from_words. Every refusal returns before push, so
// a bad frame leaves the history as it was. A delta frame is refused when nothing is held or the
// car count differs from the last frame.
std::optional<std::vector<Words>> History::apply(const Frame& frame) {
  const std::size_t n = frame.cars.size();
  std::vector<Words> transformed(n);
  std::vector<Mask> new_masks(n, all_ones());
  const auto& b = frame.word_bytes;
  std::size_t at = 0;
  if (frame.keyframe) {
    // A keyframe's word half is the raw words alone, four bytes each, so its length must match
    // exactly. The words are transformed on reading because the history and the predictions work
    // on transformed ones.
    if (b.size() != n * car_words * 4) return std::nullopt;
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t i = 0; i < car_words; ++i, at += 4) {
        const Word w = std::bit_cast<Word>(std::array<std::uint8_t, 4>{b[at], b[at + 1], b[at + 2], b[at + 3]});
        transformed[c][i] = transform(w);
      }
  } else {
    if (held == 0 || frames.size() != n || masks.size() != n) return std::nullopt;
    for (std::size_t c = 0; c < n; ++c) {
      Mask mask;
      if ((frame.cars[c].flags & mask_repeated) != 0) {
        mask = masks[c];
      } else {
        // at never passes b.size(), so this subtraction cannot wrap.
        if (b.size() - at < mask_bytes) return std::nullopt;
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), mask_bytes, mask.begin());
        at += mask_bytes;
      }
      new_masks[c] = mask;
      Words& cur = transformed[c];
      for (std::size_t i = 0; i < car_words; ++i) {
        Word w = predict(i, frames[c], held, cur);
        if ((mask[i / 8] & (1u << (i % 8))) != 0) {
          Word z = 0;
          for (int k = 0;; ++k) {
            if (k == 5 || at >= b.size()) return std::nullopt;
            const std::uint8_t byte = b[at++];
            // Five bytes of seven bits already cover a 32-bit word, so a fifth byte that announces
            // another is refused.
            if (k == 4 && (byte & 0x80u) != 0) return std::nullopt;
            z |= static_cast<Word>(byte & 0x7Fu) << (7 * k);
            if ((byte & 0x80u) == 0) break;
          }
          // Undoes the zigzag: 129 gives 64 with all bits flipped, which is -65. The addition
          // wraps just as the encoder's subtraction did, so the exact word returns.
          const Word d = (z >> 1) ^ (0u - (z & 1u));
          w += d;
        }
        cur[i] = w;
      }
    }
    // Bytes left over mean that the masks and the data do not belong together.
    if (at != b.size()) return std::nullopt;
  }
  // The raw words must be made before push, which moves transformed away.
  std::vector<Words> raw(n);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t i = 0; i < car_words; ++i) raw[c][i] = untransform(transformed[c][i]);
  push(frame.keyframe, std::move(transformed), std::move(new_masks));
  return raw;
}

// With the caches emptied too, the next encode writes blocks, deformations and prop flags in full,
// not as references to entries written before the reset.
void Encoder::reset() {
  history_.reset();
  deltas_ = 0;
  blocks_.clear();
  deformations_.clear();
  props_.reset();
}

// Forgets cached data whose entry number is below first_valid, so the next encode writes it in
// full again. With first_valid at 100, data from entry 99 goes and data from entry 100 stays. The
// word history is not touched, so this does not bring on a keyframe.
void Encoder::drop_before(std::uint32_t first_valid) {
  for (auto& b : blocks_)
    if (b && b->entry < first_valid) b.reset();
  for (auto& d : deformations_)
    if (d && d->entry < first_valid) d.reset();
  if (props_ && props_->entry < first_valid) props_.reset();
}

// entry is the number by which later records refer to blocks written in this one, so it must be
// the number a reader finds this record under. Each call also moves the word history on: a record
// that is dropped or reordered breaks the deltas after it, up to the next keyframe.
std::vector<std::uint8_t> Encoder::encode(const Snapshot& s, std::uint32_t entry) {
  QUOR_ASSERT(s.cars.size() <= max_cars);
  const std::size_t n = s.cars.size();
  std::vector<Words> transformed(n);
  for (std::size_t c = 0; c < n; ++c) {
    transformed[c] = words(s.cars[c]);
    for (Word& w : transformed[c]) w = transform(w);
  }
  // deltas_ counts the delta frames since the last keyframe. If max_deltas were 3, a keyframe
  // would be followed by three deltas and then another keyframe.
  const bool keyframe = history_.held == 0 || history_.frames.size() != n || deltas_ >= max_deltas;

  // The word half first: a car's flags say whether its mask repeats.
  std::vector<std::uint8_t> word_half;
  std::vector<Mask> masks(n, all_ones());
  std::vector<bool> repeated(n, false);
  if (keyframe) {
    for (std::size_t c = 0; c < n; ++c)
      for (Word w : transformed[c]) {
        const Word raw = untransform(w);
        for (int k = 0; k < 4; ++k) word_half.push_back(static_cast<std::uint8_t>(raw >> (8 * k)));
      }
  } else {
    for (std::size_t c = 0; c < n; ++c) {
      Mask mask{};
      std::array<Word, car_words> diffs{};
      for (std::size_t i = 0; i < car_words; ++i) {
        const Word p = predict(i, history_.frames[c], history_.held, transformed[c]);
        // A correctly guessed word costs just its zero bit in the mask; for the others this
        // difference is stored.
        diffs[i] = transformed[c][i] - p;
        if (transformed[c][i] != p) mask[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      }
      masks[c] = mask;
      // history_.masks still holds the previous frame's masks here, because push comes after the
      // loop. A repeated mask is left out of the word half and marked in the car's flags.
      repeated[c] = mask == history_.masks[c];
      if (!repeated[c]) word_half.insert(word_half.end(), mask.begin(), mask.end());
      for (std::size_t i = 0; i < car_words; ++i)
        if ((mask[i / 8] & (1u << (i % 8))) != 0) put_varint(word_half, diffs[i]);
    }
  }
  // Both vectors are moved from here on; what the flags below need was kept in repeated.
  history_.push(keyframe, std::move(transformed), std::move(masks));
  deltas_ = keyframe ? 0 : deltas_ + 1;

  // Caches of cars that are gone are dropped, and added cars start with empty ones, so their data
  // is written in full.
  blocks_.resize(n);
  deformations_.resize(n);
  Writer out;
  out.u64(s.tick);
  out.u8(keyframe ? 0 : 1);
  out.u8(static_cast<std::uint8_t>(n));
  for (std::size_t c = 0; c < n; ++c) {
    const Car& car = s.cars[c];
    QUOR_ASSERT(car.parts.size() <= max_parts);
    std::uint8_t flags = repeated[c] ? mask_repeated : 0;
    // Comparison by bits: a block of -0.0 or NaN must come back as it went in.
    const bool blocks_same =
        blocks_[c] && same_bits({blocks_[c]->blocks.front().data(), 4 * block_floats},
                                {car.wheel_blocks.front().data(), 4 * block_floats});
    if (!blocks_same) {
      flags |= blocks_written;
      // The entry changes just when the data is written, so a reference leads straight to the full
      // data and not to another reference. If entry 5 writes the blocks and 6 to 9 match, each of
      // those carries 5.
      blocks_[c] = BlocksCache{car.wheel_blocks, entry};
    }
    bool deformation_same = false;
    if (car.deformation) {
      QUOR_ASSERT(car.deformation->entries.size() <= max_lattice);
      flags |= has_deformation;
      // A frame without a deformation leaves the cache alone, so the same deformation coming back
      // later is still stored as a reference. Tag and size are compared first, and the emptiness
      // test keeps front() off an empty vector.
      const auto& cached = deformations_[c];
      deformation_same = cached && cached->deformation.tag == car.deformation->tag &&
                         cached->deformation.entries.size() == car.deformation->entries.size() &&
                         (car.deformation->entries.empty() ||
                          same_bits({cached->deformation.entries.front().data(), 4 * cached->deformation.entries.size()},
                                    {car.deformation->entries.front().data(), 4 * car.deformation->entries.size()}));
      if (!deformation_same) {
        flags |= deformation_written;
        deformations_[c] = DeformationCache{*car.deformation, entry};
      }
    }
    for (std::size_t k = 0; k < 4; ++k)
      if (car.loose_wheels[k]) flags |= loose_wheel_bit(k);
    out.u8(flags);
    if (!blocks_same) {
      for (const auto& block : car.wheel_blocks) {
        // The values from index 16 on go out before the first sixteen, the order in which decode
        // fills a block.
        for (std::size_t i = 16; i < block_floats; ++i) out.f32(block[i]);
        for (std::size_t i = 0; i < 16; ++i) out.f32(block[i]);
      }
    } else {
      out.u32(blocks_[c]->entry);
    }
    if (car.deformation) {
      if (!deformation_same) {
        out.u8(car.deformation->tag);
        out.u16(static_cast<std::uint16_t>(car.deformation->entries.size()));
        for (const auto& e : car.deformation->entries)
          for (float f : e) out.f32(f);
      } else {
        out.u32(deformations_[c]->entry);
      }
    }
    // No tag is needed per wheel: the loose wheel bits in the flags tell decode which poses
    // follow.
    for (const auto& wheel : car.loose_wheels)
      if (wheel) out.pose(*wheel);
    out.u8(static_cast<std::uint8_t>(car.parts.size()));
    for (const Part& part : car.parts) {
      out.u8(part.id);
      if (const Pose* pose = std::get_if<Pose>(&part.state)) {
        out.u8(part_pose);
        out.pose(*pose);
      } else {
        out.u8(part_value);
        out.u32(std::get<Word>(part.state));
      }
    }
  }
  if (!s.props) {
    out.u8(props_none);
  } else {
    QUOR_ASSERT(s.props->flags.size() <= max_props && s.props->pieces.size() <= max_props);
    // The flags alone are cached; the pieces are written in full in every record that has props.
    if (props_ && props_->flags == s.props->flags) {
      out.u8(props_unchanged);
      out.u32(props_->entry);
    } else {
      out.u8(props_written);
      const auto count = static_cast<std::uint32_t>(s.props->flags.size());
      out.u32(count);
      // Eight flags go in a byte, lowest bit first, and the size rounds up: 10 flags take 2 bytes,
      // with flag 9 in bit 1 of the second.
      std::vector<std::uint8_t> packed((count + 7) / 8, 0);
      for (std::uint32_t i = 0; i < count; ++i)
        if (s.props->flags[i]) packed[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      out.bytes.insert(out.bytes.end(), packed.begin(), packed.end());
      props_ = PropsCache{s.props->flags, entry};
    }
    out.u32(static_cast<std::uint32_t>(s.props->pieces.size()));
    for (const Piece& piece : s.props->pieces) {
      out.u16(piece.first);
      out.u16(piece.second);
      out.pose(piece.pose);
    }
  }
  // Shots over the limit are dropped and long names cut, unlike cars and parts, whose limits are
  // asserted.
  const std::size_t shots = std::min(s.shots.size(), max_shots);
  out.u16(static_cast<std::uint16_t>(shots));
  for (std::size_t i = 0; i < shots; ++i) {
    const Shot& shot = s.shots[i];
    out.u8(shot.kind);
    const std::size_t length = std::min(shot.name.size(), max_shot_name);
    out.u8(static_cast<std::uint8_t>(length));
    out.bytes.insert(out.bytes.end(), shot.name.begin(), shot.name.begin() + static_cast<std::ptrdiff_t>(length));
    for (Word v : shot.values) out.u32(v);
    // The flag takes the top bit and the value the lower seven: a set flag with value 5 gives
    // 0x85.
    out.u8(static_cast<std::uint8_t>((shot.flag ? 0x80u : 0u) | (shot.value & 0x7Fu)));
  }
  // The word half goes last and carries no length, since decode takes whatever remains.
  out.bytes.insert(out.bytes.end(), word_half.begin(), word_half.end());
  return std::move(out.bytes);
}

// Parses one record by itself, without history or earlier entries. The caller must resolve the
// Reference values and pass the frame to History::apply, which is also what checks the length of
// the word half. Data that ends early or an unknown kind or tag gives nullopt.
std::optional<Frame> decode(std::span<const std::uint8_t> bytes) {
  // The fixed head is eight bytes of tick, one of kind and one of car count.
  if (bytes.size() < 10) return std::nullopt;
  quor_formats::Cursor c(bytes);
  Frame f;
  auto tick = c.u64_le();
  auto kind = c.u8();
  auto count = c.u8();
  if (!tick || !kind || !count || *kind > 1) return std::nullopt;
  f.tick = *tick;
  f.keyframe = *kind == 0;
  f.cars.resize(*count);
  for (FrameCar& car : f.cars) {
    auto flags = c.u8();
    if (!flags) return std::nullopt;
    car.flags = *flags;
    if ((car.flags & blocks_written) != 0) {
      WheelBlocks blocks{};
      for (auto& block : blocks)
        if (!read_floats(c, {block.data() + 16, 9}) || !read_floats(c, {block.data(), 16})) return std::nullopt;
      car.wheel_blocks = blocks;
    } else {
      auto ref = c.u32_le();
      if (!ref) return std::nullopt;
      car.wheel_blocks = Reference{*ref};
    }
    if ((car.flags & has_deformation) != 0) {
      if ((car.flags & deformation_written) != 0) {
        auto tag = c.u8();
        auto entries = c.u16_le();
        if (!tag || !entries) return std::nullopt;
        // Each entry needs 16 bytes: refuse a count the record cannot hold before reserving.
        if (c.remaining() / 16 < *entries) return std::nullopt;
        Deformation d;
        d.tag = *tag;
        d.entries.resize(*entries);
        for (auto& e : d.entries)
          if (!read_floats(c, e)) return std::nullopt;
        car.deformation = std::move(d);
      } else {
        auto ref = c.u32_le();
        if (!ref) return std::nullopt;
        car.deformation = Reference{*ref};
      }
    }
    for (std::size_t k = 0; k < 4; ++k)
      if ((car.flags & loose_wheel_bit(k)) != 0) {
        car.loose_wheels[k] = read_pose(c);
        if (!car.loose_wheels[k]) return std::nullopt;
      }
    auto parts = c.u8();
    if (!parts) return std::nullopt;
    car.parts.resize(*parts);
    for (Part& part : car.parts) {
      auto id = c.u8();
      auto tag = c.u8();
      if (!id || !tag) return std::nullopt;
      part.id = *id;
      if (*tag == part_pose) {
        auto pose = read_pose(c);
        if (!pose) return std::nullopt;
        part.state = *pose;
      } else if (*tag == part_value) {
        auto value = c.u32_le();
        if (!value) return std::nullopt;
        part.state = *value;
      } else {
        return std::nullopt;
      }
    }
  }
  auto props_tag = c.u8();
  if (!props_tag) return std::nullopt;
  if (*props_tag != props_none) {
    FrameProps props;
    if (*props_tag == props_unchanged) {
      auto ref = c.u32_le();
      if (!ref) return std::nullopt;
      props.flags = Reference{*ref};
    } else if (*props_tag == props_written) {
      auto n = c.u32_le();
      if (!n || *n > max_props) return std::nullopt;
      auto packed = c.bytes((static_cast<std::uint64_t>(*n) + 7) / 8);
      if (!packed) return std::nullopt;
      std::vector<bool> flags(*n);
      for (std::uint32_t i = 0; i < *n; ++i) flags[i] = ((*packed)[i / 8] & (1u << (i % 8))) != 0;
      props.flags = std::move(flags);
    } else {
      return std::nullopt;
    }
    auto pieces = c.u32_le();
    // A piece takes 52 bytes: two 16-bit numbers and twelve floats. Dividing the remaining bytes
    // avoids an overflowing product, and checking before the resize keeps a false count from
    // claiming memory.
    if (!pieces || *pieces > max_props || c.remaining() / 52 < *pieces) return std::nullopt;
    props.pieces.resize(*pieces);
    for (Piece& piece : props.pieces) {
      auto a = c.u16_le();
      auto b = c.u16_le();
      if (!a || !b) return std::nullopt;
      auto pose = read_pose(c);
      if (!pose) return std::nullopt;
      piece = Piece{*a, *b, *pose};
    }
    f.props = std::move(props);
  }
  auto shots = c.u16_le();
  if (!shots) return std::nullopt;
  f.shots.resize(*shots);
  for (Shot& shot : f.shots) {
    auto kind_byte = c.u8();
    auto length = c.u8();
    if (!kind_byte || !length) return std::nullopt;
    auto name = c.bytes(*length);
    if (!name) return std::nullopt;
    shot.kind = *kind_byte;
    shot.name.assign(name->begin(), name->end());
    for (Word& v : shot.values) {
      auto w = c.u32_le();
      if (!w) return std::nullopt;
      v = *w;
    }
    auto packed = c.u8();
    if (!packed) return std::nullopt;
    shot.flag = (*packed & 0x80u) != 0;
    shot.value = *packed & 0x7Fu;
  }
  auto rest = c.bytes(c.remaining());
  if (!rest) return std::nullopt;
  f.word_bytes.assign(rest->begin(), rest->end());
  return f;
}

// Blends the rotation along the arc between the two and the position in a straight line. At or
// beyond either end the pose is returned untouched, without the rounding of a trip through
// quaternions.
Pose Pose::lerp(const Pose& a, const Pose& b, float t) {
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  Quat qa = quat_of(a);
  Quat qb = quat_of(b);
  float dot = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
  // q and -q are the same rotation, so flipping one side makes the blend take the shorter way
  // round.
  if (dot < 0.0f) {
    qb = {-qb.x, -qb.y, -qb.z, -qb.w};
    dot = -dot;
  }
  Quat q{};
  // For almost equal rotations sin(theta) nears zero and the division below would break down. A
  // plain mix, normalised afterwards, is close enough there.
  if (dot > 0.9999999f) {
    q = {mix(qa.x, qb.x, t), mix(qa.y, qb.y, t), mix(qa.z, qb.z, t), mix(qa.w, qb.w, t)};
  } else {
    const float theta = std::acos(std::min(dot, 1.0f));
    const float s = std::sin(theta);
    const float wa = std::sin((1.0f - t) * theta) / s;
    const float wb = std::sin(t * theta) / s;
    q = {qa.x * wa + qb.x * wb, qa.y * wa + qb.y * wb, qa.z * wa + qb.z * wb, qa.w * wa + qb.w * wb};
  }
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (n > 0.0f) q = {q.x / n, q.y / n, q.z / n, q.w / n};
  Pose out;
  set_rotation(out, q);
  for (std::size_t i = 9; i < 12; ++i) out.v[i] = a.v[i] * (1.0f - t) + b.v[i] * t;
  return out;
}

// Holds two optional entries in one float, with code 0 for none and entry + 1 otherwise. Sound 2
// and contact 5 give 3 * 4096 + 6 = 12294. An entry above max_surface_entry is stored as none.
// While both codes stay below 4096 the result is below 2^24, where a float holds every whole
// number exactly.
float pack_surfaces(const Surfaces& surfaces) {
  const auto code = [](const std::optional<std::size_t>& entry) -> std::uint32_t {
    return entry && *entry <= max_surface_entry ? static_cast<std::uint32_t>(*entry + 1) : 0u;
  };
  return static_cast<float>(code(surfaces.sound) * 4096u + code(surfaces.contact));
}

Surfaces unpack_surfaces(float value) {
  Surfaces out;
  // Anything but a whole number in range (a value blended or written by hand) names no surface.
  if (!(value >= 0.0f && value < 16'777'216.0f) || std::floor(value) != value) return out;
  // The check above also turns NaN away, whose cast would be undefined. 12294 splits into 3 and 6,
  // giving back sound 2 and contact 5.
  const auto code = static_cast<std::uint32_t>(value);
  const std::uint32_t sound = code / 4096u;
  const std::uint32_t contact = code % 4096u;
  if (sound != 0) out.sound = sound - 1;
  if (contact != 0) out.contact = contact - 1;
  return out;
}

std::array<quor_tools::source_vehicle::WheelPose, 4> wheel_poses(const Car& car) {
  std::array<quor_tools::source_vehicle::WheelPose, 4> wheels;
  for (std::size_t k = 0; k < 4; ++k) {
    auto& w = wheels[k];
    const auto& sample = car.wheels[k];
    const auto& block = car.wheel_blocks[k];
    w.travel = sample[wheel_sample::travel];
    w.spin = sample[wheel_sample::spin];
    w.steering = {sample[wheel_sample::steer_cos], sample[wheel_sample::steer_sin]};
    // The first sixteen values of a block are four vectors; after them come pivot at 16,
    // suspension axis at 19 and extra offset at 22, three values each.
    for (std::size_t c = 0; c < 4; ++c)
      w.extra_rotation[c] = quor_world::Vec4{block[c * 4], block[c * 4 + 1], block[c * 4 + 2], block[c * 4 + 3]};
    for (std::size_t i = 0; i < 3; ++i) {
      w.pivot[i] = block[16 + i];
      w.suspension_axis[i] = block[19 + i];
      w.extra_offset[i] = block[22 + i];
    }
  }
  return wheels;
}

Effects Effects::lerp(const Effects& a, const Effects& b, float t) {
  Effects out = a;
  out.angular_velocity = mix(a.angular_velocity, b.angular_velocity, t);
  out.state = mix(a.state, b.state, t);
  out.group = mix(a.group, b.group, t);
  for (std::size_t k = 0; k < 4; ++k) {
    out.wheels[k].values = mix(a.wheels[k].values, b.wheels[k].values, t);
    // Value 0 is taken whole from a, like the flags and the count that came with the copy; a mix
    // could give a number that neither side held.
    out.wheels[k].values[0] = a.wheels[k].values[0];
  }
  return out;
}

// Starts from a copy of a, so whatever is not blended, such as deformations and prop flags, keeps
// a's state. Shots are removed in every case. If t is zero, negative or NaN, or the car counts
// differ, the result is a without its shots. Cars are paired by position in the list.
Snapshot interpolate(const Snapshot& a, const Snapshot& b, float t) {
  Snapshot out = a;
  out.shots.clear();
  if (!(t > 0.0f) || a.cars.size() != b.cars.size()) return out;
  for (std::size_t c = 0; c < a.cars.size(); ++c) {
    const Car& ca = a.cars[c];
    const Car& cb = b.cars[c];
    Car& o = out.cars[c];
    const float dx = cb.body.v[9] - ca.body.v[9];
    const float dy = cb.body.v[10] - ca.body.v[10];
    const float dz = cb.body.v[11] - ca.body.v[11];
    // No blend across a reset or a teleport.
    const float tc = dx * dx + dy * dy + dz * dz > 400.0f ? 0.0f : t;
    // 400 is 20 squared: a car whose body moved more than 20 units keeps all of a's values. Each
    // car is judged alone, so the others and the props still blend.
    if (tc <= 0.0f) continue;
    o.body = Pose::lerp(ca.body, cb.body, tc);
    for (std::size_t k = 0; k < 4; ++k)
      if (ca.loose_wheels[k] && cb.loose_wheels[k]) o.loose_wheels[k] = Pose::lerp(*ca.loose_wheels[k], *cb.loose_wheels[k], tc);
    // Parts are paired by id, since their order may differ. A part without a partner, or whose
    // partner holds the other kind of state, stays as in a.
    for (Part& part : o.parts) {
      const auto partner = std::find_if(cb.parts.begin(), cb.parts.end(), [&](const Part& p) { return p.id == part.id; });
      if (partner == cb.parts.end()) continue;
      if (const Pose* pa = std::get_if<Pose>(&part.state)) {
        if (const Pose* pb = std::get_if<Pose>(&partner->state)) part.state = Pose::lerp(*pa, *pb, tc);
      } else if (const Word* wb = std::get_if<Word>(&partner->state)) {
        // The word carries the bits of a float, so it is mixed as a float and packed again.
        part.state = bits(mix(from_bits(std::get<Word>(part.state)), from_bits(*wb), tc));
      }
    }
    for (std::size_t k = 0; k < 4; ++k) {
      o.wheels[k] = mix(ca.wheels[k], cb.wheels[k], tc);
      o.wheel_blocks[k] = mix(ca.wheel_blocks[k], cb.wheel_blocks[k], tc);
    }
    o.velocity = mix(ca.velocity, cb.velocity, tc);
    o.effects = Effects::lerp(ca.effects, cb.effects, tc);
  }
  if (a.props && b.props) {
    // Pieces are paired by index. Surplus pieces of a keep their pose, and those of b do not
    // appear.
    const std::size_t n = std::min(a.props->pieces.size(), b.props->pieces.size());
    for (std::size_t i = 0; i < n; ++i)
      out.props->pieces[i].pose = Pose::lerp(a.props->pieces[i].pose, b.props->pieces[i].pose, t);
  }
  return out;
}

}  // namespace quor_app::replay::frame
