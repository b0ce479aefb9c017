/*
 * Checks the record format from both ends: an Encoder turns snapshots into records, decode splits
 * each record into its two halves, and a History turns the word half back into car words. The
 * helpers build cars, compare them bit for bit and resolve references to earlier records. Records
 * depend on those before them, so tests that go past a keyframe encode and apply entries in order
 * from 0. Fixed-seed random snapshots cover the round trip, hand-damaged records cover refusal,
 * and the last tests cover the blend between two samples.
 */
#include "quor_app/replay/frame.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace quor_app::replay::frame {
namespace {

// Body x is 10 and the rest of the pose is the identity, so the blend test can expect 11 halfway
// to a car 2 m further on.
Car plain_car() {
  Car car;
  car.body.v[9] = 10.0f;
  car.velocity = {1.0f, 0.0f, 2.0f};
  return car;
}

Snapshot one_car(std::uint64_t tick) {
  Snapshot s;
  s.tick = tick;
  s.cars.push_back(plain_car());
  return s;
}

// Takes ints so that byte values such as 0x80 can be listed without a cast at each one.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// In the 743-byte keyframe, 328 bytes are the 82 raw words and 400 the four wheel blocks of 25
// floats, which leaves 15 for all else. The first delta has a 4-byte reference in place of the
// blocks and an 11-byte mask in place of the words: 743 - 396 - 317 = 30. The next one repeats
// that mask instead of writing it: 30 - 11 = 19.
TEST(ReplayFrame, RecordSizesOfOneCarWithoutPartsPropsOrShots) {
  Encoder encoder;
  EXPECT_EQ(encoder.encode(one_car(0), 0).size(), 743u);
  EXPECT_EQ(encoder.encode(one_car(0), 1).size(), 30u);
  EXPECT_EQ(encoder.encode(one_car(0), 2).size(), 19u);
  // With no cars the word half is empty, yet the record must still decode and apply, giving an
  // empty list and not a failure.
  Encoder empty;
  const auto record = empty.encode(Snapshot{}, 0);
  EXPECT_EQ(record.size(), 13u);
  const auto frame = decode(record);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->cars.empty());
  History history;
  const auto words = history.apply(*frame);
  ASSERT_TRUE(words);
  EXPECT_TRUE(words->empty());
}

TEST(ReplayFrame, OrderingTransformAndVarint) {
  EXPECT_EQ(transform(std::bit_cast<Word>(0.0f)), 0x80000000u);
  EXPECT_EQ(transform(std::bit_cast<Word>(-0.0f)), 0x7FFFFFFFu);
  for (Word w : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x3F800000u}) {
    EXPECT_EQ(untransform(transform(w)), w);
  }
  // The unsigned order of transformed words is the order of the floats.
  const std::array<float, 7> ordered{-std::numeric_limits<float>::infinity(), -2.0f, -1e-30f, -0.0f, 0.0f, 1e-30f, 3.0f};
  for (std::size_t i = 1; i < ordered.size(); ++i)
    EXPECT_LT(transform(std::bit_cast<Word>(ordered[i - 1])), transform(std::bit_cast<Word>(ordered[i])));
  struct Case {
    Word d;
    std::vector<std::uint8_t> bytes;
  };
  // Zigzag puts the sign in the lowest bit, so small differences of either sign stay short.
  // 0xFFFFFFFF is -1 and becomes 1, one byte; 64 becomes 128, which needs a second 7-bit group;
  // 0x80000000 becomes 0xFFFFFFFF, the five-byte maximum.
  const std::vector<Case> cases{{0xFFFFFFFFu, bytes_of({0x01})},
                                {64u, bytes_of({0x80, 0x01})},
                                {0x80000000u, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
                                {0u, bytes_of({0x00})}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    put_varint(out, c.d);
    EXPECT_EQ(out, c.bytes) << c.d;
  }
}

