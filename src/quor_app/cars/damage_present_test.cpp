/*
 * Checks how car damage is shown: where broken parts are posed, which parts a view hides, how
 * glass and lamps answer to deformation, and how shards and the damage camera are placed. The
 * tests build small models in memory and pass stub functions for the pose blend and the
 * deformation field, so the expected numbers can be worked out by hand. The quads that layout()
 * makes feed window_glass, and the order of its lamp clusters is the index order of lamps_broken.
 * The glass tests depend on call order, because each reading leaves its key, glass states and lamp
 * flags in the car for the next.
 */
#include "quor_app/cars/damage_present.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "quor_app/camera/install.hpp"
#include "quor_app/cars/matrix4.hpp"

namespace quor_app::damage_parts {
namespace {

using camera::OwnCar;

// Reads the same in row or column order. The layout in use shows in translate, which puts the
// offset in elements 12 to 14.
constexpr Matrix4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Matrix4 translate(Vec3 t) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1}; }

// Rodrigues' rotation about a unit axis, column-major.
Matrix4 rodrigues(Vec3 a, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const float t = 1 - c;
  // Each line of the list is one column. For a quarter turn about x, c = 0, s = 1 and t = 1, so
  // the second column becomes {0, 0, 1}: +y is carried to +z.
  return {t * a.x * a.x + c,       t * a.x * a.y + s * a.z, t * a.x * a.z - s * a.y, 0,
          t * a.x * a.y - s * a.z, t * a.y * a.y + c,       t * a.y * a.z + s * a.x, 0,
          t * a.x * a.z + s * a.y, t * a.y * a.z - s * a.x, t * a.z * a.z + c,       0,
          0,                       0,                       0,                       1};
}

// The right factor acts first: mul(translate(...), rodrigues(...)) turns about the origin and then
// moves.
Matrix4 mul(const Matrix4& a, const Matrix4& b) { return matrix4::multiply(a, b); }

// The tolerance is absolute for each element, to absorb float rounding from chained sines and
// products, and the index in the message tells a wrong turn from a wrong offset (12 to 14).
void expect_near(const Matrix4& a, const Matrix4& b, const char* what) {
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 1e-5f) << what << " element " << i;
}

// A double of the pose blend: element by element, so a test sees which poses it was given.
const Blend lerp = [](const Matrix4& a, const Matrix4& b, float f) {
  // Between two different rotations the result is not itself a rotation, so this suits only tests
  // that compare numbers, not anything drawn.
  Matrix4 m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = a[i] + f * (b[i] - a[i]);
  return m;
};

// Describes a part without a deforming mesh: the vertex list is empty and its matrix is the
// identity. A test that needs dented vertices sets both fields afterwards, as the bonnet does.
LayoutSource source(std::string name, Box box, Matrix4 rest = identity) {
  return LayoutSource{std::move(name), box, rest, std::nullopt, identity};
}

// ---- Layout ------------------------------------------------------------------------------------

