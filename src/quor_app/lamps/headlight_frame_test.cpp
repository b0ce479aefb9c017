/*
 * Builds small scenes and parts documents with the fixture writers, runs them through the
 * headlight code and compares points or exact error texts. The tests follow the data: lamp
 * selection and offsets, a single lamp's point, anchors and slots, loading from disk, and last the
 * beam frame for a pose. Most lamps share the `left` and `right` boxes, whose midpoint without
 * offsets is (0, 0.7, 2), so expected points can be worked out from there.
 */
#include "quor_app/lamps/headlight_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::headlight_frame {
namespace {

namespace fp = quor_fixtures::pssg;
namespace bx = quor_formats::binxml;

// A lamp joint: its bounds (omitted when empty) and its transform's translation.
fp::Element joint(std::string id, std::vector<float> bounds, std::array<float, 3> at = {0, 0, 0}) {
  std::vector<fp::Element> children;
  // Leaving the box out altogether gives the candidate no bounds, which is a different failure
  // from a box of the wrong length.
  if (!bounds.empty()) children.push_back(fp::raw("BOUNDINGBOX", fp::float_data(bounds)));
  return fp::scene_node("MATRIXPALETTEJOINTNODE", id, fp::translation(at[0], at[1], at[2]), std::move(children));
}

fp::Element bundle(std::string id, std::vector<fp::Element> joints) {
  return fp::scene_node("MATRIXPALETTEBUNDLENODE", id, fp::identity, std::move(joints));
}

// Keeps the bytes for as long as the tree that was read from them.
struct Scene {
  std::vector<std::uint8_t> bytes;
  quor_formats::pssg::Tree tree;
};

Scene scene(std::vector<fp::Element> bundles) {
  Scene s{fp::write(fp::node("PSSGDATABASE", {}, std::move(bundles))), {}};
  s.tree = quor_formats::pssg::read_tree(s.bytes).value();
  return s;
}

// A parts document: a root with the given "PARTS" elements' attributes.
bx::Document parts(std::vector<std::vector<bx::Attribute>> each) {
  // The root is element 0 and each PARTS names it as parent, following from index 1. An empty list
  // gives no PARTS at all, while one empty entry gives a PARTS without attributes; the two lead to
  // different z offsets.
  bx::Document d;
  d.elements.push_back({std::nullopt, {}, "CAR", std::nullopt, {1, each.size()}});
  for (auto& attributes : each) d.elements.push_back({0, std::move(attributes), "PARTS", std::nullopt, {}});
  return d;
}

// Left and right lamps 0.2 wide around x = +-0.6, y 0.7, z 2.0 (+-0.1 in y and z), moved up by 0.1.
const std::vector<float> left = {0.5f, 0.6f, 1.9f, 0.7f, 0.8f, 2.1f};
// Mirroring in x swaps the two ends: the minimum has to stay first, so the range is -0.7 to -0.5.
const std::vector<float> right = {-0.7f, 0.6f, 1.9f, -0.5f, 0.8f, 2.1f};
constexpr std::array<float, 3> up{0, 0.1f, 0};

// The failure's message, or "succeeded".
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("succeeded") : r.error();
}

void expect_point(const Vec3& got, const Vec3& want) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

TEST(HeadlightDescriptor, ChoosesTheGlassPairThenThePodPairThenTheDefault) {
  struct Case {
    const char* name;
    std::vector<fp::Element> joints;
    std::string source;
    Vec3 point;
  };
  // Without a PARTS element no offset applies. In the first case the boxes' y of 0.7 rises by 0.1
  // to 0.8. In the second the left pod is moved to z 3 and the right stays at 2, so the midpoint
  // is 2.5.
  const std::vector<Case> cases = {
      {"glass and pods: the glass",
       {joint("x0_light_pod_fl", {0, 0, 0, 0, 0, 0}), joint("x0_light_glass_fl", left, up),
        joint("x0_light_glass_fr", right, up), joint("x0_light_pod_fr", {0, 0, 0, 0, 0, 0})},
       std::string(glass_pair),
       {0.0f, 0.8f, 2.0f}},
      {"one-sided glass: the pods",
       {joint("x0_light_glass_fl", left), joint("x0_light_pod_fl", left, {0, 0, 1}), joint("x0_light_pod_fr", right)},
       std::string(pod_pair),
       {0.0f, 0.7f, 2.5f}},
      {"no pair", {joint("x0_light_pod_fl", left), joint("x_body", left)}, std::string(default_pair), {0.0f, 0.6f, 2.2f}},
  };
  for (const Case& c : cases) {
    // The LOD1_ bundle holds a right glass joint. If it were searched as well, it would complete
    // the one-sided glass case and the pods would not be chosen.
    const Scene s = scene({bundle("LOD1_", {joint("x0_light_glass_fr", right)}), bundle("LOD0_", c.joints)});
    const auto d = descriptor(s.tree, parts({}));
    ASSERT_TRUE(d) << c.name << ": " << d.error();
    EXPECT_EQ(d->source, c.source) << c.name;
    expect_point(d->point, c.point);
  }
}

