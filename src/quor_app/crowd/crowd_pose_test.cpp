/*
 * Exercises the crowd pose functions on a small synthetic actor that is written to bytes and
 * parsed back, and on hand-built node chains and palettes. `three_joints` supplies the base actor;
 * a test edits its own copy and reads it through `Package`, so the format readers take part in the
 * result. Refusals raised by the pose code are compared by their full text, so rewording a message
 * there means changing it here. Results are compared exactly where the arithmetic is exact or two
 * paths must agree to the bit, and with a small tolerance where rounding enters.
 */
#include "quor_app/crowd/crowd_pose.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/render/crowd_actor.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_app::crowd_pose {
namespace {

namespace fa = quor_fixtures::crowd_actor;
namespace writer = quor_fixtures::pssg;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Three joints in a chain up the Y axis, a strip of six vertices: the bottom pair on the first
// joint, the middle pair shared half and half by the first two, the top pair on the third.
fa::Actor three_joints() {
  fa::Actor a;
  // Locals are relative to the parent, so the joints stand at y = 0.5, 1.5 and 2.5, the heights of
  // the three vertex pairs. The middle field is the parent's position in this list.
  a.nodes = {{"root_j", std::nullopt, writer::translation(0, 0.5f, 0)},
             {"mid_j", 0, writer::translation(0, 1, 0)},
             {"tip_j", 1, writer::translation(0, 1, 0)}};
  a.palette = {0, 1, 2};
  // Gives vertices 0 and 1 at y = 0.5, 2 and 3 at 1.5, and 4 and 5 at 2.5, with the lower x first.
  // The tests below refer to vertices by these numbers.
  for (const float y : {0.5f, 1.5f, 2.5f}) {
    for (const float x : {-0.1f, 0.1f}) {
      a.positions.push_back({x, y, 0});
      a.normals.push_back({0, 0, 1});
      a.uvs.push_back({x, y});
    }
  }
  a.weights = {{1, 0, 0, 0}, {1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
  a.joints = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}};
  // Two triangles for each section of the strip. All four wind counter-clockwise seen from +Z,
  // which agrees with the authored normals (0, 0, 1).
  a.indices = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};
  return a;
}

// Keeps the written bytes alive for as long as the tree read from them. A failed parse records a
// test failure and leaves a default tree, so the test goes on instead of stopping here.
struct Package {
  std::vector<std::uint8_t> bytes;
  quor_formats::pssg::Tree tree;
  explicit Package(const fa::Actor& actor) : Package(fa::package_element(actor)) {}
  explicit Package(const writer::Element& root) : bytes(writer::write(root)) {
    auto read = quor_formats::pssg::read_tree(bytes);
    EXPECT_TRUE(read) << read.error().text();
    if (read) tree = std::move(*read);
  }
};

// The package ends with this call. The source may outlive it because it holds its own strings and
// vectors.
Result<Source> read(const fa::Actor& actor) {
  const Package p(actor);
  return Source::read(p.tree, actor.skin, actor.modifier);
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After a
// failure the caller gets a default source, and its own checks then fail as well.
Source must_read(const fa::Actor& actor) {
  auto s = read(actor);
  EXPECT_TRUE(s) << s.error();
  return s ? std::move(*s) : Source{};
}

// Stricter than ==: it tells 0.0 from -0.0 and lets identical NaNs match, so it shows that two
// paths gave the very same floats.
bool same_bits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (std::bit_cast<std::uint32_t>(a[i][k]) != std::bit_cast<std::uint32_t>(b[i][k])) return false;
    }
  }
  return true;
}

TEST(CrowdPose, ReadsTheHierarchyJointsAndMesh) {
  const Source s = must_read(three_joints());
  // The root node, the three joints (in tree order) and the skin node, each with its nearest
  // listed ancestor.
  ASSERT_EQ(s.nodes.size(), 5u);
  EXPECT_EQ(s.nodes[0].name, "actor Root");
  // Parent numbers are one higher than in the fixture, because the root node takes position 0:
  // "root_j" had no parent there and now has parent 0.
  EXPECT_EQ(s.nodes[1], (Node{0, "root_j", writer::translation(0, 0.5f, 0)}));
  EXPECT_EQ(s.nodes[2].parent, 1u);
  EXPECT_EQ(s.nodes[3].parent, 2u);
  EXPECT_EQ(s.nodes[4].name, "actor_skin");
  EXPECT_EQ(s.nodes[4].parent, 0u);
  EXPECT_EQ(s.joint_names, (std::vector<std::string>{"root_j", "mid_j", "tip_j"}));
  EXPECT_EQ(s.modifier_shader, "actor_shader");
  // Undoes the joint's world height of 0.5 + 1 + 1 = 2.5.
  EXPECT_EQ(s.inverse_binds[2], writer::translation(0, -2.5f, 0));
  EXPECT_EQ(s.positions.size(), 6u);
  // All authored normals are finite, so they pass through without repair.
  EXPECT_EQ(s.repaired_normals, s.normals);
  EXPECT_EQ(s.indices.size(), 12u);
}

