/*
 * Checks the replay camera reader by building element trees, writing them as binary XML and
 * reading the bytes back, so the container reader takes part in nearly every case. One test reads
 * a full configuration and queries it through the lookups, one feeds texts straight to number, and
 * one pairs malformed trees with the exact error expected. Expected offsets are element indices:
 * the root is 0 and the elements below it are numbered in document order, each parent before its
 * children.
 */
#include "quor_formats/scene/replay_cameras.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/replay_cameras_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::replay_cameras {
namespace {

namespace bx = quor_fixtures::binxml;
namespace writer = quor_fixtures::replay_cameras;

// The written bytes are a temporary that is gone when this returns, so the tests depend on Config
// holding copies rather than views.
Result<Config> read_tree(const bx::Element& root) { return read(bx::write(root)); }

// Wraps the children in a valid root without attributes. The root takes index 0, so the first
// child is 1 and that child's own first child is 2, which is where most expected offsets below
// come from.
Result<Config> with(std::vector<bx::Element> children) { return read_tree(writer::config({}, std::move(children))); }

// Builds the zone by hand so that a test can leave out a parameter, add a foreign child or change
// the shape; writer::zone takes position, size, orientation and camera together.
bx::Element zone_with(std::vector<bx::Element> children, const std::string& shape = "box") {
  return {"ActivationZone", {{"shape", shape}}, std::nullopt, std::move(children)};
}

TEST(ReplayCameras, ReadsCamerasPathsAndZones) {
  const auto config = read_tree(writer::config(
      {{"route", "tracks/europe/donington/route_0"}, {"initialCamera", "grandstand"}},
      {
          writer::camera(
              {{"name", "grandstand"}, {"type", "zoom"}, {"sourcePath", "sweep"}, {"targetPath", "aim"}},
              {writer::scalar("fov", 45), writer::parameter("horizon", "bool", {{"value", "true"}}),
               writer::parameter("loud", "bool", {{"value", "TRUE"}}), writer::vector3("offset", {0, 1.5f, -2}),
               writer::quaternion("turn", {0, 0.7071f, 0, 0.7071f}),
               writer::parameter("zoomRate", "scalar", {{"value", " 1.5f "}})}),
          writer::camera({{"name", "pit"}, {"type", "static"}}, {}),
          writer::path({{"ident", "sweep"}, {"type", "bezier"}, {"duration", "4"}, {"loop", "true"}},
                       {{0, 5, 0}, {10, 5, 0}, {20, 6, 0}, {30, 5, 0}}, {0.5f, 1}),
          writer::path({{"ident", "aim"}, {"useTargetProjection", "True"}}, {}),
          writer::zone({100, 0, 20}, {10, 5, 30}, {0, 0, 0, 1}, "grandstand"),
          writer::zone({-50, 0, 0}, {4, 4, 4}, {0, 1, 0, 0}, "target.leader"),
      }));
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->route, "tracks/europe/donington/route_0");
  EXPECT_EQ(config->initial_camera, "grandstand");
  ASSERT_EQ(config->cameras.size(), 2u);
  const Camera* grandstand = config->camera("grandstand");
  // Comparing addresses shows that the lookup returns the stored camera and not a copy. ASSERT
  // stops the test before a null pointer could be dereferenced below.
  ASSERT_EQ(grandstand, &config->cameras[0]);
  EXPECT_EQ(grandstand->attribute("targetPath"), "aim");
  EXPECT_EQ(grandstand->scalar("fov"), 45.0f);
  EXPECT_EQ(grandstand->scalar("horizon"), std::nullopt);  // a flag, not a scalar
  EXPECT_EQ(grandstand->flag("horizon"), true);
  EXPECT_EQ(grandstand->flag("loud"), false);  // only "true" exactly
  EXPECT_EQ(grandstand->vector("offset"), (Vec3{0, 1.5f, -2}));
  EXPECT_EQ(grandstand->quaternion("turn"), (Quaternion{0, 0.7071f, 0, 0.7071f}));
  // The written text was " 1.5f ", so this covers both the trimming and the suffix removal on the
  // way through a parameter.
  EXPECT_EQ(grandstand->scalar("zoomRate"), 1.5f);
  EXPECT_EQ(grandstand->scalar("missing"), std::nullopt);
  EXPECT_EQ(config->camera("pit")->attribute("type"), "static");
  EXPECT_EQ(config->camera("nobody"), nullptr);