TEST(HeadlightDescriptor, AddsThePartsLightRayOffsets) {
  const Scene lamps = scene({bundle("LOD0_", {joint("x0_light_glass_fl", left), joint("x0_light_glass_fr", right)})});
  const Scene bare = scene({bundle("LOD0_", {})});
  // Without offsets the z offset is 0.2, so the default point moves from 2.2 to 2.4.
  expect_point(descriptor(bare.tree, parts({{}})).value().point, {0.0f, 0.6f, 2.4f});
  // y is 0.6 + 0.5 = 1.1, and z still gets the 0.2 fallback because each attribute falls back
  // separately.
  expect_point(descriptor(bare.tree, parts({{{"m_light_ray_y_offset", "0.5"}}})).value().point, {0.0f, 1.1f, 2.4f});
  // Both offsets given, so no fallback: 0.7 - 0.1 = 0.6 and 2.0 + 0.3 = 2.3.
  const auto offset = descriptor(lamps.tree, parts({{{"m_light_ray_y_offset", "-0.1"}, {"m_light_ray_z_offset", "0.3"}}}));
  ASSERT_TRUE(offset) << offset.error();
  EXPECT_EQ(offset->source, glass_pair);
  expect_point(offset->point, {0.0f, 0.6f, 2.3f});
}

TEST(HeadlightDescriptor, RefusesWhatLeavesTheLampPointInDoubt) {
  const auto pair = [] { return std::vector{joint("x0_light_glass_fl", left), joint("x0_light_glass_fr", right)}; };
  struct Case {
    std::vector<fp::Element> bundles;
    bx::Document parts;
    std::string error;
  };
  std::vector<Case> cases;
  // "LOD0_A" only starts like the wanted id, so no bundle counts as a match.
  cases.push_back({{bundle("LOD0_A", pair())}, parts({}), "expected one canonical LOD0 bundle"});
  // The second bundle is empty and could not confuse the lamps, yet two matches are refused.
  cases.push_back({{bundle("LOD0_", pair()), bundle("LOD0_", {})}, parts({}), "expected one canonical LOD0 bundle"});
  cases.push_back({{bundle("LOD0_", pair())}, parts({{}, {}}), "ambiguous PARTS"});
  // The two values are equal, which shows that repetition itself is the error.
  cases.push_back({{bundle("LOD0_", pair())},
                   parts({{{"m_light_ray_z_offset", "1"}, {"m_light_ray_z_offset", "1"}}}),
                   "duplicate consumed headlight offset"});
  cases.push_back({{bundle("LOD0_", pair())}, parts({{{"m_light_ray_y_offset", "abc"}}}), "invalid headlight offset"});
  cases.push_back({{bundle("LOD0_", pair())}, parts({{{"m_light_ray_z_offset", "inf"}}}), "nonfinite headlight offset"});
  // The left joint appears twice with the same box; the code does not pick the first.
  cases.push_back({{bundle("LOD0_", {joint("x0_light_glass_fl", left), joint("x0_light_glass_fl", left),
                                     joint("x0_light_glass_fr", right)})},
                   parts({}),
                   "ambiguous selected lamp pair"});
  cases.push_back({{bundle("LOD0_", {joint("x0_light_glass_fl", {}), joint("x0_light_glass_fr", right)})},
                   parts({}),
                   "selected lamp requires one bounds and transform"});
  // Each lamp point is finite at about 3e38, so both pass on their own. Their sum of 6e38 exceeds
  // the largest float, about 3.4e38, and only the midpoint check can catch it.
  cases.push_back({{bundle("LOD0_", {joint("x0_light_glass_fl", left, {0, 3e38f, 0}),
                                     joint("x0_light_glass_fr", right, {0, 3e38f, 0})})},
                   parts({}),
                   "lamp midpoint overflow"});
  for (Case& c : cases) {
    // Moves only the bundles out of the case; its parts and error text are still needed below.
    const Scene s = scene(std::move(c.bundles));
    const auto d = descriptor(s.tree, c.parts);
    ASSERT_FALSE(d) << c.error;
    EXPECT_EQ(d.error(), c.error);
  }
}

