/*
 * Runs the pose conversions on a quarter-turned body whose numbers can be worked out by hand, and
 * on pseudo-random matrices compared bit for bit with a scalar reference. The helpers at the top
 * build the shared body, and most tests start from a fresh copy of it and spoil one part. Expected
 * results come from three sources: hand-computed poses, the scalar reference, and a second entry
 * point that must agree with the first, such as `check` or `attachment_frame` against `calculate`.
 * Refusals are compared by their error text, so changing a message breaks these tests. Where a
 * function takes an instruction set, the widest and the base one must both give the expected
 * result.
 */
#include "quor_world/body/physical_pose.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "quor_world/core/lanes.hpp"

namespace quor_world::physical_pose {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float pi = std::numbers::pi_v<float>;

// A tolerance of 0 asks for equal values but still lets 0 and -0 match, which `bits_equal` does
// not. A NaN on either side fails whatever the tolerance. The trace names the failing lane.
void expect_near(const Vec4& got, const Vec4& want, float tolerance = 1e-6f) {
  for (std::size_t lane = 0; lane < 4; ++lane) {
    SCOPED_TRACE(lane);
    EXPECT_NEAR(got[lane], want[lane], tolerance);
  }
}

// Hands each row to the vector form, so a failure carries two traces, the row and then the lane.
void expect_near(const Mat4& got, const Mat4& want, float tolerance = 1e-6f) {
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expect_near(got[i], want[i], tolerance);
  }
}

Mat4 diagonal(float a, float b, float c, float d) {
  return Mat4{{Vec4{a, 0, 0, 0}, Vec4{0, b, 0, 0}, Vec4{0, 0, c, 0}, Vec4{0, 0, 0, d}}};
}

// A quarter turn about z placed at (10, 20, 30).
Pose turned_pose() {
  // Rows are the body's axes in world terms and row 3 is the origin: body x points along world +y,
  // body y along world -x. Vectors multiply from the left, so a body offset (a, b, c) becomes
  // a·row0 + b·row1 + c·row2.
  return Mat4{{Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{10, 20, 30, 1}}};
}

// The three moments differ, so a tensor rotated the wrong way or not at all shows up as swapped
// diagonal entries. The corrections, the attachments and the re-orthonormalisation flag stay at
// their defaults, and tests set just the ones they are about.
Input basic_input() {
  Input in;
  in.physical = turned_pose();
  in.centre_of_mass = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  in.inertia = diagonal(1, 2, 3, 1);
  in.inverse_inertia = diagonal(1, 0.5f, 1.0f / 3.0f, 1);
  return in;
}

TEST(PhysicalPose, MultiplyAppliesTheLeftFirst) {
  // A translation by (1, 0, 0) then a quarter turn about z moves the origin to (0, 1, 0).
  Mat4 shift = Mat4::identity();
  shift[3] = Vec4{1, 0, 0, 1};
  Mat4 turn = turned_pose();
  turn[3] = Vec4{0, 0, 0, 1};
  // Row 3 of the product is 1·turn.row0 + 1·turn.row3 = (0, 1, 0, 1). The factors are 0, 1 and -1,
  // so the arithmetic is exact and the tolerance can be 0.
  expect_near(multiply(shift, turn)[3], Vec4{0, 1, 0, 1}, 0.0f);
  // With the factors swapped the turn acts on the origin first and leaves it in place, then the
  // shift moves it along the unturned x.
  expect_near(multiply(turn, shift)[3], Vec4{1, 0, 0, 1}, 0.0f);
  // Equality down to the bits holds because products of -0 are added to +0, which gives +0, and
  // the pose itself has no negative zero.
  EXPECT_TRUE(bits_equal(multiply(Mat4::identity(), turned_pose()), turned_pose()));
}

TEST(PhysicalPose, PublishMovesTheOriginByTheOffset) {
  const Input in = basic_input();
  const auto out = publish(in.physical, in.centre_of_mass, in.inertia, in.inverse_inertia, {});
  ASSERT_TRUE(out.has_value());
  // The offset (1, 0, 0) in body terms is world (0, 1, 0), so the origin is one below the centre.
  expect_near(out->published[3], Vec4{10, 19, 30, 1}, 0.0f);
  // Publishing moves the origin alone; the axes must be carried over unchanged, not recomputed.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(bits_equal(out->published[i], in.physical[i]));
  EXPECT_TRUE(bits_equal(out->physical, in.physical));

  // The way back adds the offset again: (10, 19, 30) + (0, 1, 0) = (10, 20, 30). The published
  // pose handed in must come out as it was.
  const auto back = from_publication(out->published, in.centre_of_mass, in.inertia, in.inverse_inertia, {});
  ASSERT_TRUE(back.has_value());
  expect_near(back->physical, in.physical, 1e-5f);
  expect_near(back->published, out->published, 0.0f);
}

