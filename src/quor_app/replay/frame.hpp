#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quor_tools/vehicle/source_vehicle/wheel_pose.hpp"

// The sampled state of a whole race at one instant, its compact byte record and back, and the
// blend between two samples. A record has a structured half (header, per-car flags, rarely
// changing blocks that may point back at an earlier record, loose wheels, parts, props, pieces,
// shots) and a word half: each car's 82 fast-changing words, raw in a keyframe, as predicted
// differences in a delta frame. It is the only replay format: every reader goes through here.
namespace quor_app::replay::frame {

using Word = std::uint32_t;
inline constexpr std::size_t car_words = 82;
inline constexpr std::size_t mask_bytes = 11;
using Words = std::array<Word, car_words>;
using Mask = std::array<std::uint8_t, mask_bytes>;

// What decode accepts, and so what a record may hold.
inline constexpr std::size_t max_cars = 255;
inline constexpr std::size_t max_parts = 255;
inline constexpr std::size_t max_lattice = 65'535;
inline constexpr std::size_t max_props = 1'048'576;  // prop flags, and pieces
inline constexpr std::size_t max_shots = 65'535;
inline constexpr std::size_t max_shot_name = 255;
// A delta frame may follow a keyframe this many times before the next keyframe.
inline constexpr std::uint32_t max_deltas = 63;

// A world transform: the rotation's x, y and z axes, then the translation (metres).
struct Pose {
  std::array<float, 12> v{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  static Pose lerp(const Pose& a, const Pose& b, float t);
};

// The five values of a car's wheel sample, as the recorder takes them from the runtime's wheel:
// its travel, spin angle, steer direction, and 1 when its suspension touches the ground.
namespace wheel_sample {
inline constexpr std::size_t travel = 0;
inline constexpr std::size_t spin = 1;
inline constexpr std::size_t steer_cos = 2;
inline constexpr std::size_t steer_sin = 3;
inline constexpr std::size_t contact = 4;
}  // namespace wheel_sample

// The nine values of a wheel effect sample: what the tyre sound and smoke read of a wheel beyond
// its pose. The flag is set when the wheel grips the ground (its tyre mechanics are active).
namespace wheel_effect {
inline constexpr std::size_t surfaces = 0;    // the surfaces under the wheel, `pack_surfaces`
inline constexpr std::size_t rim_speed = 1;   // spin rate x rolling radius, m/s
inline constexpr std::size_t spin_speed = 2;  // the image's wheel spin speed
inline constexpr std::size_t radius = 3;
inline constexpr std::size_t load = 4;
inline constexpr std::size_t heat = 5;  // the tyre's heat
// Values 6 to 8 are 0.
}  // namespace wheel_effect

// The contact-surface table entries under a wheel: at its rest centre (the sound's) and at its
// contact point (the smoke's). Both go in one value, which a blend takes whole from its first
// sample: (sound + 1) x 4096 + (contact + 1), exact in a float. An entry past `max_surface_entry`
// is kept as none.
struct Surfaces {
  std::optional<std::size_t> sound;
  std::optional<std::size_t> contact;
  bool operator==(const Surfaces&) const = default;
};
inline constexpr std::size_t max_surface_entry = 4094;
float pack_surfaces(const Surfaces& surfaces);
Surfaces unpack_surfaces(float value);

struct WheelEffect {
  std::array<float, 9> values{};
  bool flag = false;
};

// What sound, smoke, skid marks and wheel-ground playback need of a car.
struct Effects {
  std::array<float, 3> angular_velocity{};
  std::array<float, 3> state{};
  // A derived value (NaN when its inputs are not finite), the applied throttle, two runtime values.
  std::array<float, 4> group{};
  std::array<WheelEffect, 4> wheels{};
  std::uint8_t count = 0;  // 0..15
  std::array<bool, 2> flags{};
  static Effects lerp(const Effects& a, const Effects& b, float t);
};

// A damage part: attached and moving (a pose), or its state value when it has no pose.
struct Part {
  std::uint8_t id = 0;
  std::variant<Pose, Word> state = Pose{};
};

struct Deformation {
  std::vector<std::array<float, 4>> entries;
  std::uint8_t tag = 0;
};

inline constexpr std::size_t block_floats = 25;  // a wheel's 4 x 4 transform first, then 9 floats
using WheelBlocks = std::array<std::array<float, block_floats>, 4>;

struct Car {
  std::vector<Part> parts;
  std::optional<Deformation> deformation;
  std::array<std::optional<Pose>, 4> loose_wheels{};
  Pose body;
  std::array<std::array<float, 5>, 4> wheels{};  // per wheel, the five values of its sample
  WheelBlocks wheel_blocks{};
  Effects effects;
  std::array<float, 3> velocity{};
};

struct Piece {
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  Pose pose;
};

struct Props {
  std::vector<bool> flags;
  std::vector<Piece> pieces;
};

// A one-shot event of this sample (a sound's trigger).
struct Shot {
  std::uint8_t kind = 0;
  std::string name;
  std::array<Word, 5> values{};
  bool flag = false;
  std::uint8_t value = 0;  // 7 bits
};

struct Snapshot {
  std::vector<Car> cars;
  std::vector<Shot> shots;
  std::optional<Props> props;
  std::uint64_t tick = 0;
};

// A stream entry index: the earlier record whose structured half holds the data in full.
struct Reference {
  std::uint32_t entry = 0;
  bool operator==(const Reference&) const = default;
};

// Car flag bits.
inline constexpr std::uint8_t blocks_written = 1u << 0;
inline constexpr std::uint8_t has_deformation = 1u << 1;
inline constexpr std::uint8_t deformation_written = 1u << 2;
inline constexpr std::uint8_t mask_repeated = 1u << 3;
inline constexpr std::uint8_t loose_wheel_bit(std::size_t wheel) { return static_cast<std::uint8_t>(1u << (4 + wheel)); }

struct FrameCar {
  std::uint8_t flags = 0;
  std::variant<WheelBlocks, Reference> wheel_blocks = Reference{};
  std::optional<std::variant<Deformation, Reference>> deformation;
  std::array<std::optional<Pose>, 4> loose_wheels{};
  std::vector<Part> parts;
};

struct FrameProps {
  std::variant<std::vector<bool>, Reference> flags = Reference{};
  std::vector<Piece> pieces;
};

// A decoded record before its word half is applied.
struct Frame {
  std::uint64_t tick = 0;
  bool keyframe = false;
  std::vector<FrameCar> cars;
  std::vector<Shot> shots;
  std::optional<FrameProps> props;
  std::vector<std::uint8_t> word_bytes;  // the unread word half
};

// The ordering transform: the unsigned order of transformed words is the numeric order of floats.
constexpr Word transform(Word w) noexcept { return (w & 0x80000000u) == 0 ? (w | 0x80000000u) : ~w; }
constexpr Word untransform(Word w) noexcept { return (w & 0x80000000u) != 0 ? (w & 0x7FFFFFFFu) : ~w; }

// The zigzag varint of a wrapping difference, 1 to 5 bytes, appended to `out`.
void put_varint(std::vector<std::uint8_t>& out, Word difference);

// The runtime's wheel poses as the car's wheel samples and blocks hold them.
std::array<quor_tools::source_vehicle::WheelPose, 4> wheel_poses(const Car& car);

Words words(const Car& car);
// The word-carried fields of a car; parts, deformation, loose wheels and wheel blocks stay default.
Car from_words(const Words& words);

class Writer {
 public:
  std::vector<std::uint8_t> bytes;
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void f32(float v);
  void pose(const Pose& p);
};

// The car words of the last three frames, transformed, and each car's last change mask.
struct History {
  std::vector<std::array<Words, 3>> frames;  // per car: previous, before-previous, third-previous
  std::size_t held = 0;                       // valid frames, 0..3
  std::vector<Mask> masks;