TEST(HeadlightSelectedPoint, IsTheUnrotatedBoxCentreMovedByTheTranslation) {
  const auto candidate = [](std::vector<float> bounds, fp::Matrix m) {
    return Candidate{{fp::float_data(bounds)}, {fp::float_data({m.begin(), m.end()})}};
  };
  // The centre is (0, 0.25, 2.5), and the translation adds 0.2 to y.
  expect_point(selected_point(candidate({-1, 0, 2, 1, 0.5f, 3}, fp::translation(0, 0.2f, 0))).value(), {0.0f, 0.45f, 2.5f});
  // A rotation in the transform does not turn the box centre.
  fp::Matrix turned = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
  // The centre (0, 0, 2) plus the translation (1, 0, 0) gives (1, 0, 2). Had the rotation been
  // applied, the centre would turn to (2, 0, 0) and the result would be (3, 0, 0). The box has no
  // size, which is allowed.
  expect_point(selected_point(candidate({0, 0, 2, 0, 0, 2}, turned)).value(), {1.0f, 0.0f, 2.0f});

  const float nan = std::numeric_limits<float>::quiet_NaN();
  fp::Matrix projective = fp::identity;
  // Element 3 lies in the bottom row of a column-major matrix, so a nonzero value there makes it
  // projective.
  projective[3] = 1;
  // The rows also fix the order of the checks: the first two carry an empty transform, yet the
  // error is about the number of bounds. In the last row the centre itself would fit a float, but
  // the sum of 3e38 and 3e38 does not.
  const std::vector<std::pair<Candidate, std::string>> refusals = {
      {Candidate{{}, {fp::float_data({})}}, "selected lamp requires one bounds and transform"},
      {Candidate{{fp::float_data({0, 0, 0, 0, 0}), fp::float_data({0, 0, 0, 0, 0, 0})}, {fp::float_data({})}},
       "selected lamp requires one bounds and transform"},
      {candidate({0, 0, 0, 1, 1}, fp::identity), "selected lamp bounds must be six floats"},
      {candidate({0, 0, 0, 1, 1, 1, 1}, fp::identity), "selected lamp bounds must be six floats"},
      {candidate({0, 2, 0, 1, 1, 1}, fp::identity), "invalid selected lamp bounds"},
      {candidate({0, nan, 0, 1, 1, 1}, fp::identity), "invalid selected lamp bounds"},
      {candidate({0, 0, 0, 1, 1, 1}, projective), "at 0x0: only affine transforms supported"},
      {candidate({3e38f, 0, 0, 3e38f, 1, 1}, fp::identity), "selected lamp point overflow"},
  };
  for (const auto& [c, error] : refusals) {
    const auto p = selected_point(c);
    ASSERT_FALSE(p) << error;
    EXPECT_EQ(p.error(), error);
  }
  Candidate short_transform = candidate({0, 0, 0, 1, 1, 1}, fp::identity);
  // 60 bytes hold 15 floats, one fewer than the 16 needed.
  short_transform.transforms.front().resize(60);
  EXPECT_EQ(error_of(selected_point(short_transform)), "at 0x0: expected 16-float transform");
}