// Compares bits, not values: == would call a NaN different from itself and -0.0 equal to 0.0, and
// both occur in the random data.
template <std::size_t N>
bool same(const std::array<float, N>& a, const std::array<float, N>& b) {
  return std::memcmp(a.data(), b.data(), N * sizeof(float)) == 0;
}
bool same(const Pose& a, const Pose& b) { return same(a.v, b.v); }
bool same(const std::optional<Pose>& a, const std::optional<Pose>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// The word comparison covers body, velocity, wheel samples and effects; the rest is compared field
// by field. The size and index checks are ASSERTs because the indexing and std::get after them
// rely on equal shapes. A failed ASSERT leaves this helper only, and the calling test goes on.
void expect_same(const Car& a, const Car& b) {
  EXPECT_EQ(words(a), words(b));
  ASSERT_EQ(a.parts.size(), b.parts.size());
  for (std::size_t i = 0; i < a.parts.size(); ++i) {
    EXPECT_EQ(a.parts[i].id, b.parts[i].id);
    ASSERT_EQ(a.parts[i].state.index(), b.parts[i].state.index());
    if (const Pose* p = std::get_if<Pose>(&a.parts[i].state))
      EXPECT_TRUE(same(*p, std::get<Pose>(b.parts[i].state)));
    else
      EXPECT_EQ(std::get<Word>(a.parts[i].state), std::get<Word>(b.parts[i].state));
  }
  ASSERT_EQ(a.deformation.has_value(), b.deformation.has_value());
  if (a.deformation) {
    EXPECT_EQ(a.deformation->tag, b.deformation->tag);
    ASSERT_EQ(a.deformation->entries.size(), b.deformation->entries.size());
    for (std::size_t i = 0; i < a.deformation->entries.size(); ++i)
      EXPECT_TRUE(same(a.deformation->entries[i], b.deformation->entries[i]));
  }
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(same(a.loose_wheels[k], b.loose_wheels[k]));
    EXPECT_TRUE(same(a.wheel_blocks[k], b.wheel_blocks[k]));
  }
}

// The fields that a record's structured half carries, resolved: a reference names the earlier
// record that holds the data, which the test keeps by entry index.
struct Decoded {
  std::vector<Frame> frames;
  History history;

  // Must be given the record of every entry from 0 on, in order, because a reference's entry
  // number is used as an index into `frames`. A refused record is not stored, so later indices
  // would no longer match.
  std::optional<Snapshot> add(const std::vector<std::uint8_t>& record) {
    auto frame = decode(record);
    if (!frame) return std::nullopt;
    auto raw = history.apply(*frame);
    if (!raw) return std::nullopt;
    frames.push_back(*frame);
    Snapshot s;
    s.tick = frame->tick;
    s.shots = frame->shots;
    for (std::size_t c = 0; c < frame->cars.size(); ++c) {
      const FrameCar& fc = frame->cars[c];
      Car car = from_words((*raw)[c]);
      // A reference is followed for one step only: std::get throws if the record it names holds
      // another reference instead of the data, and `at` throws if that record was never added. The
      // data is looked up under the same car index in the earlier record.
      if (const auto* blocks = std::get_if<WheelBlocks>(&fc.wheel_blocks))
        car.wheel_blocks = *blocks;
      else
        car.wheel_blocks = std::get<WheelBlocks>(frames.at(std::get<Reference>(fc.wheel_blocks).entry).cars[c].wheel_blocks);
      if (fc.deformation) {
        if (const auto* d = std::get_if<Deformation>(&*fc.deformation))
          car.deformation = *d;
        else
          car.deformation = std::get<Deformation>(*frames.at(std::get<Reference>(*fc.deformation).entry).cars[c].deformation);
      }
      car.loose_wheels = fc.loose_wheels;
      car.parts = fc.parts;
      s.cars.push_back(std::move(car));
    }
    if (frame->props) {
      Props props;
      if (const auto* flags = std::get_if<std::vector<bool>>(&frame->props->flags))
        props.flags = *flags;
      else
        props.flags = std::get<std::vector<bool>>(frames.at(std::get<Reference>(frame->props->flags).entry).props->flags);
      props.pieces = frame->props->pieces;
      s.props = std::move(props);
    }
    return s;
  }
};

// The seed is given by the test, so with the same standard library a failing entry comes up again
// on the next run.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // `n` must be at least 1, since 0 - 1 would wrap to the whole 32-bit range.
  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_); }
  bool coin() { return below(2) == 1; }
  // Five of twelve draws are values that ordinary float comparison or arithmetic would lose: NaNs
  // with payloads, the negative zero and the infinities. They show whether a field really travels
  // as bits.
  float value() {
    switch (below(12)) {
      case 0: return std::bit_cast<float>(0x7FC00000u | below(0x400000u));  // quiet NaN with a payload
      case 1: return std::bit_cast<float>(0xFF800001u + below(0x1000u));    // signalling NaN, negative
      case 2: return -0.0f;
      case 3: return std::numeric_limits<float>::infinity();
      case 4: return -std::numeric_limits<float>::infinity();
      default: return std::uniform_real_distribution<float>(-100.0f, 100.0f)(engine_);
    }
  }
  // A value drifting from `previous` now and then, as a car's state does.
  float drift(float previous) { return below(4) == 0 ? value() : previous; }
  Pose pose() {
    Pose p;
    for (float& f : p.v) f = value();
    return p;
  }

 private:
  std::mt19937 engine_;
};