TEST(PhysicalPose, WorldTensorsAreRotated) {
  const Input in = basic_input();
  const auto out = publish(in.physical, in.centre_of_mass, in.inertia, in.inverse_inertia, {});
  ASSERT_TRUE(out.has_value());
  // The body's x axis lies along world y: its moment 1 is the world's Iyy.
  expect_near(out->world_inertia, diagonal(2, 1, 3, 1));
  // The inverse tensor goes through the same rotation: its body x entry 1 lands on world y and its
  // body y entry 0.5 on world x.
  expect_near(out->world_inverse_inertia, diagonal(0.5f, 1, 1.0f / 3.0f, 1));
}

TEST(PhysicalPose, AttachmentFrames) {
  const Input in = basic_input();
  Mat4 offset = Mat4::identity();
  offset[3] = Vec4{0, 0, 2, 1};
  // The third flag has just its top bit set. Read as a float it is -0, and doubled it is 0, so
  // this entry fails if the flag is tested in any way other than as a whole nonzero word.
  const std::vector<Attachment> attachments{{0, offset}, {1, offset}, {0x80000000u, offset}};
  const auto out = publish(in.physical, in.centre_of_mass, in.inertia, in.inverse_inertia, attachments);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->attachment_frames.size(), 3u);
  // A zero flag gives the published pose itself; any other pattern the attached frame.
  EXPECT_TRUE(bits_equal(out->attachment_frames[0], out->published));
  // The offset of 2 lies along body z, which is world z here: 30 + 2 = 32. The frame is built on
  // the published origin (10, 19, 30), not on the centre of mass.
  expect_near(out->attachment_frames[1][3], Vec4{10, 19, 32, 1}, 0.0f);
  EXPECT_TRUE(bits_equal(out->attachment_frames[2], out->attachment_frames[1]));
}

// One attachment's frame on its own is the frame `calculate` gives it, bit for bit, through
// corrections and re-orthonormalisation, and refused with the same words.
TEST(PhysicalPoseCalculate, OneAttachmentsFrameIsTheOneCalculateGives) {
  Mat4 offset = Mat4::identity();
  offset[3] = Vec4{0.3f, -0.7f, 2.1f, 1};
  Mat4 far = Mat4::identity();
  far[3] = Vec4{3e38f, 0, 0, 1};
  Mat4 invalid = Mat4::identity();
  invalid[1][1] = nan;
  struct Case {
    Vec4 translation;
    Vec4 angular;
    std::uint8_t reorthonormalize;
    Attachment attachment;
  };
  // The table states no expected outcome, since `calculate` decides it for each row. The rows
  // cover no correction, both corrections with re-orthonormalisation, a negative zero translation
  // with a zero flag, a very distant frame and a frame holding a NaN.
  const Case cases[] = {{{}, {}, 0, {1, offset}},
                        {{0.5f, 0.25f, -0.125f, 0}, {0.1f, -0.2f, 0.3f, 0}, 1, {1, offset}},
                        {{-0.0f, 0, 0, 0}, {}, 0, {0, offset}},
                        {{}, {}, 0, {1, far}},
                        {{}, {}, 0, {1, invalid}}};
  for (const Case& c : cases) {
    Input in = basic_input();
    in.translation = c.translation;
    in.angular = c.angular;
    in.reorthonormalize = c.reorthonormalize;
    // Called while the input's own attachment list is still empty; the list is filled afterwards,
    // for `calculate` alone.
    const auto one = attachment_frame(in, c.attachment);
    in.attachments = {c.attachment};
    const auto all = calculate(in);
    ASSERT_EQ(one.has_value(), all.has_value());
    if (all) {
      EXPECT_TRUE(bits_equal(*one, all->attachment_frames.at(0)));
    } else {
      EXPECT_EQ(one.error().text(), all.error().text());
    }
  }
}