TEST(CrowdPose, SavedLocalsReproduceTheNeutralMesh) {
  const Source s = must_read(three_joints());
  const auto deformed = s.deform_with_locals(s.saved_locals());
  const auto sampled = s.sample(s.saved_locals(), {}, false);
  ASSERT_TRUE(deformed) << deformed.error();
  ASSERT_TRUE(sampled) << sampled.error();
  // Without channels `sample` only copies the locals, so both paths run the same arithmetic and
  // must agree to the bit.
  EXPECT_TRUE(same_bits(sampled->positions, deformed->positions));
  EXPECT_TRUE(same_bits(sampled->normals, deformed->normals));
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    // In the saved pose each inverse bind cancels its joint's world matrix, so the vertices return
    // to their stored places.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(sampled->positions[i][k], s.positions[i][k], 1e-5f) << i;
  }
  const auto d = s.diagnostics();
  ASSERT_TRUE(d) << d.error();
  EXPECT_LE(d->displacement, 1e-5f);
  // Exactly zero, not merely small, because 0.5, 1 and their sums have exact float values.
  EXPECT_EQ(d->palette_error, 0.0f);
  EXPECT_EQ(d->inverse_affine_error, 0.0f);
}

TEST(CrowdPose, ChannelsReplaceOnlyTheirPartOfTheLocal) {
  const Source s = must_read(three_joints());
  // Lanes x, y, z, w: the sine and cosine of half of 90 degrees, with the sine on the Z axis.
  const std::array<float, 4> quarter_turn = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};

  // A quarter turn of "mid_j" about Z pivots the top pair about (0, 1.5, 0): the translation
  // row stays. The bottom pair does not move.
  const auto turned = s.sample(s.saved_locals(), std::vector<PoseChannel>{{"mid_j", quarter_turn, true}}, false);
  ASSERT_TRUE(turned) << turned.error();
  // Vertex 0 hangs on "root_j" alone, the parent of the turned joint. A channel reaches its target
  // and the nodes below it, not those above.
  EXPECT_EQ(turned->positions[0], s.positions[0]);
  // Vertex 5 stands at (0.1, 2.5), which is (0.1, 1) from the pivot. The turn takes (x, y) to (-y,
  // x), giving (-1, 0.1), and the pivot's 1.5 brings y to 1.6.
  EXPECT_NEAR(turned->positions[5][0], -1.0f, 1e-6f);
  EXPECT_NEAR(turned->positions[5][1], 1.6f, 1e-6f);
  EXPECT_NEAR(turned->normals[5][2], 1.0f, 1e-6f);

  // Elements 3, 7 and 11 of a caller's local survive a rotation: they enter the composition
  // with the parent, so the posed mesh is the one of the caller's local with only its 3 x 3
  // replaced.
  std::vector<Matrix> prior = s.saved_locals();
  // Position 2 is "mid_j". These elements reach the mesh through the parent's translation: 0.25
  // times the 0.5 of "root_j" adds 0.125 to element 1 of the two composed.
  prior[2][3] = 0.25f;
  prior[2][7] = -0.125f;
  prior[2][11] = 0.5f;
  std::vector<Matrix> expected = prior;
  const Matrix row = diagnostic_quaternion_row(quarter_turn)->matrix;
  // The same nine elements that `sample` replaces, written by hand here, so the two results can be
  // compared bit for bit.
  for (const std::size_t e : {0, 1, 2, 4, 5, 6, 8, 9, 10}) expected[2][e] = row[e];
  const auto kept = s.sample(prior, std::vector<PoseChannel>{{"mid_j", quarter_turn, true}}, false);
  const auto reference = s.deform_with_locals(expected);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_TRUE(same_bits(kept->positions, reference->positions));
  // Shows that the comparison above means something: if the fourth column had no effect on the
  // mesh, both poses would be equal and its loss would go unnoticed.
  EXPECT_FALSE(same_bits(kept->positions, turned->positions));

  // A translation moves the joint and keeps its 3 x 3; with the rotation of the same target
  // both apply.
  const std::vector<PoseChannel> both = {{"mid_j", quarter_turn, true}, {"mid_j", {0, 2, 0, 7}, false}};
  const auto moved = s.sample(s.saved_locals(), both, false);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_NEAR(moved->positions[5][0], -1.0f, 1e-6f);
  // The channel's 2 replaces the local's 1, so the pivot rises from 1.5 to 2.5 and vertex 5 lands
  // at 2.5 + 0.1 = 2.6. The 7 in the fourth lane has no effect.
  EXPECT_NEAR(moved->positions[5][1], 2.6f, 1e-6f);
}