TEST(DamagePresentLayout, BoxesWindowsAndLamps) {
  const std::vector<Vec3> dented{{0.0f, -1.0f, 0.0f}, {3.0f, 0.5f, 0.5f}};
  std::vector<LayoutSource> parts{
      // Two entities of one name grow one box; the second is turned half round about y and moved.
      source("door_fl", Box{{0, 0, 0}, {1, 1, 1}}),
      source("door_fl", Box{{0, 0, 0}, {1, 1, 1}}, mul(translate({5, 0, 0}), rodrigues({0, 1, 0}, std::numbers::pi_v<float>))),
      // Equal x and z extents: the wide form.
      source("window_f", Box{{-1, 0, 2}, {1, 1, 4}}),
      // Deeper than wide: the narrow form.
      source("window_fl", Box{{0.9f, 0.5f, 0.0f}, {1.0f, 1.0f, 1.0f}}),
      source("exhaust", Box{{0, 0, 0}, {1, 1, 1}}),
      source("light_glass_fr", Box{{0, 0, 0}, {2, 2, 2}}),
      source("light_pod_fl", Box{{0, 0, 0}, {2, 2, 2}}),
      source("light_glass_fl", Box{{2, 0, 0}, {4, 2, 2}}),
      source("light_3_combi_glass_br", Box{{0, 0, 0}, {1, 1, 1}}),
  };
  LayoutSource bonnet = source("bonnet", Box{{0, 0, 0}, {1, 1, 1}});
  // The matrix moves the dented points one along z, to {0, -1, 1} and {3, 0.5, 1.5}. Joined with
  // the unit box they give {0, -1, 0} to {3, 1, 1.5}; leaving the matrix out would end the bounds
  // at z = 1.
  bonnet.deforming = dented;
  bonnet.deforming_matrix = translate({0, 0, 1});
  parts.push_back(bonnet);

  const Layout l = layout(parts);
  // The half turn takes the second unit box to x -1..0 and z -1..0, and the move by 5 then gives x
  // 4..5. The union with the first box runs from {0, 0, -1} to {5, 1, 1}.
  EXPECT_EQ(l.hinge_bounds.at("door_fl"), (Box{{0, 0, -1}, {5, 1, 1}}));
  // The vertices of the deforming mesh reach past its box.
  EXPECT_EQ(l.hinge_bounds.at("bonnet"), (Box{{0, -1, 0}, {3, 1, 1.5f}}));
  // Having a box is not enough for an entry: exhaust and light_pod_fl were both given one, and
  // only names with a hinge are kept.
  EXPECT_FALSE(l.hinge_bounds.contains("exhaust"));
  EXPECT_FALSE(l.hinge_bounds.contains("light_pod_fl"));
  EXPECT_TRUE(l.hinge_bounds.contains("window_fl"));

  // Slot 3 is window_f. The quad is a slanted pane through the box: its lower edge lies at the
  // smallest y and z, its upper edge at the largest y and z, and the fifth point is the centre.
  ASSERT_TRUE(l.windows[3].has_value());
  EXPECT_EQ(*l.windows[3], (WindowQuad{Vec3{-1, 0, 2}, Vec3{1, 0, 2}, Vec3{1, 1, 4}, Vec3{-1, 1, 4}, Vec3{0, 0.5f, 3}}));
  // Slot 4 is window_fl, 0.1 wide and 1 deep. Here the edges run along z, and the slant goes from
  // the smallest x at the bottom to the largest x at the top.
  ASSERT_TRUE(l.windows[4].has_value());
  EXPECT_EQ(*l.windows[4], (WindowQuad{Vec3{0.9f, 0.5f, 0}, Vec3{0.9f, 0.5f, 1}, Vec3{1, 1, 1}, Vec3{1, 1, 0},
                                       Vec3{0.95f, 0.75f, 0.5f}}));
  // Slot 0 belongs to window_b, as the visibility test shows, and no such part was given, so it
  // stays empty.
  EXPECT_FALSE(l.windows[0].has_value());

  // Front left before front right; the rear cluster lists all eight of its names.
  ASSERT_EQ(l.lamps.size(), 3u);
  // The pod's box has its centre at x = 1 and the glass's at x = 3, which together give 2. The
  // next cluster was given only its glass, yet it still lists both names and takes its centre from
  // that one box.
  EXPECT_EQ(l.lamps[0], (LampCluster{{"light_pod_fl", "light_glass_fl"}, Vec3{2, 1, 1}}));
  EXPECT_EQ(l.lamps[1], (LampCluster{{"light_pod_fr", "light_glass_fr"}, Vec3{1, 1, 1}}));
  EXPECT_EQ(l.lamps[2].names.size(), 8u);
  EXPECT_EQ(l.lamps[2].names.front(), "light_3_pod_br");
  // Only light_3_combi_glass_br was given for this cluster, so the centre is the middle of its
  // unit box.
  EXPECT_EQ(l.lamps[2].centre, (Vec3{0.5f, 0.5f, 0.5f}));
}

// ---- Poses and visibility ----------------------------------------------------------------------