TEST(PhysicalPose, NonFiniteOutputsAreRefused) {
  const Input in = basic_input();
  Pose far = Mat4::identity();
  far[3] = Vec4{3e38f, 0, 0, 1};
  // Both operands are finite, but the physical origin is their sum, 3e38 + 3e38 = 6e38, above the
  // largest float of about 3.4e38.
  EXPECT_EQ(from_publication(far, Vec4{3e38f, 0, 0, 0}, in.inertia, in.inverse_inertia, {}).error().text(),
            "physical pose exceeds finite range");
  Mat4 big = Mat4::identity();
  big[3] = Vec4{3e38f, 0, 0, 1};
  const std::vector<Attachment> attachments{{1, big}};
  // The zero centre leaves the published origin at a finite 3e38, so the overflow arises in the
  // attached frame: 3e38 + 3e38.
  EXPECT_EQ(publish(far, Vec4{}, in.inertia, in.inverse_inertia, attachments).error().text(),
            "physical pose exceeds finite range");
}

// For a finite physical pose and no attachments, publishing into kept outputs gives what
// `publish` gives, bit for bit, and refuses what it refuses.
TEST(PhysicalPose, PublishingAFinitePoseAgreesWithPublish) {
  const Input in = basic_input();
  Pose far = turned_pose();
  far[3] = Vec4{3e38f, 0, 0, 1};
  // The refused flag is checked against `publish`, and `publish_finite` is then checked against
  // `publish`. For the two origin rows, an offset y along body y moves the published x to 3e38 +
  // y: 3e38 gives 6e38 and overflows, -0.4e38 gives 2.6e38 and is accepted.
  struct Case {
    const char* name;
    Pose physical;
    Vec4 centre;
    Mat4 inertia;
    Mat4 inverse;
    bool refused;
  };
  // The body's y axis lies along world -x: an offset along it moves the published origin in x.
  const Case cases[] = {
      {"turned", in.physical, in.centre_of_mass, in.inertia, in.inverse_inertia, false},
      {"published origin overflows", far, Vec4{0, 3e38f, 0, 0}, in.inertia, in.inverse_inertia, true},
      {"published origin near the edge", far, Vec4{0, -0.4e38f, 0, 0}, in.inertia, in.inverse_inertia, false},
      {"world tensor near the edge", in.physical, in.centre_of_mass, diagonal(3e38f, 3e38f, 1, 1), in.inverse_inertia,
       false},
      {"world tensor not finite", in.physical, in.centre_of_mass, diagonal(1, nan, 1, 1), in.inverse_inertia, true},
      {"world inverse tensor overflows", in.physical, in.centre_of_mass, in.inertia, diagonal(1, 1, 3e38f, 3e38f * 2),
       true},
  };
  for (const Case& c : cases) {
    for (const Instructions instructions : {Instructions::widest, Instructions::base}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(instructions == Instructions::widest ? "widest" : "base");
      const auto whole = publish(c.physical, c.centre, c.inertia, c.inverse, {});
      EXPECT_EQ(!whole.has_value(), c.refused);
      Output kept;
      // Two frames are put in beforehand so that the size check at the end can tell a list left
      // alone from one cleared or refilled.
      kept.attachment_frames.assign(2, Mat4::identity());
      const auto finite_one = publish_finite(c.physical, c.centre, c.inertia, c.inverse, kept, instructions);
      ASSERT_EQ(finite_one.has_value(), whole.has_value());
      if (!whole) {
        EXPECT_EQ(finite_one.error().text(), whole.error().text());
        // After a refusal there is no result of `publish` to compare with.
        continue;
      }
      EXPECT_TRUE(bits_equal(kept.physical, whole->physical));
      EXPECT_TRUE(bits_equal(kept.published, whole->published));
      EXPECT_TRUE(bits_equal(kept.world_inertia, whole->world_inertia));
      EXPECT_TRUE(bits_equal(kept.world_inverse_inertia, whole->world_inverse_inertia));
      EXPECT_EQ(kept.attachment_frames.size(), 2u);
    }
  }
}