// Starts from a copy of the previous car, so that most fields repeat and the encoder has unchanged
// words and blocks to leave out. Because the copy comes first, a caller may assign the result to
// the very car it passed in.
Car random_car(Random& r, const Car* previous) {
  Car car = previous ? *previous : Car{};
  for (float& f : car.body.v) f = r.drift(f);
  for (float& f : car.velocity) f = r.drift(f);
  for (auto& w : car.wheels)
    for (float& f : w) f = r.drift(f);
  // The four blocks change together or not at all, so in about three of four frames a delta can
  // point back at an earlier record.
  if (r.below(4) == 0)
    for (auto& b : car.wheel_blocks)
      for (float& f : b) f = r.value();
  for (float& f : car.effects.angular_velocity) f = r.drift(f);
  for (float& f : car.effects.state) f = r.drift(f);
  for (float& f : car.effects.group) f = r.drift(f);
  for (auto& w : car.effects.wheels) {
    for (float& f : w.values) f = r.drift(f);
    w.flag = r.coin();
  }
  car.effects.count = static_cast<std::uint8_t>(r.below(16));
  car.effects.flags = {r.coin(), r.coin()};
  if (r.below(3) == 0) {
    car.parts.clear();
    const std::uint32_t parts = r.below(6);
    for (std::uint32_t i = 0; i < parts; ++i) {
      Part part;
      part.id = static_cast<std::uint8_t>(r.below(256));
      if (r.coin()) part.state = r.pose(); else part.state = Word{r.below(0xFFFFFFFFu)};
      car.parts.push_back(part);
    }
  }
  // A quarter of the calls touch the deformation: half of those replace it, with 0 to 19 entries,
  // and half remove it. That exercises written, referenced and absent deformations, an empty one
  // included.
  if (r.below(4) == 0) {
    if (r.coin()) {
      Deformation d;
      d.tag = static_cast<std::uint8_t>(r.below(256));
      d.entries.resize(r.below(20));
      for (auto& e : d.entries)
        for (float& f : e) f = r.value();
      car.deformation = d;
    } else {
      car.deformation.reset();
    }
  }
  for (auto& wheel : car.loose_wheels)
    if (r.below(8) == 0) wheel = r.coin() ? std::optional<Pose>(r.pose()) : std::nullopt;
  return car;
}