TEST(HeadlightPreparation, KeepsOneFiniteAnchorPerModelAndASlotPerCar) {
  const Descriptor a{std::string(glass_pair), {0, 1, 2}};
  const Descriptor b{std::string(default_pair), {0, 0.6f, 2.2f}};
  // Two descriptors allow the indices 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(error_of(Preparation::make({a, b}, {0, 2})), "invalid actual headlight Field mapping");

  // Three cars share two models: the first and third use `b`, the second uses `a`.
  Preparation p = Preparation::make({a, b}, {1, 0, 1}).value();
  EXPECT_EQ(error_of(p.finish()), "missing actual append anchor");
  EXPECT_EQ(error_of(p.retain_anchor(2, fp::identity)), "headlight model missing");
  fp::Matrix broken = fp::identity;
  broken[13] = std::numeric_limits<float>::quiet_NaN();
  // The refused matrix must not take up the place, as the valid anchor for the same model is
  // accepted next.
  EXPECT_EQ(error_of(p.retain_anchor(0, broken)), "ambiguous/invalid append anchor");
  ASSERT_TRUE(p.retain_anchor(0, fp::translation(1, 0, 0)));
  EXPECT_EQ(error_of(p.retain_anchor(0, fp::identity)), "ambiguous/invalid append anchor");
  // One of two models now has its anchor, which is still not enough to finish.
  EXPECT_EQ(error_of(p.finish()), "missing actual append anchor");
  ASSERT_TRUE(p.retain_anchor(1, fp::translation(0, 2, 0)));

  const Prepared prepared = p.finish().value();
  ASSERT_EQ(prepared.slots().size(), 3u);
  // Slots follow the cars, not the models: car 0 maps to model 1 and so carries the second anchor,
  // the one moved by 2 in y.
  EXPECT_EQ(prepared.slots()[0].descriptor, 1u);
  EXPECT_EQ(prepared.slots()[0].anchor, fp::translation(0, 2, 0));
  EXPECT_EQ(prepared.slots()[1].descriptor, 0u);
  EXPECT_EQ(prepared.slots()[1].anchor, fp::translation(1, 0, 0));
  EXPECT_EQ(prepared.descriptors(), (std::vector{a, b}));
}

TEST(HeadlightPreparation, LoadsEachModelsSceneAndPartsFile) {
  const quor_fixtures::TempDir dir;
  const auto bytes = fp::write(fp::node("PSSGDATABASE", {}, {bundle("LOD0_", {joint("x0_light_glass_fl", left),
                                                                              joint("x0_light_glass_fr", right)})}));
  dir.write("cars/lac/lac_highLOD.pssg", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  // The PARTS element has no attributes, so the z fallback of 0.2 applies and the loaded point
  // lies at 2.0 + 0.2 = 2.2.
  const auto ned = quor_fixtures::binxml::write({"CAR", {}, std::nullopt, {{"PARTS", {}, std::nullopt, {}}}});
  dir.write("cars/lac/lac.ned", {reinterpret_cast<const char*>(ned.data()), ned.size()});
  // This model gets no .ned file. The test still sees a decoding error, because the scene is
  // decoded before the parts file is opened.
  dir.write("cars/bad/bad_highLOD.pssg", "not a package");

  const std::vector<std::string> models = {"lac"};
  // Both cars map to the one model, so there is a single descriptor however many cars use it.
  const auto loaded = Preparation::load(dir.path(), models, {0, 0});
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->descriptors().size(), 1u);
  EXPECT_EQ(loaded->descriptors()[0].source, glass_pair);
  expect_point(loaded->descriptors()[0].point, {0.0f, 0.7f, 2.2f});
  EXPECT_EQ(error_of(Preparation::load(dir.path(), models, {1})), "invalid actual headlight Field mapping");

  // The first model loads, but the failure of the second is returned for the whole call, with the
  // path of the file that could not be opened.
  const std::vector<std::string> missing = {"lac", "gone"};
  EXPECT_EQ(error_of(Preparation::load(dir.path(), missing, {0})),
            (dir.path() / "cars/gone/gone_highLOD.pssg").string() + ": No such file or directory");
  const std::vector<std::string> bad = {"bad"};
  const auto unreadable = Preparation::load(dir.path(), bad, {0});
  ASSERT_FALSE(unreadable);
  // A decoding error starts with the position in the data, unlike a file error, which starts with
  // the path.
  EXPECT_TRUE(unreadable.error().starts_with("at 0x")) << unreadable.error();
}