// The scalar form of the publication, one product and one sum at a time in the order the
// published pose and the world tensors are defined by: what the lane forms must match bit for bit.
struct Published {
  // The expected publication, with `finite` telling whether it must be accepted or refused.
  Pose published;
  Mat4 world_inertia;
  Mat4 world_inverse_inertia;
  bool finite;
};
Published published_one_by_one(const Pose& physical, Vec4 c, const Mat4& inertia, const Mat4& inverse) {
  Published out;
  out.published = physical;
  for (std::size_t k = 0; k < 4; ++k) {
    // The grouping is part of the definition: float addition is not associative, so pairing the
    // terms differently could change the last bit, or overflow where this order does not. A
    // nonzero w in the centre also subtracts that multiple of the origin itself.
    out.published[3][k] = physical[3][k] - ((physical[3][k] * c.w + physical[1][k] * c.y) +
                                            (physical[2][k] * c.z + physical[0][k] * c.x));
  }
  Mat4 r = physical;
  // Replacing the last row keeps the position out of the tensors. The first three rows keep their
  // fourth components, which are not zero for the random matrices used below.
  r[3] = Vec4{0, 0, 0, 1};
  const auto to_world = [&r](const Mat4& m) {
    Mat4 t;
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t k = 0; k < 4; ++k) {
        // t = m·r, with the terms paired as in `multiply`: rows 2 and 0, then rows 3 and 1.
        t[i][k] = (r[2][k] * m[i][2] + r[0][k] * m[i][0]) + (r[3][k] * m[i][3] + r[1][k] * m[i][1]);
      }
    }
    Mat4 w;
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t k = 0; k < 4; ++k) {
        // w = transpose(r)·t, so the whole is transpose(r)·m·r. The pairing differs from the step
        // above: rows 1 and 3, then rows 0 and 2. For the quarter turn and moments (1, 2, 3),
        // t[1][0] = -1·2 = -2 and w[0][0] = -2·-1 = 2, the body's y moment on world x.
        w[j][k] = (t[1][k] * r[1][j] + t[3][k] * r[3][j]) + (t[0][k] * r[0][j] + t[2][k] * r[2][j]);
      }
    }
    return w;
  };
  out.world_inertia = to_world(inertia);
  out.world_inverse_inertia = to_world(inverse);
  // The physical pose and the axes it shares with the published one are left out, because
  // `publish_finite` requires them to be finite already. The generator below keeps to that by
  // never producing a NaN or an infinity.
  out.finite = finite(out.published[3]) && finite(out.world_inertia) && finite(out.world_inverse_inertia);
  return out;
}