TEST(CrowdPose, SampleRefusals) {
  const Source s = must_read(three_joints());
  const std::array<float, 4> unit = {0, 0, 0, 1};
  struct Case {
    std::vector<PoseChannel> channels;
    std::string error;
  };
  // The two translations of the second row differ in value and still count as a repeat, because
  // only kind and target are compared. The quaternion (0, 0, 0, 2) has a squared length of 4, far
  // outside the limit around 1.
  const std::vector<Case> cases = {
      {{{"mid_j", unit, true}, {"mid_j", unit, true}}, "duplicate pose target semantic"},
      {{{"mid_j", {0, 0, 0, 0}, false}, {"mid_j", {1, 0, 0, 0}, false}}, "duplicate pose target semantic"},
      {{{"elbow", unit, true}}, "sampled channel target absent"},
      {{{"mid_j", {0, nan, 0, 0}, false}}, "nonfinite diagnostic translation"},
      {{{"mid_j", {0, 0, 0, 2}, true}}, "stored quaternion outside near-unit diagnostic domain"},
      {{{"mid_j", {0, 0, nan, 1}, true}}, "nonfinite stored quaternion"},
  };
  for (const Case& c : cases) {
    const auto r = s.sample(s.saved_locals(), c.channels, false);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Mirroring is refused before anything else is looked at, so valid locals without channels fail
  // too.
  EXPECT_EQ(s.sample(s.saved_locals(), {}, true).error(), "diagnostic mirror transform is unresolved");
  std::vector<Matrix> short_locals = s.saved_locals();
  short_locals.pop_back();
  EXPECT_EQ(s.sample(short_locals, {}, false).error(), "caller prior-local cardinality/nonfinite");
  std::vector<Matrix> bad = s.saved_locals();
  // Element 5 lies in the 3 x 3 that a rotation could overwrite, yet the locals are refused before
  // any channel is applied.
  bad[1][5] = nan;
  EXPECT_EQ(s.sample(bad, {}, false).error(), "caller prior-local cardinality/nonfinite");
  // The same short list gets another text here, because `deform_with_locals` makes its own length
  // check.
  EXPECT_EQ(s.deform_with_locals(short_locals).error(), "prior-local count changed");

  // Two nodes of one name make a target ambiguous; the palette refuses such a rig anyway.
  Source twice = s;
  // Position 4 is the skin node, which no joint names; sharing the name is enough for the clash.
  twice.nodes[4].name = "mid_j";
  EXPECT_EQ(twice.sample(twice.saved_locals(), std::vector<PoseChannel>{{"mid_j", unit, true}}, false).error(),
            "sampled channel target ambiguous");
  EXPECT_EQ(twice.deform_with_locals(twice.saved_locals()).error(), "duplicate/nonfinite neutral transform");
}

TEST(CrowdPose, QuaternionsNearUnitAreNormalised) {
  // Squared norms of 1.001 and 1.0011, as the lanes' own arithmetic gives them.
  const float w_pass = std::sqrt(1.001f);
  // The limit of 0.001 applies to the squared norm, so about 1.001 is the edge that still passes
  // and 1.0011 is past it.
  const auto pass = diagnostic_quaternion_row({0, 0, 0, w_pass});
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_NEAR(pass->norm_squared, 1.001f, 2e-7f);
  EXPECT_NEAR(pass->matrix[0], 1.0f, 1e-6f);
  EXPECT_EQ(pass->matrix[1], 0.0f);
  EXPECT_EQ(diagnostic_quaternion_row({0, 0, 0, std::sqrt(1.0011f)}).error(),
            "stored quaternion outside near-unit diagnostic domain");
  EXPECT_EQ(diagnostic_quaternion_row({0, 0, 0, std::numeric_limits<float>::infinity()}).error(),
            "nonfinite stored quaternion");
  // Both lanes are finite, so the first check passes them; their squares overflow a float, and the
  // norm check refuses the result.
  EXPECT_EQ(diagnostic_quaternion_row({1e30f, 1e30f, 0, 0}).error(), "stored quaternion outside near-unit diagnostic domain");
  // A half turn about X: rows (1, 0, 0), (0, -1, 0), (0, 0, -1).
  const auto half = diagnostic_quaternion_row({1, 0, 0, 0});
  ASSERT_TRUE(half);
  EXPECT_EQ(half->matrix, (Matrix{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}));
}

TEST(CrowdPose, InverseBindPayloads) {
  // Builds a translation payload with a chosen last element. `resize` cuts it short or pads it
  // with zero bytes, which gives the wrong sizes used below.
  const auto bytes = [](float m15, std::size_t size = 64) {
    writer::Matrix m = writer::translation(1, 2, 3);
    m[15] = m15;
    auto out = writer::float_data({m.begin(), m.end()});
    out.resize(size);
    return out;
  };
  const auto pass = inverse(bytes(1.00009f));
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(pass->matrix[12], 1.0f);
  // The other three elements of the fourth column are zero, so the deviation is |m15 - 1| alone.
  // 0.00009 lies under the limit of 0.0001, and the 0.00011 below lies over it.
  EXPECT_NEAR(pass->deviation, 0.00009f, 1e-7f);
  EXPECT_EQ(inverse(bytes(1.00011f)).error(), "unsupported inverse affine column");
  // The NaN has to be reported as non-finite, so that check must come before the deviation is
  // compared.
  EXPECT_EQ(inverse(bytes(nan)).error(), "nonfinite neutral inverse");
  // Size must match exactly: 63 bytes cut the last float, and 68 bytes hold 17 whole floats but
  // are refused rather than read as 16.
  EXPECT_EQ(inverse(bytes(1, 63)).error(), "neutral inverse matrix bytes differ");
  EXPECT_EQ(inverse(bytes(1, 68)).error(), "neutral inverse matrix bytes differ");
}

// A chain of `count` nodes, each one up from its parent, with one joint at its end.
struct Chain {
  std::vector<Node> nodes;
  std::vector<std::string> joints;
  std::vector<Matrix> inverses;
  explicit Chain(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      nodes.push_back({i == 0 ? std::nullopt : std::optional<std::size_t>(i - 1), "n" + std::to_string(i),
                       writer::translation(0, 1, 0)});
    }
    joints = {nodes.back().name};
    // Each node adds 1 to the height, so the last one stands at y = `count`, and this inverse
    // cancels it exactly. For four nodes that is -4 against 4.
    inverses = {writer::translation(0, -static_cast<float>(count), 0)};
  }
};