TEST(HeadlightFrame, FollowsTheCarsPoseWithTheBeamOfTheMode) {
  Preparation p = Preparation::make({{std::string(default_pair), {0, 0.6f, 2.2f}}}, {0}).value();
  // Raises the point from y 0.6 to 0.7, so the expected origins also show that the anchor is
  // applied.
  ASSERT_TRUE(p.retain_anchor(0, fp::translation(0, 0.1f, 0)));
  const Prepared prepared = p.finish().value();

  EXPECT_EQ(prepared.frame(0, fp::identity, 0).value(), std::nullopt);
  const auto shallow = prepared.frame(0, fp::identity, 1).value();
  ASSERT_TRUE(shallow);
  // The length of (0.45, 0.9962), about 1.093, which makes the expected direction about (0,
  // -0.412, 0.911).
  const float n = std::sqrt(0.45f * 0.45f + 0.9962f * 0.9962f);
  expect_point(shallow->direction, {0.0f, -0.45f / n, 0.9962f / n});
  expect_point(shallow->up, {0.0f, 0.9962f / n, 0.45f / n});
  expect_point(shallow->origin, {0.0f, 0.7f, 2.2f});

  // A car turned a quarter about y (forward along +x) and moved: the steep beam, origin with it.
  const fp::Matrix car = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 10, 0, 5, 1};
  // The model's z axis now points along world x. The point (0, 0.7, 2.2) becomes (2.2, 0.7, 0),
  // and the move by (10, 0, 5) takes it to (12.2, 0.7, 5).
  const auto steep = prepared.frame(0, car, 2).value();
  ASSERT_TRUE(steep);
  // About 1.278, so the steep direction is about (0.780, -0.626, 0).
  const float m = std::sqrt(0.8f * 0.8f + 0.9962f * 0.9962f);
  expect_point(steep->direction, {0.9962f / m, -0.8f / m, 0.0f});
  expect_point(steep->origin, {12.2f, 0.7f, 5.0f});
  const auto& d = steep->direction;
  const auto& u = steep->up;
  EXPECT_NEAR(d[0] * u[0] + d[1] * u[1] + d[2] * u[2], 0.0f, 1e-6f);

  fp::Matrix broken = fp::identity;
  broken[5] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(error_of(prepared.frame(0, broken, 1)), "invalid headlight presentation domain");
  // Mode 0 would normally return an empty frame, but the slot is looked at first.
  EXPECT_EQ(error_of(prepared.frame(1, fp::identity, 0)), "headlight slot absent");
  fp::Matrix flat = fp::identity;
  // With the y and z diagonals cleared, both axes are zero vectors. The matrix is finite and
  // passes the first check, and the direction then has no length to normalise by.
  flat[5] = flat[10] = 0;
  EXPECT_EQ(error_of(prepared.frame(0, flat, 1)), "invalid headlight direction");
  // Finite anchor and pose whose product is not.
  Preparation far = Preparation::make({{std::string(default_pair), {0, 0.6f, 2.2f}}}, {0}).value();
  // The point plus this anchor still fits at about 3e38; adding the car's own 3e38 takes it past
  // the float range.
  ASSERT_TRUE(far.retain_anchor(0, fp::translation(0, 0, 3e38f)));
  EXPECT_EQ(error_of(far.finish().value().frame(0, fp::translation(0, 0, 3e38f), 2)), "invalid world headlight origin");
}

// The sample car: its beams start between its two lamps' glass, raised and moved ahead by its
// PARTS offsets.
TEST(HeadlightPreparation, TheSampleCarsBeamsStartBetweenItsGlass) {
  const quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path() / "game"));
  const std::vector<std::string> models = {"lac"};
  const auto loaded = Preparation::load(dir.path() / "game", models, {0});
  ASSERT_TRUE(loaded) << loaded.error();
  // The file gives its own z offset, so the 0.2 fallback plays no part: 2 + 0.1 = 2.1, and 0.72 +
  // 0.03 = 0.75 in y.
  ASSERT_EQ(loaded->descriptors().size(), 1u);
  EXPECT_EQ(loaded->descriptors()[0].source, glass_pair);
  // The glass at (+-0.6, 0.72, 2), its boxes centred there; offsets y 0.03 and z 0.1.
  expect_point(loaded->descriptors()[0].point, {0.0f, 0.75f, 2.1f});
}

}  // namespace
}  // namespace quor_app::headlight_frame