// Many poses and tensors of every magnitude, with signed zeros, subnormals and values that
// overflow: both instruction sets publish the scalar form's bits, and refuse exactly where one of
// its values is not finite.
TEST(PhysicalPose, BothInstructionSetsPublishTheScalarBits) {
  // A fixed seed with arithmetic modulo 2^32, so no outside source of randomness is involved, and
  // the traced round number locates a failure.
  std::uint32_t state = 12345u;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  const auto value = [&next]() -> float {
    // The top six bits give 64 equally sized choices: one each for zeros, subnormals and huge
    // values, the other 61 for ordinary values. The huge ones have exponent field 252, so they lie
    // between 2^125 and 2^126: finite themselves, while their products easily overflow.
    const std::uint32_t pick = next() >> 26;
    const std::uint32_t sign = next() & 0x80000000u;
    if (pick == 0) return from_bits(sign);                       // a signed zero
    if (pick == 1) return from_bits(sign | (next() >> 9));       // a subnormal
    if (pick == 2) return from_bits(sign | 0x7E000000u | (next() >> 9));  // near the top of the range
    // An ordinary value between 2^-20 and 2^20, with every mantissa bit in use.
    return from_bits(sign | ((107u + next() % 40u) << 23) | (next() >> 9));
  };
  const auto matrix = [&value] {
    Mat4 m;
    for (std::size_t i = 0; i < 4; ++i) m[i] = Vec4{value(), value(), value(), value()};
    return m;
  };
  // Counted so that the test can show at its end that neither branch, accepted or refused, went
  // nearly unused.
  std::size_t refusals = 0;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    const Pose physical = matrix();
    // Draws sixteen values and keeps four; drawing fewer would shift the values of each later
    // matrix.
    const Vec4 centre = matrix()[0];
    const Mat4 inertia = matrix();
    const Mat4 inverse = matrix();
    const Published want = published_one_by_one(physical, centre, inertia, inverse);
    refusals += want.finite ? 0 : 1;
    for (const Instructions instructions : {Instructions::widest, Instructions::base}) {
      Output out;
      const auto got = publish_finite(physical, centre, inertia, inverse, out, instructions);
      ASSERT_EQ(got.has_value(), want.finite);
      if (!got) {
        EXPECT_EQ(got.error().text(), "physical pose exceeds finite range");
        continue;
      }
      EXPECT_TRUE(bits_equal(out.physical, physical));
      EXPECT_TRUE(bits_equal(out.published, want.published));
      EXPECT_TRUE(bits_equal(out.world_inertia, want.world_inertia));
      EXPECT_TRUE(bits_equal(out.world_inverse_inertia, want.world_inverse_inertia));
    }
    // Written into a body record, the same bits land in the words of the poses and world tensors,
    // and no other word changes; refused alike.
    for (const Instructions instructions : {Instructions::widest, Instructions::base}) {
      body_record::Record record;
      // Each word gets its own pattern, so a write to a wrong place, or a word copied from
      // elsewhere in the record, shows in the comparison.
      for (std::size_t w = 0; w < record.size(); ++w) record[w] = 0xA5000000u + static_cast<std::uint32_t>(w);
      const body_record::Record before = record;
      const auto got = publish_finite(physical, centre, inertia, inverse, record, instructions);
      ASSERT_EQ(got.has_value(), want.finite);
      if (!got) {
        EXPECT_EQ(got.error().text(), "physical pose exceeds finite range");
        // The record is not compared here, since a refused publication may already have written
        // some of its words.
        continue;
      }
      // Starts from the patterned record and sets the four published fields, so one comparison
      // covers both the written words and the untouched ones.
      body_record::Record expected = before;
      word_record::set(expected, body_record::physical_pose, physical);
      word_record::set(expected, body_record::published_pose, want.published);
      word_record::set(expected, body_record::world_inertia, want.world_inertia);
      word_record::set(expected, body_record::world_inverse_inertia, want.world_inverse_inertia);
      EXPECT_EQ(record, expected);
    }
    const auto whole = publish(physical, centre, inertia, inverse, {});
    ASSERT_EQ(whole.has_value(), want.finite);
    if (whole) {
      EXPECT_TRUE(bits_equal(whole->world_inverse_inertia, want.world_inverse_inertia));
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(refusals, 100u);
  EXPECT_LT(refusals, 1900u);
}

TEST(PhysicalPose, Normalized) {
  const auto unit = normalized(Vec4{3, 4, 0, 0});
  ASSERT_TRUE(unit.has_value());
  expect_near(*unit, Vec4{0.6f, 0.8f, 0, 0}, 1e-6f);
  // The squared length decides: it is 0 for the first, 1e-40 for the second, which is below the
  // smallest normal float, NaN for the third, and beyond the float range for the last although
  // each component is finite.
  for (const Vec4 v : {Vec4{}, Vec4{1e-20f, 0, 0, 0}, Vec4{nan, 0, 0, 0}, Vec4{3e38f, 3e38f, 0, 0}}) {
    EXPECT_EQ(normalized(v).error().text(), "degenerate physical basis");
  }
}

TEST(PhysicalPoseCalculate, ZeroOrTinyAngularCorrectionOnlyTranslates) {
  // The two tiny vectors have squared lengths of 1e-36 and 5e-35, still above zero, yet they must
  // count as no turn and leave the axes' bits alone.
  for (const Vec4 angular : {Vec4{}, Vec4{1e-18f, 0, 0, 0}, Vec4{0, 5e-18f, 5e-18f, 0}}) {
    Input in = basic_input();
    in.translation = Vec4{0.5f, 0.25f, 0.0f, 0.0f};
    in.angular = angular;
    const auto out = calculate(in);
    ASSERT_TRUE(out.has_value());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(bits_equal(out->physical[i], in.physical[i]));
    // The corrected values are sums of binary fractions and exact, hence the tolerance of 0. The
    // published y follows the moved centre: 20.25 - 1 = 19.25.
    expect_near(out->physical[3], Vec4{10.5f, 20.25f, 30, 1}, 0.0f);
    expect_near(out->published[3], Vec4{10.5f, 19.25f, 30, 1}, 0.0f);
  }
}

TEST(PhysicalPoseCalculate, AngularCorrectionTurnsTheBasis) {
  Input in = basic_input();
  in.angular = Vec4{0, 0, -pi / 2.0f, 0};  // turns the quarter turn back
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  Pose want = Mat4::identity();
  // The turn is about the centre of mass, so the physical origin stays where it was.
  want[3] = in.physical[3];
  expect_near(out->physical, want, 1e-6f);
  // With the axes back on the world's, the world tensor equals the body's own.
  expect_near(out->world_inertia, in.inertia, 1e-6f);
}

TEST(PhysicalPoseCalculate, Reorthonormalisation) {
  Input in = basic_input();
  // The axes are slightly off unit length and not quite perpendicular, but still right-handed:
  // cross(x, y)·z is about 1.04.
  in.physical[0] = Vec4{1.01f, 0.02f, 0.0f, 0.0f};
  in.physical[1] = Vec4{0.03f, 0.98f, 0.01f, 0.0f};
  in.physical[2] = Vec4{0.0f, 0.0f, 1.05f, 0.0f};
  // 0xFE has bit 0 clear and the seven others set, so a test for a nonzero byte would wrongly
  // rework the axes.
  in.reorthonormalize = 0xFE;  // only bit 0 counts
  auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(bits_equal(out->physical[0], in.physical[0]));

  in.reorthonormalize = 1;
  out = calculate(in);
  ASSERT_TRUE(out.has_value());
  const Pose& p = out->physical;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(length_squared(p[i]), 1.0f, 1e-6f);
    for (std::size_t j = i + 1; j < 3; ++j) EXPECT_NEAR(dot(p[i], p[j]), 0.0f, 1e-6f);
  }
  // Unit length and right angles also hold for a mirrored basis; the positive triple product shows
  // that the handedness was kept.
  EXPECT_GT(dot(cross(p[0], p[1]), p[2]), 0.0f);
}