// One model whose door, bonnet and windows have boxes, with `cars` cars.
DamageParts stage(std::size_t cars, bool mirrors_on_doors = false) {
  // All cars share model 0, so a test that changes dp.models[0] changes every car. The windows and
  // lamps of the layout stay empty; tests that need them replace the layout.
  DamageParts dp;
  ModelDamage model;
  model.config.wing_mirror_moves_with_door = mirrors_on_doors;
  // True lets a window smash. With false it goes no further than cracked, which the test of a
  // window that only cracks relies on.
  model.config.windows = {true, true, true, true, true, true};
  model.layout = Layout{{{"door_fl", Box{{0.7f, 0.1f, 0.0f}, {0.8f, 1.0f, 1.0f}}},
                         {"bonnet", Box{{-0.6f, 0.5f, 1.0f}, {0.6f, 0.7f, 2.0f}}}},
                        {},
                        {}};
  dp.models.push_back(model);
  dp.car_models.assign(cars, 0);
  dp.cars.resize(cars);
  return dp;
}

// Both angles are set alike so that the blend fraction has no effect; a test of the blend
// overwrites previous_angle.
Part loose(float angle) {
  Part p;
  p.state = State::loose;
  p.angle = angle;
  p.previous_angle = angle;
  return p;
}

TEST(DamagePresentVisit, HingedDoorsFollowersAndFlyingParts) {
  const Matrix4 car_pose = mul(translate({10, 0, -3}), rodrigues({0, 1, 0}, 0.3f));
  const Matrix4 rest = translate({0.75f, 0.5f, 0.5f});
  // door_fl's hinge: pivot (x1, cy, z1), axis -y.
  const Vec3 pivot{0.8f, 0.55f, 1.0f};
  // Read from the right: the part's rest pose, the pivot moved to the origin, the turn about -y,
  // the pivot moved back, and last the car's pose. Without the two pivot moves the door would
  // swing about the car's origin instead of its edge.
  const auto expected = [&](float angle) {
    return mul(car_pose, mul(translate(pivot), mul(rodrigues({0, -1, 0}, angle), mul(translate(pivot * -1.0f), rest))));
  };

  DamageParts dp = stage(1);
  dp.cars[0].parts["door_fl"] = loose(0.3f);
  // dp is captured by reference, so each call sees the changes the test has made since the last
  // one. The blend fraction is 1, which asks for the current pose.
  const auto at = [&](std::string_view name) {
    return visit(dp, PartVisit{0, name, rest, false}, nullptr, car_pose, 1.0f, OwnCar::exterior, {}, lerp);
  };
  auto door = at("door_fl");
  ASSERT_TRUE(door.pose.has_value());
  expect_near(*door.pose, expected(0.3f), "loose door");
  EXPECT_FALSE(door.detached);
  // The window goes with its door, about the door's hinge; the mirror only with the flag.
  auto window = at("window_fl");
  ASSERT_TRUE(window.pose.has_value());
  expect_near(*window.pose, expected(0.3f), "window with its door");
  EXPECT_FALSE(at("wing_mirror_l").pose.has_value());
  dp.models[0].config.wing_mirror_moves_with_door = true;
  ASSERT_TRUE(at("wing_mirror_l").pose.has_value());
  expect_near(*at("wing_mirror_l").pose, expected(0.3f), "mirror with its door");

  // A detached door moves nothing with it; without a body it is not posed or listed either.
  dp.cars[0].parts["door_fl"].state = State::detached;
  EXPECT_FALSE(at("window_fl").pose.has_value());
  door = at("door_fl");
  EXPECT_FALSE(door.pose.has_value());
  EXPECT_FALSE(door.detached);
  Debris body;
  // The offset of base equals centre, so the two cancel and the body ends up at position, {4, 2,
  // 3}.
  body.base = translate({1, 2, 3});
  body.centre = {1, 2, 3};
  body.position = {4, 2, 3};
  dp.cars[0].parts["door_fl"].debris = body;
  door = at("door_fl");
  ASSERT_TRUE(door.pose.has_value());
  // car_pose is absent from the expected value: a flying part lives in world space and no longer
  // follows its car, while its rest pose still applies inside the body.
  expect_near(*door.pose, mul(translate({4, 2, 3}), rest), "flying door");
  EXPECT_TRUE(door.detached);

  // A name without a hinge is not posed even when loose.
  dp.cars[0].parts["bumper_fm"] = loose(0.2f);
  EXPECT_FALSE(at("bumper_fm").pose.has_value());
}