// Runs 300 entries through one encoder and one decoder, so caches, masks and predictions carry
// over from record to record as in a real stream.
TEST(ReplayFrame, RandomSnapshotsDecodeBitIdentical) {
  Random r(99);
  Encoder encoder;
  Decoded decoded;
  Snapshot previous;
  std::uint32_t since_keyframe = 0;
  for (std::uint32_t entry = 0; entry < 300; ++entry) {
    Snapshot s;
    s.tick = entry * 2;
    // The car count changes now and then, between 0 and 20.
    const std::size_t cars = r.below(25) == 0 ? r.below(21) : std::max<std::size_t>(previous.cars.size(), entry == 0 ? 3 : 0);
    for (std::size_t c = 0; c < cars; ++c)
      s.cars.push_back(random_car(r, c < previous.cars.size() ? &previous.cars[c] : nullptr));
    // Props are missing from about half the samples. When present they start from the previous
    // sample's flags, which are redrawn one time in three, so both written and referenced flags
    // occur.
    if (r.coin()) {
      Props props = previous.props.value_or(Props{});
      if (r.below(3) == 0) {
        props.flags.resize(r.below(40));
        for (std::size_t i = 0; i < props.flags.size(); ++i) props.flags[i] = r.coin();
      }
      props.pieces.resize(r.below(4));
      for (Piece& piece : props.pieces) piece = Piece{static_cast<std::uint16_t>(r.below(65536)), static_cast<std::uint16_t>(r.below(65536)), r.pose()};
      s.props = props;
    }
    const std::uint32_t shots = r.below(3);
    for (std::uint32_t i = 0; i < shots; ++i)
      s.shots.push_back(Shot{static_cast<std::uint8_t>(r.below(256)), std::string(r.below(20), 'a'),
                             {r.below(0xFFFFFFFFu), 1, 2, 3, 4}, r.coin(), static_cast<std::uint8_t>(r.below(128))});

    const auto record = encoder.encode(s, entry);
    const auto frame = decode(record);
    ASSERT_TRUE(frame) << entry;
    // A delta pairs cars with those of the frame before, so the first record and any change in the
    // number of cars must give a keyframe.
    if (entry == 0 || s.cars.size() != previous.cars.size()) {
      EXPECT_TRUE(frame->keyframe) << entry;
    }
    since_keyframe = frame->keyframe ? 0 : since_keyframe + 1;
    EXPECT_LE(since_keyframe, 63u);
    const auto back = decoded.add(record);
    ASSERT_TRUE(back) << entry;
    EXPECT_EQ(back->tick, s.tick);
    ASSERT_EQ(back->cars.size(), s.cars.size());
    for (std::size_t c = 0; c < s.cars.size(); ++c) expect_same(back->cars[c], s.cars[c]);
    ASSERT_EQ(back->props.has_value(), s.props.has_value());
    if (s.props) {
      EXPECT_EQ(back->props->flags, s.props->flags);
      ASSERT_EQ(back->props->pieces.size(), s.props->pieces.size());
      for (std::size_t i = 0; i < s.props->pieces.size(); ++i) {
        EXPECT_EQ(back->props->pieces[i].first, s.props->pieces[i].first);
        EXPECT_EQ(back->props->pieces[i].second, s.props->pieces[i].second);
        EXPECT_TRUE(same(back->props->pieces[i].pose, s.props->pieces[i].pose));
      }
    }
    ASSERT_EQ(back->shots.size(), s.shots.size());
    for (std::size_t i = 0; i < s.shots.size(); ++i) {
      EXPECT_EQ(back->shots[i].name, s.shots[i].name);
      EXPECT_EQ(back->shots[i].values, s.shots[i].values);
      EXPECT_EQ(back->shots[i].value, s.shots[i].value);
      EXPECT_EQ(back->shots[i].flag, s.shots[i].flag);
    }
    previous = s;
  }
}

// One keyframe and its 63 deltas make a group of 64, so of these 130 entries 0, 64 and 128 are
// keyframes although no car changes.
TEST(ReplayFrame, SixtyFourthRecordIsAKeyframeEvenUnchanged) {
  Encoder encoder;
  for (std::uint32_t entry = 0; entry < 130; ++entry) {
    const auto frame = decode(encoder.encode(one_car(entry), entry));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->keyframe, entry % 64 == 0) << entry;
  }
}

// The encoder shortens the 300-character name to 255 and keeps the low 7 bits of the value, 0xFF
// becoming 0x7F, without disturbing the flag.
TEST(ReplayFrame, ShotNamesAndCountsAreBounded) {
  Snapshot s;
  s.shots.push_back(Shot{1, std::string(300, 'x'), {}, true, 0xFF});
  Encoder encoder;
  const auto frame = decode(encoder.encode(s, 0));
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->shots.size(), 1u);
  EXPECT_EQ(frame->shots[0].name, std::string(255, 'x'));
  EXPECT_EQ(frame->shots[0].value, 0x7F);
  EXPECT_TRUE(frame->shots[0].flag);
}