TEST(CrowdPose, PaletteBoundsAndRefusals) {
  // 128 equals `max_rig_nodes`, so this chain meets the limit on the node count and the limit on
  // the chain length at the same time.
  const Chain longest(128);
  const auto p = palette_values(longest.nodes, longest.joints, longest.inverses, true);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->matrices.front(), identity);
  EXPECT_EQ(p->error, 0.0f);

  // With one node more, the count check refuses the rig before any chain is walked.
  const Chain over(129);
  EXPECT_EQ(palette_values(over.nodes, over.joints, over.inverses, true).error(), "neutral rig counts invalid");

  struct Case {
    std::string what;
    std::function<void(Chain&)> change;
    bool check = true;
    std::string error;
  };
  // The changes act on the nodes "n0" to "n3", with "n3" as the only joint. The cycle runs 0, 3,
  // 2, 1, 0. In the overflow rows each stored value is finite, and only the composition leaves the
  // float range: 3e38 + 3e38 in a world, 3e38 · 3e38 in a palette matrix.
  const std::vector<Case> cases = {
      {"no joints", [](Chain& c) { c.joints.clear(), c.inverses.clear(); }, true, "neutral rig counts invalid"},
      {"counts differ", [](Chain& c) { c.inverses.push_back(identity); }, true, "neutral rig counts invalid"},
      {"repeated node name", [](Chain& c) { c.nodes[1].name = "n0"; }, true, "duplicate/nonfinite neutral transform"},
      {"nonfinite local", [](Chain& c) { c.nodes[2].local[0] = nan; }, true, "duplicate/nonfinite neutral transform"},
      {"cycle", [](Chain& c) { c.nodes[0].parent = 3; }, true, "neutral hierarchy cycle/range/depth"},
      {"parent outside", [](Chain& c) { c.nodes[0].parent = 9; }, true, "neutral hierarchy cycle/range/depth"},
      {"world overflows", [](Chain& c) { c.nodes[0].local[13] = 3e38f, c.nodes[1].local[13] = 3e38f; }, true,
       "nonfinite neutral world"},
      {"joint twice", [](Chain& c) { c.joints = {"n3", "n3"}, c.inverses = {identity, identity}; }, true,
       "duplicate neutral palette joint"},
      {"joint unknown", [](Chain& c) { c.joints = {"hand"}; }, true, "neutral joint name missing"},
      {"palette overflows", [](Chain& c) { c.inverses[0][0] = 3e38f, c.nodes[3].local[0] = 3e38f; }, true, "nonfinite palette"},
      {"inverse off by 0.5", [](Chain& c) { c.inverses[0][13] = -3.5f; }, true, "neutral inverse/world cancellation error 0.5"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so one change cannot carry over into the next.
    Chain chain(4);
    c.change(chain);
    const auto r = palette_values(chain.nodes, chain.joints, chain.inverses, c.check);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // Unchecked, the same palette is returned with its error.
  Chain loose(4);
  // -3.5 against a world height of 4 leaves 0.5 in element 13. The value is exact in a float, so
  // the error can be compared with ==.
  loose.inverses[0][13] = -3.5f;
  const auto unchecked = palette_values(loose.nodes, loose.joints, loose.inverses, false);
  ASSERT_TRUE(unchecked) << unchecked.error();
  EXPECT_EQ(unchecked->error, 0.5f);
}

TEST(CrowdPose, SkinVertexWeightsAndNormals) {
  const std::vector<Matrix> palette = {identity, writer::translation(2, 0, 0)};
  // Weights are not renormalised: half of each gives the midpoint, a quarter alone shrinks.
  const auto mid = skin_vertex({1, 1, 1}, {0, 2, 0}, {0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}, palette);
  ASSERT_TRUE(mid) << mid.error();
  EXPECT_EQ(mid->position, (Vec3{2, 1, 1}));
  EXPECT_EQ(mid->normal, (Vec3{0, 1, 0}));
  // The position shrinks with the weight, from 4 to 1, while the normal is normalised after
  // blending and keeps unit length.
  const auto quarter = skin_vertex({4, 0, 0}, {0, 0, 1}, {0.25f, 0, 0, 0}, {0, 0, 0, 0}, palette);
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->position, (Vec3{1, 0, 0}));
  EXPECT_EQ(quarter->normal, (Vec3{0, 0, 1}));

  const auto zero = skin_vertex({1, 0, 0}, {0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, palette);
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(zero->normal, (Vec3{0, 0, 0}));

  // The four refusals in order: zero weights that erase a nonzero normal; a NaN weight; joint
  // number 2 with only two matrices, in a slot of weight zero; and 3e38 + 3e38, which overflows
  // the position.
  EXPECT_EQ(skin_vertex({1, 0, 0}, {0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, palette).error(), "unsupported neutral vertex/normal");
  EXPECT_EQ(skin_vertex({1, 0, 0}, {0, 0, 1}, {1, nan, 0, 0}, {0, 0, 0, 0}, palette).error(), "invalid retained influence");
  EXPECT_EQ(skin_vertex({1, 0, 0}, {0, 0, 1}, {1, 0, 0, 0}, {0, 0, 2, 0}, palette).error(), "invalid retained influence");
  EXPECT_EQ(skin_vertex({3e38f, 0, 0}, {0, 0, 1}, {1, 1, 0, 0}, {0, 0, 0, 0}, palette).error(),
            "unsupported neutral vertex/normal");
}

TEST(CrowdPose, NormalRepairOnlyWhenNeeded) {
  fa::Actor bare = three_joints();
  bare.normals.clear();
  // The record goes to standard output, so the capture has to start before the read and end before
  // the text is compared.
  testing::internal::CaptureStdout();
  const auto repaired = read(bare);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(out,
            "crowd_pose_normal_repair vertices=6 saved_count=0 saved_nonfinite=0 repaired_zero=0 "
            "policy=engine-area-weighted-smooth-normals raw_saved=retained\n");
  EXPECT_TRUE(repaired->normals.empty());
  // The strip lies in the plane z = 0, so its smooth normals point along Z. The absolute value
  // leaves the sign open.
  for (const Vec3& n : repaired->repaired_normals) EXPECT_NEAR(std::fabs(n[2]), 1.0f, 1e-6f);

  // One non-finite authored normal repairs them all and keeps the authored ones; a vertex no
  // triangle uses repairs to zero.
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
  const std::vector<Vec3> authored = {{0, 0, 1}, {0, 0, 1}, {nan, 0, 0}, {0, 1, 0}};
  testing::internal::CaptureStdout();
  // The one triangle has edges (1, 0, 0) and (0, 1, 0), whose cross product is (0, 0, 1), the
  // normal expected for vertex 2.
  const auto nonfinite = render_normals(positions, authored, std::vector<std::uint16_t>{0, 1, 2});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "crowd_pose_normal_repair vertices=4 saved_count=4 saved_nonfinite=1 repaired_zero=1 "
            "policy=engine-area-weighted-smooth-normals raw_saved=retained\n");
  ASSERT_TRUE(nonfinite) << nonfinite.error();
  EXPECT_EQ((*nonfinite)[2], (Vec3{0, 0, 1}));
  // The authored (0, 1, 0) of this vertex was finite and is replaced all the same, which shows
  // that the repair covers the whole set.
  EXPECT_EQ((*nonfinite)[3], (Vec3{0, 0, 0}));

  // Finite normals pass unchanged and silently, whatever the index count.
  const std::vector<Vec3> finite = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0}};
  testing::internal::CaptureStdout();
  // Four indices do not form whole triangles. That matters only when a repair has to run, as the
  // refusal below shows for the same indices without authored normals.
  const auto kept = render_normals(positions, finite, std::vector<std::uint16_t>{0, 1, 2, 3});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, finite);
  EXPECT_EQ(render_normals(positions, {}, std::vector<std::uint16_t>{0, 1, 2, 3}).error(),
            "normal repair requires triangle indices");
  // Index 4 is one past the four positions. It is refused although these finite normals need no
  // repair.
  EXPECT_EQ(render_normals(positions, finite, std::vector<std::uint16_t>{0, 4}).error(),
            "normal repair geometry/cardinality failure");
  EXPECT_EQ(render_normals({}, {}, {}).error(), "normal repair geometry/cardinality failure");
  EXPECT_EQ(render_normals(positions, std::vector<Vec3>{{0, 0, 1}}, {}).error(), "normal repair geometry/cardinality failure");

  // An authored zero normal stays zero through skinning.
  fa::Actor flat = three_joints();
  flat.normals[4] = {0, 0, 0};
  const Source s = must_read(flat);
  const auto posed = s.sample(s.saved_locals(), {}, false);
  ASSERT_TRUE(posed) << posed.error();
  EXPECT_EQ(posed->normals[4], (Vec3{0, 0, 0}));
}