  const Path* sweep = config->path("sweep");
  ASSERT_NE(sweep, nullptr);
  EXPECT_EQ(sweep->points.size(), 4u);
  EXPECT_EQ(sweep->points[2], (Vec3{20, 6, 0}));
  EXPECT_EQ(sweep->values, (std::vector<float>{0.5f, 1}));
  EXPECT_EQ(sweep->attribute("duration"), "4");
  EXPECT_TRUE(sweep->flag("loop"));
  // The attribute was written as "True", which differs from "true" in case and so counts as unset,
  // just like the absent one on the next line.
  EXPECT_FALSE(config->path("aim")->flag("useTargetProjection"));
  EXPECT_FALSE(sweep->flag("absent"));
  EXPECT_EQ(config->path("nowhere"), nullptr);

  ASSERT_EQ(config->zones.size(), 2u);
  EXPECT_EQ(config->zones[0].position, (Vec3{100, 0, 20}));
  EXPECT_EQ(config->zones[0].size, (Vec3{10, 5, 30}));
  EXPECT_EQ(config->zones[0].orientation, (Quaternion{0, 0, 0, 1}));
  EXPECT_EQ(config->zones[0].camera, "grandstand");
  // No camera here is called "target.leader". The read still succeeds, because a zone's target is
  // kept as plain text and not resolved against the cameras.
  EXPECT_EQ(config->zones[1].camera, "target.leader");

  const Parameters& parameters = grandstand->parameters;
  ASSERT_NE(get(parameters, "offset"), nullptr);
  // The parameters keep document order: fov is 0, horizon 1, loud 2 and offset 3. get must return
  // the address of the value inside that entry.
  EXPECT_EQ(get(parameters, "offset"), &parameters[3].second);
}

TEST(ReplayCameras, Numbers) {
  EXPECT_EQ(number("1.5f"), 1.5f);
  // Trimming leaves "2ff", and both trailing letters are then removed, giving "2".
  EXPECT_EQ(number(" 2ff\t"), 2.0f);
  EXPECT_EQ(number("-3e2"), -300.0f);
  // The texts fail for different reasons: 1e39 is beyond the largest 32-bit float, about 3.4e38,
  // "inf" and "f" lose their last letter and become "in" and empty, and the capital F in "1.5F" is
  // not stripped.
  for (const char* bad : {"inf", "1e39", "-1e39", "nan", "", "f", "1.5F", "x1"}) {
    EXPECT_EQ(number(bad).error(), (Error{0, "replay camera value is not a finite number"})) << bad;
  }
}