// Damaged records yield no frame, leave the history as it was, and the next valid record decodes.
TEST(ReplayFrame, DamageNeverChangesTheHistory) {
  Random r(7);
  Encoder encoder;
  std::vector<std::vector<std::uint8_t>> records;
  Snapshot s = one_car(0);
  s.cars.push_back(plain_car());
  for (std::uint32_t entry = 0; entry < 4; ++entry) {
    s.tick = entry;
    for (Car& car : s.cars) car = random_car(r, &car);
    records.push_back(encoder.encode(s, entry));
  }
  const auto& delta = records[2];
  ASSERT_FALSE(decode(delta)->keyframe);

  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damaged;
  // Every shorter length is tried, including 0, so the cut falls once at each byte of both halves.
  for (std::size_t n = 0; n < delta.size(); ++n)
    damaged.emplace_back("truncated to " + std::to_string(n), std::vector<std::uint8_t>(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(n)));
  auto kind2 = delta;
  // Byte 8 follows the 8-byte tick and tells a keyframe from a delta; 2 is neither.
  kind2[8] = 2;
  damaged.emplace_back("kind 2", kind2);
  auto trailing = delta;
  trailing.push_back(0);
  damaged.emplace_back("a trailing byte", trailing);

  // A delta whose first car writes word 0 as a six-byte varint.
  Frame base = *decode(delta);
  // The word half is the tail of the record, so its length gives the offset where it begins.
  // Everything before that is kept, and a new word half is written after it.
  const std::size_t structured = delta.size() - base.word_bytes.size();
  auto six = std::vector<std::uint8_t>(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(structured));
  six[10] &= static_cast<std::uint8_t>(~mask_repeated);  // car 0 writes its mask
  Mask only_first{};
  only_first[0] = 1;
  six.insert(six.end(), only_first.begin(), only_first.end());
  // These bytes would spell the value 1 with needless continuation bytes; a 32-bit word never
  // takes more than five.
  for (std::uint8_t b : bytes_of({0x81, 0x80, 0x80, 0x80, 0x80, 0x00})) six.push_back(b);
  damaged.emplace_back("a six-byte varint", six);

  // Each case gets a new history primed with records 0 and 1. Damage may be refused by decode or,
  // when it lies in the word half, by apply, and the test accepts either. Records 2 and 3 must
  // then still apply, which shows that the refusal left the history usable.
  for (const auto& [what, bytes] : damaged) {
    History history;
    ASSERT_TRUE(history.apply(*decode(records[0])));
    ASSERT_TRUE(history.apply(*decode(records[1])));
    const History before = history;
    if (auto frame = decode(bytes)) {
      EXPECT_FALSE(history.apply(*frame)) << what;
    }
    EXPECT_EQ(history.held, before.held) << what;
    EXPECT_EQ(history.frames, before.frames) << what;
    EXPECT_EQ(history.masks, before.masks) << what;
    EXPECT_TRUE(history.apply(*decode(records[2]))) << what;
    EXPECT_TRUE(history.apply(*decode(records[3]))) << what;
  }

  // A delta after a reset of the history (or out of order) has nothing to add to.
  History fresh;
  EXPECT_FALSE(fresh.apply(*decode(records[2])));
  EXPECT_EQ(fresh.held, 0u);
  EXPECT_TRUE(fresh.apply(*decode(records[0])));
}

TEST(ReplayFrame, InterpolateKeepsACarResetFarAway) {
  Snapshot a = one_car(10);
  Snapshot b = one_car(12);
  // 50 m is beyond the 20 m limit, so the car is taken as moved elsewhere; its velocity must stay
  // with its pose and not blend towards 9.
  b.cars[0].body.v[9] += 50.0f;
  b.cars[0].velocity = {9.0f, 9.0f, 9.0f};
  const Snapshot mid = interpolate(a, b, 0.5f);
  EXPECT_TRUE(same(mid.cars[0].body, a.cars[0].body));
  EXPECT_TRUE(same(mid.cars[0].velocity, a.cars[0].velocity));
  // Nearby, the pose and the values blend, and shots belong to their own sample only.
  b = one_car(12);
  b.cars[0].body.v[9] += 2.0f;
  a.shots.push_back(Shot{});
  const Snapshot near = interpolate(a, b, 0.5f);
  EXPECT_FLOAT_EQ(near.cars[0].body.v[9], 11.0f);
  EXPECT_FLOAT_EQ(near.cars[0].body.v[0], 1.0f);
  EXPECT_TRUE(near.shots.empty());
}

// Half of the quarter turn is 45 degrees, so the x axis goes from (1, 0, 0) to (c, 0, -c) with c
// about 0.707, still of unit length. The translation blends linearly, from 0 to 2 of 4.
TEST(ReplayFrame, PoseLerpTurnsAlongTheShorterArc) {
  Pose a;
  Pose b;
  // A quarter turn about y.
  b.v = {0, 0, -1, 0, 1, 0, 1, 0, 0, 4, 0, 0};
  const Pose half = Pose::lerp(a, b, 0.5f);
  const float c = std::sqrt(0.5f);
  EXPECT_NEAR(half.v[0], c, 1e-6f);
  EXPECT_NEAR(half.v[2], -c, 1e-6f);
  EXPECT_NEAR(half.v[6], c, 1e-6f);
  EXPECT_NEAR(half.v[9], 2.0f, 1e-6f);
  // The ends must be the samples' own bits, with no rounding from the way through a rotation
  // blend.
  EXPECT_TRUE(same(Pose::lerp(a, b, 0.0f), a));
  EXPECT_TRUE(same(Pose::lerp(a, b, 1.0f), b));
}

}  // namespace
}  // namespace quor_app::replay::frame