TEST(CrowdPose, ReadRefusals) {
  // Each row has two hooks: `actor` edits the actor before it becomes an element tree, and `tree`
  // edits that element tree afterwards. A row uses one of them and passes `none` for the other.
  struct Case {
    std::string what;
    std::function<void(fa::Actor&)> actor;
    std::function<void(writer::Element&)> tree;
    std::string error;
  };
  // The skeleton and skin nodes of the written tree.
  const auto skeleton = [](writer::Element& root) -> writer::Element& { return root.children[1].children[0]; };
  // Finds the skin node by name, not by position. Without a match it returns the root, so the
  // reference is still bound to an element.
  const auto skin = [](writer::Element& root) -> writer::Element& {
    for (writer::Element& e : root.children[2].children[0].children) {
      if (e.name == "SKINNODE") return e;
    }
    return root;
  };
  // The generic parameter lets one lambda serve both hooks, whose argument types differ.
  const auto none = [](auto&) {};
  const std::vector<Case> cases = {
      {"modifier absent", [](fa::Actor& a) { a.modifier = "other"; }, none, "selected skin modifier absent/ambiguous"},
      // The skin reader resolves only local skeletons, so an external one stops there.
      {"external skeleton", none, [&](writer::Element& r) { writer::set(skin(r), "skeleton", writer::string("lib.pssg#actor_skel")); },
       "at 0x: unresolved skin skeleton"},
      {"inverse count", none, [&](writer::Element& r) { writer::set(skeleton(r), "matrixCount", writer::u32(4)); },
       "actual ordered inverse/joint counts disagree"},
      // The skin reader decodes the bind matrices first and refuses these itself.
      {"inverse payload", none, [&](writer::Element& r) { skeleton(r).children[1].data->resize(60); },
       "at 0x: expected 16-float bind matrix"},
      {"inverse affine", [](fa::Actor& a) { a.inverse_binds = {identity, identity, identity}, a.inverse_binds[1][3] = 0.01f; },
       none, "at 0x: only affine bind matrices supported"},
      {"joint past palette", [](fa::Actor& a) { a.joints[0][0] = 3; }, none,
       "at 0x: skin joint number out of range"},
      {"saved pose does not deform", [](fa::Actor& a) { a.weights[1] = {0, 0, 0, 0}; }, none,
       "unsupported neutral vertex/normal"},
  };
  for (const Case& c : cases) {
    fa::Actor actor = three_joints();
    c.actor(actor);
    writer::Element root = fa::package_element(actor);
    // Must run before `Package` is built, because that writes the elements to bytes and later
    // edits would not reach the parsed tree.
    c.tree(root);
    const Package p(root);
    // The ids are written out rather than taken from the actor, so the row that renames the
    // modifier makes this lookup miss.
    const auto r = Source::read(p.tree, "actor_skin", "actor_draw");
    ASSERT_FALSE(r) << c.what;
    // The prefix is seven characters long, so `substr(7)` leaves the message alone. The digits of
    // the offset are not compared.
    if (c.error.starts_with("at 0x: ")) {
      // A reader's refusal, with its offset.
      EXPECT_TRUE(r.error().starts_with("at 0x") && r.error().ends_with(c.error.substr(7))) << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  // What the mesh reader lets through is checked again before use.
  const Source good = must_read(three_joints());
  // Each change breaks one count or one value of a source that was accepted before. Index 6 is one
  // past the six vertices, and clearing the positions leaves no vertex at all. All of them end in
  // the same message.
  const std::vector<std::function<void(Source&)>> broken = {
      [](Source& s) { s.uvs[3][1] = nan; },
      [](Source& s) { s.positions[0][2] = std::numeric_limits<float>::infinity(); },
      [](Source& s) { s.indices.push_back(6); },
      [](Source& s) { s.weights.pop_back(); },
      [](Source& s) { s.joints.push_back({}); },
      [](Source& s) { s.normals.pop_back(); },
      [](Source& s) { s.positions.clear(); },
  };
  for (const auto& change : broken) {
    // A copy for each change, so every failure comes from one fault only.
    Source s = good;
    change(s);
    EXPECT_EQ(Source::checked(std::move(s)).error(), "geometry/influence/index cardinality or finite-domain failure");
  }

  const fa::Actor actor = three_joints();
  const Package p(actor);
  EXPECT_EQ(Source::read(p.tree, "other_skin", actor.modifier).error(), "source binding absent");
  EXPECT_EQ(unique(p.tree, "JOINTNODE", "mid_j").value(), unique(p.tree, "JOINTNODE", "mid_j").value());
  // The element name is part of the match: "mid_j" exists, but as a JOINTNODE.
  EXPECT_EQ(unique(p.tree, "NODE", "mid_j").error(), "source binding absent");

  // Two skeletons of one id.
  writer::Element twice = fa::package_element(actor);
  // The second skeleton is an exact copy of the first, so nothing but its presence makes the id
  // ambiguous.
  twice.children[1].children.push_back(twice.children[1].children[0]);
  const Package ambiguous(twice);
  EXPECT_EQ(unique(ambiguous.tree, "SKELETON", "actor_skel").error(), "source binding ambiguous");
  // `read` looks the skeleton up through `unique`, so the same refusal reaches its caller
  // unchanged.
  EXPECT_EQ(Source::read(ambiguous.tree, actor.skin, actor.modifier).error(), "source binding ambiguous");
}

}  // namespace
}  // namespace quor_app::crowd_pose