  // The raw words per car of `frame`, or none when its word half does not fit this history; on
  // success the words enter the history, on failure it is untouched.
  std::optional<std::vector<Words>> apply(const Frame& frame);
  void push(bool keyframe, std::vector<Words> transformed, std::vector<Mask> new_masks);
  void reset() { frames.clear(); held = 0; masks.clear(); }
};

// The prediction of word `i` of a car from its history (`p`, `held` frames) and the words of the
// current frame before it.
Word predict(std::size_t i, const std::array<Words, 3>& p, std::size_t held, const Words& current);

class Encoder {
 public:
  // The record of `snapshot`, which will be stream entry `entry`. The snapshot must lie within the
  // bounds above (the recorder trims it).
  std::vector<std::uint8_t> encode(const Snapshot& snapshot, std::uint32_t entry);
  void reset();
  // Forgets every cached block written in an entry below `first_valid`.
  void drop_before(std::uint32_t first_valid);
  std::uint32_t deltas() const noexcept { return deltas_; }

 private:
  struct BlocksCache {
    WheelBlocks blocks{};
    std::uint32_t entry = 0;
  };
  struct DeformationCache {
    Deformation deformation;
    std::uint32_t entry = 0;
  };
  struct PropsCache {
    std::vector<bool> flags;
    std::uint32_t entry = 0;
  };
  History history_;
  std::uint32_t deltas_ = 0;
  std::vector<std::optional<BlocksCache>> blocks_;
  std::vector<std::optional<DeformationCache>> deformations_;
  std::optional<PropsCache> props_;
};

// The structured half of a record and its word bytes; none when the record is invalid.
std::optional<Frame> decode(std::span<const std::uint8_t> bytes);

// Whether the floats of two blocks are the same bits (a -0.0 is not a 0.0, a NaN is itself).
bool same_bits(std::span<const float> a, std::span<const float> b);

// The blend of two samples at `t`: cars paired by index, a car that jumped more than 20 m kept at
// `a`, no shots.
Snapshot interpolate(const Snapshot& a, const Snapshot& b, float t);

}  // namespace quor_app::replay::frame
