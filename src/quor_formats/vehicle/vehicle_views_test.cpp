/*
 * Tests the camera view reader from end to end: small helpers build element trees, the fixture
 * writer turns them into bytes, and read parses those. The accepted documents check the stored
 * fields and the lookups by name and kind, including defaults, repeated names and odd boolean
 * words. The refused ones are kept in a table of trees and expected messages. A last check feeds
 * in bytes that are not a document at all.
 */
#include "quor_formats/vehicle/vehicle_views.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::vehicle_views {
namespace {

namespace writer = quor_fixtures::binxml;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Adds no attributes of its own, so tests can leave out the name, type or value to reach the
// defaults and errors.
writer::Element parameter(Attributes attributes) { return {"Parameter", std::move(attributes), std::nullopt, {}}; }
writer::Element scalar_parameter(std::string name, std::string value) {
  return parameter({{"name", std::move(name)}, {"type", "scalar"}, {"value", std::move(value)}});
}
writer::Element view(Attributes attributes, std::vector<writer::Element> parameters = {}) {
  return {"View", std::move(attributes), std::nullopt, std::move(parameters)};
}
// Wraps the views in a valid root and manager, so whatever a test gets wrong lies in the views it
// passes.
writer::Element definition(std::vector<writer::Element> views, Attributes manager = {{"name", "cameras"}}) {
  return {"VehicleViewDefinition", {}, std::nullopt,
          {writer::Element{"ViewManager", std::move(manager), std::nullopt, std::move(views)}}};
}

std::expected<Views, Error> read_root(const writer::Element& root) { return read(writer::write(root)); }

// Success becomes the word "accepted", which lets one table hold both accepted and refused
// documents.
std::string message(const auto& result) { return result ? std::string("accepted") : std::string(result.error().message); }

TEST(VehicleViews, ReadsViewsAndParameters) {
  // The first view sets nearly every attribute and has one parameter of each type; the other two
  // set little, to show the defaults. The padded " 2.5 " and " 1.5 " must be trimmed before
  // parsing.
  const auto views = read_root(definition({
      view({{"type", "Chase"}, {"identifier", "chase_near"}, {"transitionType", "blend"}, {"transitionSpeed", " 2.5 "},
            {"transitionStrength", "-1"}, {"hidden", "true"}},
           {scalar_parameter("fov", " 1.5 "),
            parameter({{"name", "offset"}, {"type", "vector3"}, {"x", "1"}, {"y", "-2"}, {"z", "1e1"}}),
            parameter({{"name", "lookBack"}, {"type", "bool"}, {"value", "true"}})}),
      view({{"type", "Mounted"}, {"reverseCamera", ""}}),
      view({{"type", "Head"}, {"reverseCamera", "rear"}}),
  }));
  ASSERT_TRUE(views) << views.error().text();
  EXPECT_EQ(views->name, "cameras");
  ASSERT_EQ(views->views.size(), 3u);
  const View& chase = views->views[0];
  EXPECT_EQ(chase.kind, Kind::chase);
  EXPECT_EQ(chase.identifier, "chase_near");
  // Absent here, while the second view has the attribute with empty text and must report an empty
  // string instead of nothing.
  EXPECT_FALSE(chase.reverse_camera.has_value());
  EXPECT_TRUE(chase.hidden);
  EXPECT_EQ(chase.transition_type, "blend");
  EXPECT_EQ(chase.transition_speed, 2.5f);
  EXPECT_EQ(chase.transition_strength, -1.0f);
  EXPECT_EQ(chase.scalar("fov"), 1.5f);
  // The z text is 1e1, so the exponent form must give 10.
  EXPECT_EQ(chase.vector("offset"), (Vector{1, -2, 10}));
  EXPECT_EQ(chase.flag("lookBack"), true);
  // The name exists but holds a vector, so asking for a scalar gives nothing, the same answer as
  // for an unknown name.
  EXPECT_EQ(chase.scalar("offset"), std::nullopt);
  EXPECT_EQ(chase.scalar("missing"), std::nullopt);

  const View& mounted = views->views[1];
  EXPECT_EQ(mounted.kind, Kind::mounted);
  EXPECT_EQ(mounted.reverse_camera, std::string());
  EXPECT_FALSE(mounted.hidden);
  // No transition attributes were written for this view, so both numbers must be 0 and not an
  // error.
  EXPECT_EQ(mounted.transition_speed, 0.0f);
  EXPECT_EQ(mounted.transition_strength, 0.0f);
  EXPECT_TRUE(mounted.parameters.empty());
  EXPECT_EQ(mounted.flag("fov"), std::nullopt);
  EXPECT_EQ(views->views[2].kind, Kind::head);
  EXPECT_EQ(views->views[2].reverse_camera, std::string("rear"));
}

TEST(VehicleViews, ParameterNamesAreFoundTrimmedAndTheFirstMatchDecides) {
  // The first "fov" is a bool and the second a scalar of 60. The third name has outer white space,
  // and the fourth parameter has no name at all.
  const auto views = read_root(definition({view(
      {{"type", "Chase"}},
      {parameter({{"name", "fov"}, {"type", "bool"}, {"value", "false"}}), scalar_parameter("fov", "60"),
       scalar_parameter(" near Plane\t", "0.1"), parameter({{"type", "scalar"}, {"value", "3"}})})}));
  ASSERT_TRUE(views) << views.error().text();
  const View& v = views->views[0];
  // The later scalar of 60 must not be reached, since the earlier bool already matched the name.
  EXPECT_EQ(v.scalar("fov"), std::nullopt);
  EXPECT_EQ(v.flag("fov"), false);
  // The outer space and tab are ignored, but the space inside the name has to match.
  EXPECT_EQ(v.scalar("near Plane"), 0.1f);
  // The requested name is not trimmed, so even the exact stored text finds nothing.
  EXPECT_EQ(v.scalar(" near Plane\t"), std::nullopt);
  // The parameter without a name is stored under an empty one and can be asked for that way.
  EXPECT_EQ(v.scalar(""), 3.0f);
  // Both "fov" entries stay in the list, though lookups reach only the first.
  EXPECT_EQ(v.parameters.size(), 4u);
}

TEST(VehicleViews, BooleanWords) {
  std::vector<writer::Element> parameters;
  // Only the first word, exactly "true", counts as true. Its position matters: the loop of false
  // expectations below starts at index 1.
  const std::vector<std::string> words = {"true", "True", "1", " true", "true ", "TRUE", ""};
  for (std::size_t i = 0; i < words.size(); ++i) {
    parameters.push_back(parameter({{"name", "p" + std::to_string(i)}, {"type", "bool"}, {"value", words[i]}}));
  }
  // Without a value the parameter is still accepted and reads as false, whereas a scalar without a
  // value is refused.
  parameters.push_back(parameter({{"name", "absent"}, {"type", "bool"}}));
  const auto views = read_root(definition({view({{"type", "Head"}, {"hidden", "True"}}, parameters)}));
  ASSERT_TRUE(views) << views.error().text();
  const View& v = views->views[0];
  // The hidden attribute follows the same strict rule, so "True" leaves the view visible.
  EXPECT_FALSE(v.hidden);
  EXPECT_EQ(v.flag("p0"), true);
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_EQ(v.flag("p" + std::to_string(i)), false) << words[i];
  EXPECT_EQ(v.flag("absent"), false);
}

TEST(VehicleViews, Refusals) {
  // Has neither attributes nor children, and the case that places it alone under the right root is
  // accepted: a name and views are optional.
  const writer::Element manager{"ViewManager", {}, std::nullopt, {}};
  // Element and type names are matched exactly, so a change of case or a leading space is refused.
  // A valid manager placed second under the root does not count. Among the numbers, 1e39 is too
  // large for f32, "1.5x" has trailing text, the vector lacks its y, and an empty transitionSpeed
  // fails although an absent one would give 0.
  const std::vector<std::pair<writer::Element, std::string>> cases = {
      {{"vehicleViewDefinition", {}, std::nullopt, {manager}}, "camera definition root is not VehicleViewDefinition"},
      {{"VehicleViewDefinitions", {}, std::nullopt, {manager}}, "camera definition root is not VehicleViewDefinition"},
      {{"VehicleViewDefinition", {}, std::nullopt, {}}, "camera definition has no ViewManager"},
      {{"VehicleViewDefinition", {}, std::nullopt, {writer::Element{"Other", {}, std::nullopt, {}}, manager}},
       "camera definition has no ViewManager"},
      {{"VehicleViewDefinition", {}, std::nullopt, {manager}}, "accepted"},
      {definition({writer::Element{"view", {{"type", "Chase"}}, std::nullopt, {}}}), "ViewManager child is not a View"},
      {definition({view({{"type", "chase"}})}), "unknown camera view type"},
      {definition({view({{"type", " Chase"}})}), "unknown camera view type"},
      {definition({view({})}), "unknown camera view type"},
      {definition({view({{"type", "Chase"}}, {writer::Element{"Param", {}, std::nullopt, {}}})}), "View child is not a Parameter"},
      {definition({view({{"type", "Chase"}}, {parameter({})})}), "unknown camera parameter type"},
      {definition({view({{"type", "Chase"}}, {parameter({{"type", "vector2"}})})}), "unknown camera parameter type"},
      {definition({view({{"type", "Chase"}}, {parameter({{"type", "scalar"}})})}), "camera parameter is not a finite number"},
      {definition({view({{"type", "Chase"}}, {scalar_parameter("fov", "inf")})}), "camera parameter is not a finite number"},
      {definition({view({{"type", "Chase"}}, {scalar_parameter("fov", "1e39")})}), "camera parameter is not a finite number"},
      {definition({view({{"type", "Chase"}}, {scalar_parameter("fov", "1.5x")})}), "camera parameter is not a finite number"},
      {definition({view({{"type", "Chase"}}, {parameter({{"type", "vector3"}, {"x", "1"}, {"z", "1"}})})}),
       "camera parameter is not a finite number"},
      {definition({view({{"type", "Chase"}, {"transitionSpeed", ""}})}), "camera parameter is not a finite number"},
      {definition({view({{"type", "Chase"}, {"transitionStrength", "nan"}})}), "camera parameter is not a finite number"},
  };
  // The expected message is printed as well, because it is the only label a case has.
  for (const auto& [root, expected] : cases) EXPECT_EQ(message(read_root(root)), expected) << expected;
  // Errors of the binary XML reader pass through.
  const std::vector<std::uint8_t> garbage = {1, 2, 3};
  const auto broken = read(garbage);
  ASSERT_FALSE(broken);
  // Compared with the error the binary XML reader itself gives for these bytes, so the test does
  // not depend on its wording.
  EXPECT_EQ(broken.error(), binxml::read(garbage).error());
}

}  // namespace
}  // namespace quor_formats::vehicle_views