TEST(PhysicalPoseCalculate, LeftHandedBasisKeepsItsZ) {
  Input in = basic_input();
  in.physical = Mat4::identity();
  // Here cross(x, y) is +z while the basis has -z. Rebuilding z from the cross product alone would
  // flip it and mirror the body.
  in.physical[2] = Vec4{0, 0, -1, 0};
  in.reorthonormalize = 1;
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  expect_near(out->physical[2], Vec4{0, 0, -1, 0}, 1e-6f);
}

TEST(PhysicalPoseCalculate, DegenerateBases) {
  Input in = basic_input();
  in.reorthonormalize = 1;
  in.physical[1] = in.physical[0];  // y parallel to x: nothing is left of y
  EXPECT_EQ(calculate(in).error().text(), "degenerate physical basis");
  in = basic_input();
  in.reorthonormalize = 1;
  // A zero x axis has no direction to scale to unit length, so it fails with the same error as a
  // vanished y.
  in.physical[0] = Vec4{};
  EXPECT_EQ(calculate(in).error().text(), "degenerate physical basis");
}

TEST(PhysicalPoseCalculate, InputRefusals) {
  Input in = basic_input();
  // Exactly 64 attachments are accepted; the one added below makes 65 and is refused.
  in.attachments.assign(max_attachments, Attachment{1, Mat4::identity()});
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->attachment_frames.size(), max_attachments);

  in.attachments.push_back(Attachment{});
  EXPECT_EQ(calculate(in).error().text(), "invalid physical pose input");

  // Spoils a fresh input each time, so no change carries over to the next case. It reads the error
  // straight away and is therefore meant for inputs that `calculate` refuses.
  const auto refused = [](auto&& spoil) {
    Input bad = basic_input();
    spoil(bad);
    return calculate(bad).error().text();
  };
  const std::string message = "invalid physical pose input";
  EXPECT_EQ(refused([](Input& b) { b.physical[3][3] = nan; }), message);
  EXPECT_EQ(refused([](Input& b) { b.centre_of_mass.w = nan; }), message);
  EXPECT_EQ(refused([](Input& b) { b.inertia[3][3] = nan; }), message);
  EXPECT_EQ(refused([](Input& b) { b.inverse_inertia[0][1] = nan; }), message);
  EXPECT_EQ(refused([](Input& b) { b.translation.y = nan; }), message);
  EXPECT_EQ(refused([](Input& b) { b.angular.z = nan; }), message);
  // The matrix is tested even with a zero flag, where the frame would be the published pose and
  // the matrix would not enter it.
  EXPECT_EQ(refused([](Input& b) { b.attachments.push_back({0, Mat4{{Vec4{nan, 0, 0, 0}}}}); }), message);
  // Each component is finite and passes the input test, but the squared length of the vector
  // overflows, which has its own message.
  EXPECT_EQ(refused([](Input& b) { b.angular = Vec4{3e38f, 3e38f, 0, 0}; }),
            "physical angular correction exceeds finite range");
}

