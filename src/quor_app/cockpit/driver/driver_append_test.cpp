/*
 * Runs `append` on a made-up installation in a temporary directory and checks both the driver it
 * returns and what it adds to the car. The fixtures build the smallest figure, clip files and
 * interior scene that pass, and each takes a parameter that spoils one thing. `Install` writes
 * them to the paths `append` reads for the stem "lac", and `run` calls it with standard output
 * captured, so that the trace line can be compared too. Failing cases also look at the car, which
 * must have gained no parts.
 */
#include "quor_app/cockpit/driver/driver_append.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/interior_package.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::driver {
namespace {

namespace pssg = quor_fixtures::pssg;
namespace fx = quor_fixtures::interior;
using Bytes = std::vector<std::uint8_t>;

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// The figure: "Bip01" with both arms and legs of three bones and the four hints, all but
// `missing`; the skin "body_x4" on "Bip01" with instances of levels 0, 1, 1 and 2.
Bytes model(const std::string& missing = "") {
  // Three vertices with four weights each: all the weight is on the first influence, whose index
  // is 0 and so means the skin's only joint, "Bip01".
  std::vector<float> weights{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<pssg::Element> sources;
  sources.push_back(pssg::data_block({"p", 3, {{"Vertex", "float3", 0, 12}}, pssg::float_data({0, 0, 0, 1, 0, 0, 0, 1, 0})}));
  sources.push_back(pssg::data_block({"j", 3, {{"SkinIndices", "uchar4", 0, 4}}, Bytes(12, 0)}));
  sources.push_back(pssg::data_block({"w", 3, {{"SkinWeights", "float4", 0, 16}}, pssg::float_data(weights)}));
  sources.push_back(pssg::render_data_source({"body", {{"p", 0}, {"j", 0}, {"w", 0}}, {0, 1, 2}, std::nullopt}));
  std::vector<pssg::Element> shaders{
      pssg::shader_group("driver", {{"TDiffuseAlphaMap", "texture"}, {"TTintColourMask", "texture"}}),
      pssg::shader_instance("suit", "#driver", {{0, "texture", {}, "#suit_d"}, {1, "texture", {}, "#suit_m"}}),
      pssg::shader_instance("face", "#driver", {{0, "texture", {}, "#face_d"}}),
  };
  // Builds a chain from its end upwards, each bone taking the one built before it as its child.
  // When `missing` is reached, its child is handed on to the bone above: without "Bip01 L Forearm"
  // the hand hangs directly under the upper arm, so just that one name is absent.
  const auto chain = [&](const std::string& side, std::array<std::string, 3> bones) {
    std::optional<pssg::Element> below;
    for (std::size_t k = 3; k-- > 0;) {
      const std::string name = "Bip01 " + side + " " + bones[k];
      std::vector<pssg::Element> children;
      if (below) children.push_back(std::move(*below));
      if (name == missing) {
        below = children.empty() ? std::nullopt : std::optional(std::move(children.front()));
        continue;
      }
      below = pssg::scene_node("JOINTNODE", name, pssg::translation(0.3f, 0, 0), std::move(children));
    }
    return std::move(*below);
  };
  std::vector<pssg::Element> limbs;
  for (const std::string side : {"L", "R"}) {
    limbs.push_back(chain(side, {"UpperArm", "Forearm", "Hand"}));
    limbs.push_back(chain(side, {"Thigh", "Calf", "Foot"}));
  }
  for (const std::string hint : {"LA_hint", "RA_hint", "LL_hint", "RL_hint"}) {
    limbs.push_back(pssg::scene_node("JOINTNODE", hint, pssg::translation(0, -0.5f, 0.2f)));
  }
  pssg::Element root = pssg::scene_node("JOINTNODE", "Bip01", pssg::identity, std::move(limbs));
  // Of the four instances only the two of level 1, "body_x2" and "head_x2", should reach the car.
  // They use different shaders, so both bindings can be checked.
  pssg::Element skin = pssg::skin_node("body_x4", "skel", {"Bip01"},
                                       {{"body_x1", "body", "suit"}, {"body_x2", "body", "suit"},
                                        {"head_x2", "body", "face"}, {"body_x3", "body", "suit"}});
  std::vector<pssg::Element> images{pssg::texture({"suit_d"}), pssg::texture({"suit_m"}), pssg::texture({"face_d"})};
  return pssg::write(pssg::database({pssg::library("RENDERDATASOURCE", std::move(sources)),
                                     pssg::library("SHADERINSTANCE", std::move(shaders)),
                                     pssg::library("SKELETON", {pssg::skeleton("skel", {pssg::identity})}),
                                     pssg::library("NODE", {pssg::scene_node("ROOTNODE", "figure", pssg::identity, {root}), skin}),
                                     pssg::library("TEXTURE", std::move(images))}));
}

// Clip k ends at 0.5 + 0.01 k seconds, which gives each clip its own duration: a test can tell
// from the number alone which clip was used. Each has a single channel, the left hand's
// translation.
Bytes clips(std::size_t count, std::string first = "Neutral") {
  std::vector<fx::Clip> out;
  for (std::size_t k = 0; k < count; ++k) {
    out.push_back({k == 0 ? first : "clip" + std::to_string(k), {{"Bip01 L Hand", "translation"}}, {0, 0.5f + 0.01f * static_cast<float>(k)},
                   {{{0.3f, 0, 0, 0}}, {{0.3f, 0.1f, 0, 0}}}});
  }
  return fx::animations("set", out);
}

// The interior: the seat and the four dummies, or only what `seat` and `dummies` say.
Bytes interior(bool seat = true) {
  std::vector<pssg::Element> nodes;
  if (seat) nodes.push_back(pssg::scene_node("NODE", "D_bip_position", pssg::translation(-0.4f, 0.2f, 0)));
  // These are siblings of the seat under an identity root, so their translations are also their
  // matrices in the scene. There is no dummy for the left foot, which leaves that limb without a
  // target.
  nodes.push_back(pssg::scene_node("NODE", "D_Lhand_Dummy", pssg::translation(0.1f, 0.6f, 0.4f)));
  nodes.push_back(pssg::scene_node("NODE", "D_Rhand_Dummy", pssg::translation(-0.6f, 0.6f, 0.4f)));
  nodes.push_back(pssg::scene_node("NODE", "D_Rfoot_Dummy", pssg::translation(-0.5f, 0.1f, 1.0f)));
  return pssg::write(
      pssg::database({pssg::library("NODE", {pssg::scene_node("ROOTNODE", "interior", pssg::identity, std::move(nodes))})}));
}

struct Install {
  quor_fixtures::TempDir dir;
  // The default of 17 steering clips is the exact minimum, as the lean tracks end at clip 16. The
  // steering file's first clip is called "steer0", so a "Neutral" clip can only come from the
  // interior's own file.
  explicit Install(const Bytes& figure = model(), const Bytes& seated = clips(1), std::size_t steering = 17,
                   std::string anims = "driver_anims") {
    dir.write("characters/models/driver_model.pssg", text(figure));
    dir.write("interiors/lac/int_lac_driver_anims.pssg", text(seated));
    dir.write("characters/anims/" + anims + ".pssg", text(clips(steering, "steer0")));
  }
};

struct Appended {
  Result<std::optional<Driver>> driver;
  std::string out;
};

// The anchor is the identity, so car space and the interior's space agree and expected matrices
// can be written as plain translations. With no animated interior, every dummy that is found is a
// still one; with no lever and no tints, those branches are not entered.
Appended run(const Install& install, Car& car, const Bytes& scene = interior(), const reach::Setup* setup = nullptr) {
  const auto tree = quor_formats::pssg::read_tree(scene);
  EXPECT_TRUE(tree);
  testing::internal::CaptureStdout();
  auto driver = append(install.dir.path(), "lac", *tree, pssg::identity, car, nullptr, setup, nullptr, std::nullopt);
  // The captured text is collected here on success and failure alike, which also ends the capture
  // before the next run starts one.
  return {std::move(driver), testing::internal::GetCapturedStdout()};
}

TEST(DriverAppend, SeatsTheDriverWithItsLevelOneMeshes) {
  const Install install;
  Car car;
  const Appended r = run(install, car);
  ASSERT_TRUE(r.driver) << r.driver.error();
  ASSERT_TRUE(*r.driver);
  const Driver& d = **r.driver;
  // The 17 joints are "Bip01", four chains of three bones and four hints.
  EXPECT_EQ(r.out, "cockpit_driver joints=17 skin=1 parts=2 limbs=4\n");
  ASSERT_EQ(car.parts.size(), 2u);
  EXPECT_EQ(car.parts[0].name, "interior/driver/body_x2");
  EXPECT_EQ(car.parts[1].name, "interior/driver/head_x2");
  EXPECT_EQ(car.parts[0].shader, "car0/interior/driver/suit");
  EXPECT_EQ(car.diffuse_bindings.at("car0/interior/driver/face"), "car0/interior/driver/face_d");
  EXPECT_EQ(car.parts[0].transforms, (std::vector<Matrix4>{pssg::translation(-0.4f, 0.2f, 0)}));
  // The seat's own translation, since the identity anchor changes nothing.
  EXPECT_EQ(d.root, pssg::translation(-0.4f, 0.2f, 0));
  EXPECT_FLOAT_EQ(d.left_hand_x, 0.1f);
  EXPECT_FALSE(d.reaches);
  // Targets: still dummies are fixed; the left foot's dummy is missing.
  ASSERT_TRUE(d.limbs[0].target);
  EXPECT_EQ(std::get<Fixed>(*d.limbs[0].target).matrix, pssg::translation(0.1f, 0.6f, 0.4f));
  EXPECT_FALSE(d.limbs[2].target);
  EXPECT_TRUE(d.limbs[3].target);
  EXPECT_EQ(d.joints[d.limbs[1].upper].name, "Bip01 R UpperArm");
  EXPECT_EQ(d.joints[d.limbs[2].end].name, "Bip01 L Foot");
  EXPECT_EQ(d.joints[d.limbs[3].hint].name, "RL_hint");
  // The neutral key and the steering keys: the left hand's translation at time 0.
  const std::size_t hand = d.limbs[0].end;
  ASSERT_TRUE(d.keys[0][hand].translation);
  // Each clip has one channel and its joint exists, so one bound channel is expected.
  EXPECT_EQ(d.tracks[0].size(), 1u);
}

TEST(DriverAppend, NoSeatNoPosesOrNoNeutralClipIsNoDriverAndAddsNothing) {
  struct Case {
    std::string label;
    Bytes scene;
    Bytes seated;
  };
  // Each case stops at a different point: the first before any file is opened, the second after
  // the figure and the poses have been read. "Idle" and "clip1" are the only names in the second
  // pose file.
  const std::vector<Case> cases{
      {"no seat", interior(false), clips(1)},
      {"no neutral clip", interior(), clips(2, "Idle")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Install install(model(), c.seated);
    Car car;
    const Appended r = run(install, car, c.scene);
    ASSERT_TRUE(r.driver) << r.driver.error();
    EXPECT_FALSE(*r.driver);
    EXPECT_TRUE(car.parts.empty());
    EXPECT_TRUE(car.texture_banks.empty());
    EXPECT_EQ(r.out, "");
  }
  // The third way to have no driver: the scene has a seat, but the directory holds no pose file.
  // The figure is not there either, which shows that the poses are looked for before the model is
  // read.
  quor_fixtures::TempDir empty;
  Car car;
  const auto bytes = interior();  // the tree reads its names from these bytes
  const auto tree = quor_formats::pssg::read_tree(bytes);
  const auto none = append(empty.path(), "lac", *tree, pssg::identity, car, nullptr, nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(DriverAppend, TheClipsAndJointsItNeeds) {
  struct Case {
    std::string label;
    Bytes figure;
    std::size_t steering;
    std::string error;
  };
  // Four clips fail the first count. Five pass it and fail later, at the first lean track, which
  // is clip 5. The last case has enough clips, so the search for joints is reached and stops at
  // the missing bone.
  const std::vector<Case> cases{
      {"four steering clips", model(), 4, "driver_anims.pssg lacks the steering clips"},
      {"five steering clips", model(), 5, "driver_anims clip 5 absent"},
      {"no left forearm", model("Bip01 L Forearm"), 17, "driver joint Bip01 L Forearm absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Install install(c.figure, clips(1), c.steering);
    Car car;
    const Appended r = run(install, car);
    ASSERT_FALSE(r.driver);
    EXPECT_EQ(r.driver.error(), c.error);
    // The parts are added after the last step that can fail, so an error must leave none behind.
    EXPECT_TRUE(car.parts.empty());
  }
}

TEST(DriverAppend, ASmallCockpitReadsItsOwnClipsForTheReach) {
  // The highest clip the set-up names is 88, the pull, so 89 clips are the fewest that will do.
  // The hand-brake reach takes 83 to 87 just before it.
  const Install install(model(), clips(1), 89, "small_cockpit_anims");
  reach::Setup setup;
  setup.small = true;
  setup.gear_right = true;
  setup.handbrake_right = false;
  setup.shift_clips = {22, 23};
  setup.gear_reach_clip = 17;
  setup.handbrake_reach_clip = 83;
  setup.handbrake_pull_clip = 88;
  Car car;
  const Appended r = run(install, car, interior(), &setup);
  ASSERT_TRUE(r.driver) << r.driver.error();
  ASSERT_TRUE(*r.driver && (*r.driver)->reaches);
  const Reaches& reaches = *(*r.driver)->reaches;
  // Clip 17 ends at 0.5 + 0.17, and the pull, clip 88, at 0.5 + 0.88.
  EXPECT_FLOAT_EQ(reaches.durations[0], 0.67f);
  EXPECT_FLOAT_EQ(reaches.durations[4], 1.38f);
  // The right hand is 1 and the left is 0, matching the first two entries of the limbs; the set-up
  // gives the two levers different hands so that a mix-up would show.
  EXPECT_EQ(reaches.gear_hand, 1u);
  EXPECT_EQ(reaches.handbrake_hand, 0u);
  EXPECT_FALSE(reaches.gear);  // no lever rig
  // The same set-up without the small cockpit looks for "driver_anims", which is not there.
  setup.small = false;
  Car other;
  const Appended plain = run(install, other, interior(), &setup);
  ASSERT_FALSE(plain.driver);
  // Only the end of the path is compared, as the directory before it changes from run to run.
  EXPECT_NE(plain.driver.error().find("characters/anims/driver_anims.pssg"), std::string::npos) << plain.driver.error();
}

}  // namespace
}  // namespace quor_app::driver