TEST(ReplayCameras, RefusesWhatItDoesNotKnow) {
  const bx::Element zoom = writer::camera({{"type", "zoom"}}, {});
  // Each row runs its read while the array is being built, so all results exist before the loop
  // compares them. Rows are mostly valid apart from one defect; the zone event, action and child
  // rows have no parameters at all, and so also show that child errors come before the check for
  // missing ones.
  const struct {
    const char* what;
    Result<Config> result;
    Error error;
  } cases[] = {
      {"root", read_tree({"Replay", {}, std::nullopt, {}}), {0, "replay camera root is not ReplayCameraConfiguration"}},
      {"element", with({zoom, {"Light", {}, std::nullopt, {}}}), {2, "unknown replay camera configuration element"}},
      {"camera type", with({writer::camera({{"type", "orbit"}}, {})}), {1, "unknown replay camera type"}},
      {"camera without a type", with({writer::camera({{"name", "c"}}, {})}), {1, "unknown replay camera type"}},
      {"camera child",
       with({writer::camera({{"type", "static"}}, {{"Point", {}, std::nullopt, {}}})}),
       {2, "replay Camera child is not a Parameter"}},
      {"parameter type",
       with({writer::camera({{"type", "zoom"}}, {writer::parameter("m", "matrix", {})})}),
       {2, "unknown replay camera parameter type"}},
      {"parameter without a name",
       with({writer::camera({{"type", "zoom"}}, {{"Parameter", {{"type", "bool"}}, std::nullopt, {}}})}),
       {2, "unknown replay camera parameter"}},
      {"parameter without its value",
       with({writer::camera({{"type", "zoom"}}, {writer::parameter("f", "scalar", {})})}),
       {2, "unknown replay camera parameter"}},
      {"vector without z",
       with({writer::camera({{"type", "zoom"}}, {writer::parameter("v", "vector3", {{"x", "1"}, {"y", "2"}})})}),
       {2, "unknown replay camera parameter"}},
      {"infinite value",
       with({writer::camera({{"type", "zoom"}}, {writer::parameter("f", "scalar", {{"value", "inf"}})})}),
       {2, "replay camera value is not a finite number"}},
      {"path value",
       with({{"Path",
              {{"ident", "p"}},
              std::nullopt,
              {{"Point", {{"x", "0"}, {"y", "0"}, {"z", "0"}}, std::nullopt, {}},
               {"Value", {{"value", "1e39"}}, std::nullopt, {}}}}}),
       {3, "replay camera value is not a finite number"}},
      {"zone shape", with({zone_with({}, "sphere")}), {1, "replay activation zone is not a box"}},
      {"zone without a size",
       with({zone_with({writer::vector3("position", {0, 0, 0}), writer::quaternion("orientation", {0, 0, 0, 1})})}),
       {1, "replay zone lacks a vector"}},
      {"zone size not a vector",
       with({zone_with({writer::vector3("position", {0, 0, 0}), writer::scalar("size", 3),
                        writer::quaternion("orientation", {0, 0, 0, 1})})}),
       {1, "replay zone lacks a vector"}},
      {"zone without orientation",
       with({zone_with({writer::vector3("position", {0, 0, 0}), writer::vector3("size", {1, 1, 1})})}),
       {1, "replay zone lacks its orientation"}},
      {"zone event",
       with({zone_with({{"EventHandler", {{"name", "exit"}, {"action", "ActivateCamera"}}, std::nullopt, {}}})}),
       {2, "unknown replay zone event"}},
      {"zone action",
       with({zone_with({{"EventHandler", {{"name", "entry"}, {"action", "Cut"}}, std::nullopt, {}}})}),
       {2, "replay zone action is not ActivateCamera"}},
      {"zone child", with({zone_with({{"Box", {}, std::nullopt, {}}})}), {2, "unknown replay zone child"}},
  };
  // The ASSERT ensures there is an error to inspect before error() is called; the name of the row
  // is printed because the loop gives no other hint which one failed.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), c.error) << c.what;
  }
  // The indices run root 0, Path 1, Point 2, Segment 3, so the error must point at the added child
  // and not at the path.
  bx::Element path = writer::path({{"ident", "p"}}, {{0, 0, 0}});
  path.children.push_back({"Segment", {}, std::nullopt, {}});
  EXPECT_EQ(with({path}).error(), (Error{3, "unknown replay path child"}));
  // A Point without z gets the number error, whereas a vector3 parameter without z gets the
  // parameter error above: point coordinates go straight to number_at, which reads absent text as
  // empty.
  bx::Element point = writer::path({{"ident", "p"}}, {});
  point.children.push_back({"Point", {{"x", "1"}, {"y", "2"}}, std::nullopt, {}});
  EXPECT_EQ(with({point}).error(), (Error{2, "replay camera value is not a finite number"}));

  // The binary XML reader's own refusals pass through unchanged.
  const std::vector<std::uint8_t> junk{1, 2, 3, 4, 5, 6, 7, 8};
  // The expected error is taken from the container reader itself, so this test holds even if that
  // reader's wording changes.
  EXPECT_EQ(read(junk).error(), binxml::read(junk).error());
}

}  // namespace
}  // namespace quor_formats::replay_cameras