TEST(PhysicalPose, AllFiniteTestsEveryValue) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // The list sits on both sides of the boundary: signed zeros, the smallest subnormal and the
  // largest finite values pass, the infinities and NaN do not. Each is tried in each place, so a
  // skipped lane would be noticed.
  for (const float v : {0.0f, -0.0f, 1e-45f, -3.4028235e38f, 3.4028235e38f, inf, -inf, nan}) {
    SCOPED_TRACE(v);
    for (std::size_t at = 0; at < 16; ++at) {
      Mat4 m = Mat4::identity();
      m[at / 4][at % 4] = v;
      EXPECT_EQ(lanes::all_finite(m), finite(v)) << at;
      Vec4 lane{};
      lane[at % 4] = v;
      EXPECT_EQ(lanes::all_finite(lane), finite(v)) << at;
    }
  }
  // The bound compares magnitudes, either sign.
  const std::uint32_t two = bits(2.0f) << 1;
  EXPECT_TRUE(all_below(Vec4{2.0f, -2.0f, 1.0f, 0.0f}, two));
  EXPECT_FALSE(all_below(Vec4{0.0f, 0.0f, 0.0f, -2.0000002f}, two));
}

// The bound against each word in the order of `bits << 1`, four lanes at a time and in the
// words past the last whole four: every value at every place, odd and even bounds, up to the
// largest.
TEST(PhysicalPose, TheBoundTestsEveryWordAsItsDoubledBits) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // `above_limit` halves the bound, which must not matter for odd ones: a doubled word is even, so
  // being above 1 is the same as being above 0. With the doubled infinity NaNs alone are above,
  // and with the last two bounds nothing is, not even a NaN, as a doubled word is at most
  // 0xFFFFFFFE.
  const std::uint32_t limits[] = {0u, 1u, bits(2.0f) << 1, (bits(2.0f) << 1) + 1u, 0x53800000u << 1,
                                  bits(inf) << 1, 0xFFFFFFFEu, 0xFFFFFFFFu};
  const float values[] = {0.0f, -0.0f, 1e-45f, 2.0f, -2.0f, 2.0000002f, -3.4028235e38f, inf, -inf, nan, -nan};
  for (const std::uint32_t limit : limits) {
    for (const float v : values) {
      const std::uint32_t expected = (bits(v) << 1) > limit ? 1u : 0u;
      for (std::size_t at = 0; at < 16; ++at) {
        Mat4 m{};
        m[at / 4][at % 4] = v;
        EXPECT_EQ(above_limit(m, limit), expected) << limit << ' ' << v << ' ' << at;
      }
      // Seven words make one run of four and three left over, so places 4 to 6 go through the
      // scalar loop, which the sixteen words of the matrix never reach.
      for (std::size_t at = 0; at < 7; ++at) {
        std::array<float, 7> run{};
        run[at] = v;
        EXPECT_EQ(above_limit(run, limit), expected) << limit << ' ' << v << ' ' << at;
      }
    }
  }
}

TEST(PhysicalPoseCheck, AgreesWithCalculate) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*spoil)(Input&);
    const char* error;  // none: accepted
  };
  const Case cases[] = {
      {"plain", [](Input&) {}, nullptr},
      {"translated", [](Input& in) { in.translation = Vec4{0.5f, -2.0f, 0.0f, 0.0f}; }, nullptr},
      // 2^40 is the largest value let through without the arithmetic: even there every output is finite.
      {"every value at the bound",
       [](Input& in) {
         // A world tensor entry sums products of two pose values and one tensor value, here about
         // nine times 2^120, well below the float limit near 2^128.
         const float b = 1099511627776.0f;
         const Mat4 m{{Vec4{b, b, b, b}, Vec4{b, b, b, b}, Vec4{b, b, b, b}, Vec4{b, b, b, b}}};
         in.physical = m;
         in.inertia = m;
         in.inverse_inertia = m;
         in.centre_of_mass = m[0];
         in.translation = m[0];
       },
       nullptr},
      {"every value at eight times the bound",
       [](Input& in) {
         // One such product is now 2^43·2^43·2^43 = 2^129, already beyond the float range, so the
         // world tensors overflow.
         const float b = 8796093022208.0f;  // 2^43
         const Mat4 m{{Vec4{b, b, b, b}, Vec4{b, b, b, b}, Vec4{b, b, b, b}, Vec4{b, b, b, b}}};
         in.physical = m;
         in.inertia = m;
         in.inverse_inertia = m;
       },
       "physical pose exceeds finite range"},
      {"tensors that overflow in the world frame",
       [](Input& in) {
         // The axis enters twice: 1e5·1e30 = 1e35 still fits, but times 1e5 again it is 1e40.
         in.physical[0] = Vec4{1e5f, 0, 0, 0};
         in.inertia = diagonal(1e30f, 1, 1, 1);
       },
       "physical pose exceeds finite range"},
      {"origin that overflows",
       [](Input& in) {
         in.physical[3] = Vec4{3e38f, 0, 0, 1};
         in.translation = Vec4{3e38f, 0, 0, 0};
       },
       "physical pose exceeds finite range"},
      {"nonfinite tensor", [](Input& in) { in.inverse_inertia[2][1] = nan; }, "invalid physical pose input"},
      {"nonfinite correction", [](Input& in) { in.angular.x = nan; }, "invalid physical pose input"},
      {"a turn", [](Input& in) { in.angular = Vec4{0, 0, 0.25f, 0}; }, nullptr},
      {"a turn too large", [](Input& in) { in.angular = Vec4{3e38f, 3e38f, 0, 0}; },
       "physical angular correction exceeds finite range"},
      {"degenerate re-orthonormalisation",
       [](Input& in) {
         in.reorthonormalize = 1;
         in.physical[1] = in.physical[0];
       },
       "degenerate physical basis"},
      {"attachment that overflows", [](Input& in) { in.attachments.push_back({1, diagonal(3e38f, 3e38f, 3e38f, 3e38f)}); },
       "physical pose exceeds finite range"},
      {"too many attachments", [](Input& in) { in.attachments.assign(max_attachments + 1, Attachment{}); },
       "invalid physical pose input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = basic_input();
    c.spoil(in);
    // `calculate` is held to the table first, then `check` to the same text, so a wrong table
    // entry is not mistaken for a disagreement between the two.
    const auto calculated = calculate(in);
    const std::string want = c.error != nullptr ? c.error : "accepted";
    EXPECT_EQ(calculated ? std::string("accepted") : calculated.error().text(), want);
    for (const Instructions instructions : {Instructions::widest, Instructions::base}) {
      const auto checked = check(in, instructions);
      EXPECT_EQ(checked ? std::string("accepted") : checked.error().text(), want);
    }
  }
}