TEST(DamagePresentVisit, TheFractionBlendsTheAngle) {
  DamageParts dp = stage(1);
  Part p = loose(0.4f);
  // With 0.2 before and 0.4 now, a fraction of 0.5 gives 0.2 + 0.5 * 0.2 = 0.3.
  p.previous_angle = 0.2f;
  dp.cars[0].parts["door_fl"] = p;
  const auto shown = [&](float fraction) { return drawn(dp.cars[0].parts, nullptr, "door_fl", fraction, lerp)->angle; };
  EXPECT_FLOAT_EQ(shown(0.0f), 0.2f);
  EXPECT_FLOAT_EQ(shown(0.5f), 0.3f);
  EXPECT_FLOAT_EQ(shown(1.0f), 0.4f);
}

TEST(DamagePresentVisit, AReplayRecordOverridesTheLiveState) {
  DamageParts dp = stage(1);
  dp.cars[0].parts["door_fl"] = loose(0.3f);
  dp.cars[0].parts["bonnet"] = loose(0.1f);
  // The record has the door flying and the bonnet loose at another angle; it knows no door_fr.
  const ReplayRecord record{ReplayPart{10, true, {1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9}},
                            ReplayPart{0, false, {0.25f}}};
  // Part number 10 is door_fl and 0 is the bonnet. A detached entry holds nine numbers for the
  // turn and then three for the offset, here {7, 8, 9}; a loose entry has its angle in the first
  // number.
  const auto door = drawn(dp.cars[0].parts, &record, "door_fl", 1.0f, lerp);
  ASSERT_TRUE(door.has_value());
  EXPECT_EQ(door->state, State::detached);
  EXPECT_EQ(door->world, translate({7, 8, 9}));
  const auto bonnet = drawn(dp.cars[0].parts, &record, "bonnet", 1.0f, lerp);
  ASSERT_TRUE(bonnet.has_value());
  EXPECT_EQ(bonnet->state, State::loose);
  EXPECT_EQ(bonnet->angle, 0.25f);
  // The boot is loose in the live state but missing from the record. Nothing is drawn for it, so
  // the record replaces the live state as a whole rather than being merged over it.
  dp.cars[0].parts["boot"] = loose(0.2f);
  EXPECT_FALSE(drawn(dp.cars[0].parts, &record, "boot", 1.0f, lerp).has_value());
  EXPECT_FALSE(drawn(dp.cars[0].parts, &record, "window_fl", 1.0f, lerp).has_value());
  // The flying door is posed from the record and listed.
  const auto v = visit(dp, PartVisit{0, "door_fl", identity, false}, &record, identity, 1.0f, OwnCar::exterior, {}, lerp);
  EXPECT_TRUE(v.detached);
  // The rest pose and the car's pose are both the identity, so the record's matrix must come
  // through unchanged.
  EXPECT_EQ(v.pose, translate({7, 8, 9}));
}

TEST(DamagePresentVisit, VisibilityByViewAndGlass) {
  DamageParts dp = stage(2);
  // Slot 0 of glass is window_b. Car 0 is the player's own, the only one the view setting acts on;
  // car 1 is an opponent.
  dp.cars[1].glass[0] = Glass::smashed;
  // Case refers to these lists instead of copying them, so both have to outlive the table. The
  // empty one stands for a cockpit without a list.
  const std::vector<std::string> none;
  const std::vector<std::string> mirrors{"wing_mirror_l"};
  struct Case {
    const char* what;
    std::size_t car;
    std::string_view name;
    bool interior;
    OwnCar own;
    const std::vector<std::string>& visible;
    bool hidden;
  };
  // In the cockpit an empty list leaves the choice to the interior flag, while a filled list goes
  // by name: wing_mirror_l is no interior part, yet it shows once it is listed.
  const Case cases[] = {
      {"exterior view hides the interior", 0, "dash", true, OwnCar::exterior, none, true},
      {"exterior view shows the body", 0, "bonnet", false, OwnCar::exterior, none, false},
      {"bumper view hides an interior part", 0, "dash", true, OwnCar::bumper, none, true},
      {"bumper view hides the body", 0, "bonnet", false, OwnCar::bumper, none, true},
      {"cockpit without a list shows the interior", 0, "dash", true, OwnCar::interior, none, false},
      {"cockpit without a list hides the body", 0, "wing_mirror_l", false, OwnCar::interior, none, true},
      {"cockpit list keeps its names", 0, "wing_mirror_l", false, OwnCar::interior, mirrors, false},
      {"cockpit list hides the rest", 0, "bonnet", false, OwnCar::interior, mirrors, true},
      {"an opponent is never hidden by the view", 1, "bonnet", false, OwnCar::bumper, none, false},
      {"an opponent's smashed rear window is hidden", 1, "window_b", false, OwnCar::exterior, none, true},
      {"its other windows are not", 1, "window_f", false, OwnCar::exterior, none, false},
  };
  for (const Case& c : cases) {
    const auto v = visit(dp, PartVisit{c.car, c.name, identity, c.interior}, nullptr, identity, 1.0f, c.own, c.visible, lerp);
    EXPECT_EQ(v.hidden, c.hidden) << c.what;
  }
}

// ---- Glass and lamps ---------------------------------------------------------------------------

Matrix4 turn_x(float degrees) { return rodrigues({1, 0, 0}, degrees * std::numbers::pi_v<float> / 180.0f); }

// Treats every point as {x, y, z, 1}, so the offset in elements 12 to 14 applies, and moves the
// centre point together with the four corners.
WindowQuad moved(const WindowQuad& q, const Matrix4& m) {
  WindowQuad out{};
  for (std::size_t i = 0; i < q.size(); ++i) {
    const Vec3 p = q[i];
    out[i] = {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
              m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
  }
  return out;
}

TEST(DamagePresentGlass, TrianglesByTheirAbsoluteCosine) {
  // The limits fall as damage grows, since a larger turn has a smaller cosine. A turn of 1.5
  // degrees has a cosine of about 0.99966, below crack but above smash, and so counts as cracked.
  const float crack = 0.9998477f;  // cos 1 degree
  const float smash = 0.9993908f;  // cos 2 degrees
  const WindowQuad q = *layout(std::vector{source("window_f", Box{{-0.5f, 0, 0}, {0.5f, 0.4f, 0.2f}})}).windows[3];
  EXPECT_EQ(window_glass(q, moved(q, turn_x(0.5f)), crack, smash, false), Glass::intact);
  EXPECT_EQ(window_glass(q, moved(q, turn_x(1.5f)), crack, smash, false), Glass::cracked);
  EXPECT_EQ(window_glass(q, moved(q, turn_x(5.0f)), crack, smash, false), Glass::smashed);
  // The cosine here is 0, below both limits, but the last argument marks a window that only cracks
  // and caps the result.
  EXPECT_EQ(window_glass(q, moved(q, turn_x(90.0f)), crack, smash, true), Glass::cracked);
  // Turned over about an axis in its plane: every normal reversed, a cosine of -1, which counts as 1.
  EXPECT_EQ(window_glass(q, moved(q, turn_x(180.0f)), crack, smash, false), Glass::intact);
  // One triangle turned: the window takes the worst.
  WindowQuad one = q;
  // Corner 1 goes from {0.5, 0, 0} to {0.5, 0, 0.3}. Only the triangles that use it tilt, so an
  // average over the window could hide what the worst one shows.
  one[1] = one[1] + Vec3{0, 0, 0.3f};
  EXPECT_EQ(window_glass(q, one, crack, smash, false), Glass::smashed);
  // Collapsed triangles are skipped.
  WindowQuad flat{};
  // All five points coincide, so the edges span no area and there is no normal whose cosine could
  // be compared.
  EXPECT_EQ(window_glass(q, flat, crack, smash, false), Glass::intact);
}

// A car model with a front window and a front left lamp; the stub field turns the points by the
// current angle about x and moves the lamp centre by the current shift.
struct GlassStage {
  // The field lambda captures this. Keep a GlassStage where it was made: the lambda in a copy
  // would go on reading degrees and shift from the original.
  DamageParts dp = stage(2);
  float degrees = 0.0f;
  float shift = 0.0f;
  Displaced field = [this](std::span<const Vec3> points) -> std::optional<std::vector<Vec3>> {
    std::vector<Vec3> out;
    // The number of points tells the two uses apart: a single point is a lamp centre, and more are
    // the points of a window.
    if (points.size() == 1) {
      out.push_back(points[0] + Vec3{shift, 0, 0});
      return out;
    }
    WindowQuad q{};
    // The quad has room for five points, so the span must not hold more.
    std::copy(points.begin(), points.end(), q.begin());
    const WindowQuad m = moved(q, turn_x(degrees));
    return std::vector<Vec3>(m.begin(), m.end());
  };
  GlassStage() {
    // Replaces the layout that stage() made. window_f lands in slot 3 and the front left lamp
    // becomes cluster 0, so the nameless cluster added below is cluster 1.
    dp.models[0].layout = layout(std::vector{source("window_f", Box{{-0.5f, 0, 0}, {0.5f, 0.4f, 0.2f}}),
                                             source("light_glass_fl", Box{{0, 0, 0}, {1, 1, 1}})});
    dp.models[0].layout->lamps.push_back(LampCluster{{}, {0, 0, 0}});  // a cluster of no names
  }
  // Results are added to out, not written over it, so one GlassOutcome can gather several
  // readings, as later does. The key stands for the state of the deformation: a new value asks for
  // a new measurement.
  std::string read(std::size_t car, std::vector<std::uint32_t> key, GlassOutcome& out, bool replayed = false) {
    std::ostringstream trace;
    glass_and_lamps(dp.cars[car], car, dp.models[0], std::move(key), field, replayed, 40, out, trace);
    return trace.str();
  }
};

TEST(DamagePresentGlass, LiveDamageRisesTracesAndReportsAfterTheFirstReading) {
  GlassStage s;
  GlassOutcome out;
  s.degrees = 5.0f;
  s.shift = 0.25f;
  // The first reading prints and shatters but sends no glass-break message.
  EXPECT_EQ(s.read(1, {1}, out),
            "drive_damage_glass car=1 tick=40 window=window_f state=Smashed\n"
            "drive_damage_light car=1 tick=40 cluster=light_pod_fl displacement=0.25\n"
            "drive_damage_light car=1 tick=40 cluster= displacement=0.25\n");
  // The pair holds the car index and the window name, which together say where shards are due.
  EXPECT_EQ(out.smashed, (std::vector<std::pair<std::size_t, std::string>>{{1, "window_f"}}));
  EXPECT_TRUE(out.breaks.empty());
  EXPECT_EQ(s.dp.cars[1].glass[3], Glass::smashed);
  EXPECT_EQ(s.dp.cars[1].lamps_broken, (std::vector<bool>{true, true}));
  // The same key again: nothing; live glass never goes down.
  GlassOutcome again;
  EXPECT_EQ(s.read(1, {1}, again), "");
  s.degrees = 0.0f;
  // The glass now measures flat under a new key, yet the live state keeps its worst value, so
  // nothing is printed and no restore is asked for.
  EXPECT_EQ(s.read(1, {2}, again), "");
  EXPECT_EQ(s.dp.cars[1].glass[3], Glass::smashed);
  EXPECT_FALSE(again.restore);

  // On a car read before, a crack is reported.
  GlassOutcome later;
  s.degrees = 0.0f;
  s.shift = 0.0f;
  // This reading finds nothing broken. It is needed so that the next one is no longer the first
  // for car 0 and may send a break message.
  EXPECT_EQ(s.read(0, {1}, later), "");
  s.degrees = 1.5f;
  EXPECT_EQ(s.read(0, {2}, later), "drive_damage_glass car=0 tick=40 window=window_f state=Cracked\n");
  // The message holds car 0, window slot 3 and whether the glass smashed; false means that it only
  // cracked.
  EXPECT_EQ(later.breaks, (std::vector<GlassBreakMessage>{{0, 3, false}}));
  EXPECT_TRUE(later.smashed.empty());
  s.degrees = 5.0f;
  EXPECT_EQ(s.read(0, {3}, later), "drive_damage_glass car=0 tick=40 window=window_f state=Smashed\n");
  EXPECT_EQ(later.breaks, (std::vector<GlassBreakMessage>{{0, 3, false}, {0, 3, true}}));

  // A window that only cracks.
  GlassStage cracks;
  // Slot 3 is window_f. At 60 degrees it is far past the smash limit, so only this flag can keep
  // it at cracked.
  cracks.dp.models[0].config.windows[3] = false;
  cracks.degrees = 60.0f;
  GlassOutcome o;
  EXPECT_EQ(cracks.read(0, {9}, o), "drive_damage_glass car=0 tick=40 window=window_f state=Cracked\n");
}

TEST(DamagePresentGlass, ReplayedDamageFollowsTheRecordAndAsksForARestore) {
  GlassStage s;
  GlassOutcome first;
  s.degrees = 5.0f;
  s.shift = 0.25f;
  // A replayed reading prints no trace, although the glass state does change.
  EXPECT_EQ(s.read(0, {1}, first, true), "");
  EXPECT_TRUE(first.smashed.empty());  // the first reading after entering shows what is there
  EXPECT_EQ(s.dp.cars[0].glass[3], Glass::smashed);
  GlassOutcome down;
  s.degrees = 1.5f;
  s.shift = 0.0f;
  EXPECT_EQ(s.read(0, {2}, down, true), "");
  // The glass went from smashed back to cracked, which live damage never does. What was shown for
  // the broken window has to be undone, hence the restore.
  EXPECT_TRUE(down.restore);
  EXPECT_EQ(s.dp.cars[0].glass[3], Glass::cracked);
  EXPECT_EQ(s.dp.cars[0].lamps_broken, (std::vector<bool>{false, false}));
  GlassOutcome up;
  s.degrees = 5.0f;
  s.read(0, {3}, up, true);
  // Going up again during a replay asks for shards but sends no break message.
  EXPECT_EQ(up.smashed, (std::vector<std::pair<std::size_t, std::string>>{{0, "window_f"}}));
  EXPECT_TRUE(up.breaks.empty());

  // Leaving the replay puts everything back and asks for a restore.
  leave_replay(s.dp);
  EXPECT_TRUE(s.dp.rewound);
  EXPECT_EQ(s.dp.cars[0].glass[3], Glass::intact);
  // Without a key the car is as it was before any reading, so the next key counts as new. The lamp
  // flags are emptied too, not just set to false.
  EXPECT_FALSE(s.dp.cars[0].deformation_key.has_value());
  EXPECT_TRUE(s.dp.cars[0].lamps_broken.empty());
}

TEST(DamagePresentGlass, DamageTextures) {
  GlassStage s;
  const ModelDamage& m = s.dp.models[0];
  CarDamage& car = s.dp.cars[0];
  car.lamps_broken = {true, false};
  car.glass[3] = Glass::cracked;
  car.glass[4] = Glass::smashed;
  // The optional says whether there is a damage texture and the bool says which one: true for
  // broken lamp glass, false for a cracked window. An answer holding false is therefore still a
  // texture, and the tests compare whole optionals for that reason.
  EXPECT_EQ(damage_texture_kind(m, car, "light_glass_fl"), std::optional<bool>(true));
  EXPECT_EQ(damage_texture_kind(m, car, "light_pod_fl"), std::nullopt);  // not glass
  EXPECT_EQ(damage_texture_kind(m, car, "window_f"), std::optional<bool>(false));
  EXPECT_EQ(damage_texture_kind(m, car, "window_fl"), std::nullopt);  // smashed: hidden instead
  car.lamps_broken = {false};
  EXPECT_EQ(damage_texture_kind(m, car, "light_glass_fl"), std::nullopt);
}

TEST(DamagePresentGlass, RestoreClearsThePresentation) {
  DamageParts dp = stage(1);
  dp.cars[0].glass[2] = Glass::cracked;
  dp.cars[0].deformation_key = std::vector<std::uint32_t>{4};
  dp.cars[0].shattered = {"window_b"};
  // The state is saved while the glass is cracked, yet it comes back intact: restoring clears the
  // presentation, and a later reading has to work it out again.
  const Saved saved = dp.save();
  dp.restore(saved);
  EXPECT_EQ(dp.cars[0].glass[2], Glass::intact);
  EXPECT_FALSE(dp.cars[0].deformation_key.has_value());
  EXPECT_TRUE(dp.cars[0].shattered.empty());
  EXPECT_TRUE(dp.rewound);
}

// ---- Shards ------------------------------------------------------------------------------------

TEST(DamagePresentShards, VelocitiesRepeatEveryEleven) {
  DamageParts dp = stage(3);
  ModelDamage& m = dp.models[0];
  const Vec3 n{0.5f, 0.25f, -1.0f};
  // Twelve equal points are the fewest that show the repeat: index 11 must match index 0, and with
  // the same point and normal only the index can make a difference.
  m.shards["window_b"] = std::vector<ShardPoint>(12, ShardPoint{{1, 2, 3}, n});
  CarDamage& car = dp.cars[2];
  car.previous_velocity = Vec3{10, 0, 0};
  const Matrix4 pose = translate({0, 0, 100});
  const auto shards = shards_for(car, 2, m, "window_b", pose);
  ASSERT_EQ(shards.size(), 12u);
  EXPECT_EQ(shards[0].name, "glass shard car2 window_b");
  // The point {1, 2, 3} is carried by the pose, which adds 100 along z.
  EXPECT_EQ(shards[0].translation, (Vec3{1, 2, 103}));
  // The velocity is 0.7 times the normal plus a spread that depends on the index, plus the car's
  // own velocity. For x that is 0.35 - 0.5 + 10 = 9.85.
  const Vec3 v0 = shards[0].shard.velocity;
  EXPECT_FLOAT_EQ(v0.x, n.x * 0.7f - 0.5f + 10.0f);
  EXPECT_FLOAT_EQ(v0.y, n.y * 0.7f + 1.0f);
  EXPECT_FLOAT_EQ(v0.z, n.z * 0.7f + 0.5f);
  EXPECT_EQ(shards[11].shard.velocity, v0);
  EXPECT_NE(shards[1].shard.velocity, v0);
  EXPECT_EQ(car.shattered, std::vector<std::string>{"window_b"});
  // No points: no shards, but the window still counts as shattered.
  EXPECT_TRUE(shards_for(car, 2, m, "window_f", pose).empty());
  EXPECT_EQ(car.shattered.size(), 2u);
}

TEST(DamagePresentShards, FrameStepsAreCappedAndShardsExpireAfterTheirLifetime) {
  const auto after = [](float delta) {
    Shard s{{1, 0, 0}, 0.0f};
    Vec3 p;
    Quat q;
    EXPECT_TRUE(move_shard(s, p, q, delta));
    return std::pair{s, p};
  };
  // Both steps give the same age and position, so a frame of 0.5 counts as 0.1. A long stall
  // cannot throw the shards far in one step.
  const auto [capped, at_capped] = after(0.5f);
  const auto [tenth, at_tenth] = after(0.1f);
  EXPECT_EQ(capped.age, tenth.age);
  EXPECT_EQ(at_capped, at_tenth);
  // A step that is not a number also counts as 0.1, which keeps it out of the age and position.
  EXPECT_EQ(after(std::nanf("")).second, at_tenth);
  // Gravity over the capped step: -9.81 * 0.1.
  EXPECT_FLOAT_EQ(tenth.velocity.y, -0.981f);

  // 1.4375 and 0.0625 are exact in binary, so their sum is exactly 1.5 and the test meets the
  // limit itself, not a rounded neighbour.
  Shard old{{0, 0, 0}, 1.4375f};
  Vec3 p;
  Quat q;
  EXPECT_TRUE(move_shard(old, p, q, 0.0625f));  // exactly 1.5: still moves
  EXPECT_EQ(old.age, 1.5f);
  // The shard starts at rest, so a fall within one step shows that gravity acts on the same step's
  // movement.
  EXPECT_LT(p.y, 0.0f);
  EXPECT_FALSE(move_shard(old, p, q, 0.001f));
}

TEST(DamagePresentCamera, OnlyForACarOfTheList) {
  const std::vector<Matrix4> poses{identity, translate({0, 0, 10})};
  // There are two poses, so car index 2 is just past the end and gets no camera.
  EXPECT_FALSE(damage_camera({2, 0, 1, 5}, poses).has_value());
  const auto placed = damage_camera({1, 0, 0.6f, 5}, poses);
  ASSERT_TRUE(placed.has_value());
  // Car 1 stands at z = 10; the distance of 5 puts the camera at z = 15, and the height of 0.6
  // becomes y.
  EXPECT_EQ(placed->translation, (Vec3{0, 0.6f, 15}));
  // Looking down -z from behind the car at its centre line.
  const Vec3 forward = placed->rotation * Vec3{0, 0, -1};
  EXPECT_NEAR(forward.z, -1.0f, 1e-5f);
}

}  // namespace
}  // namespace quor_app::damage_parts