// The quick test of a plain input reads every value `calculate` reads: a value that is not finite,
// or one too large, in any word of the pose, the tensors, the centre or the corrections takes the
// input to the arithmetic, which refuses it.
TEST(PhysicalPoseCheck, EveryValueIsTested) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // The last value is just above 2^40, about 1.0995e12, so it is too large for the shortcut
  // although it is finite and often harmless in the arithmetic.
  const float values[] = {nan, -inf, -std::numeric_limits<float>::max(), 1.1e12f};
  // Lists 3·16 + 2·4 = 56 words. The pointers refer into the input passed in, so the list is made
  // anew for each input. The rotation vector is not included; it has its own loop at the end.
  const auto words = [](Input& in) {
    std::vector<float*> at;
    for (Mat4* m : {&in.physical, &in.inertia, &in.inverse_inertia}) {
      for (std::size_t i = 0; i < 16; ++i) at.push_back(&(*m)[i / 4][i % 4]);
    }
    for (Vec4* v : {&in.centre_of_mass, &in.translation}) {
      for (std::size_t i = 0; i < 4; ++i) at.push_back(&(*v)[i]);
    }
    return at;
  };
  const auto verdict = [](const Result<void>& r) { return r ? std::string("accepted") : r.error().text(); };
  Input probe = basic_input();
  const std::size_t count = words(probe).size();
  std::size_t refused = 0;
  for (const float v : values) {
    for (std::size_t k = 0; k < count; ++k) {
      SCOPED_TRACE(k);
      SCOPED_TRACE(v);
      Input in = basic_input();
      *words(in)[k] = v;
      // Finite large values may be accepted: the check says what the arithmetic says.
      const auto calculated = calculate(in);
      refused += calculated ? 0 : 1;
      const std::string want = calculated ? std::string("accepted") : calculated.error().text();
      for (const Instructions instructions : {Instructions::widest, Instructions::base}) {
        EXPECT_EQ(verdict(check(in, instructions)), want);
      }
    }
  }
  // Every word with a NaN or an infinity, and some with the largest finite value.
  EXPECT_GT(refused, 2 * count);
  // The rotation vector's w is read too: a NaN there is refused, where the turn test lets it by.
  for (std::size_t lane = 0; lane < 4; ++lane) {
    // The rest of the input is valid, so the refusal can come from this one lane alone.
    Input in = basic_input();
    in.angular[lane] = nan;
    for (const Instructions instructions : {Instructions::widest, Instructions::base}) {
      const auto checked = check(in, instructions);
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().text(), "invalid physical pose input");
    }
  }
}

}  // namespace
}  // namespace quor_world::physical_pose
