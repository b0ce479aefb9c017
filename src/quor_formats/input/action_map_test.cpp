/*
 * Exercises the preset parser through read(), plus the calibration name lookup. Small helpers
 * build the XML text, and tables of inputs are run through it, often comparing the exact error
 * message or the word "accepted". Many failures are pinned by offset as well, so changing the
 * wording of a message, the order of checks or the point where the position is taken will break
 * tests here. The size and count limits are tried at the last accepted value and one past it.
 */
#include "quor_formats/input/action_map.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_formats::action_map {
namespace {

std::expected<ActionMap, Error> read_text(std::string_view text) {
  return read(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Folds success and failure into one string so a table can hold either; "accepted" therefore must
// not become the text of a real error.
std::string message(const auto& result) { return result ? std::string("accepted") : std::string(result.error().message); }

std::string axis(std::string extra = "") {
  return "<Axis baseCalibration=\"biDirectionalUpper\" axisName=\"leftX\" deviceName=\"pad\" " + extra + "/>";
}
// The second argument replaces the default attributes as a whole, so a caller that adds priority
// must repeat deviceType and schemeType.
std::string map_of(std::string body, std::string attributes = "deviceType=\"pad\" schemeType=\"xinputScheme\"") {
  return "<?xml version=\"1.0\"?>\n<ActionMap " + attributes + ">" + body + "</ActionMap>";
}

TEST(ActionMaps, ReadsActionsAndAxes) {
  // One document mixes a comment and a newline between tags, both quote styles, padded numbers, an
  // axis with a separate closing tag, an empty action and an unknown element, none of which may
  // disturb the result.
  const std::string text = map_of(
      "<!-- steering --><Action actionName=\"steer\">" + axis("deadZone=\" 0.25 \" saturation=\"3\"") +
      "<Axis baseCalibration=\"uniDirectionalNegative\" axisName=\"lt\" deviceName=\"wheel\" threshold=\"-0.5\"></Axis>"
      "</Action>\n<Action actionName=\"brake\"/><Other x='1'/>",
      "deviceType='pad' schemeType='xinputScheme' priority=' 7 '");
  const auto map = read_text(text);
  ASSERT_TRUE(map) << map.error().text();
  EXPECT_EQ(map->device_type, "pad");
  EXPECT_EQ(map->scheme_type, "xinputScheme");
  EXPECT_EQ(map->priority, 7);
  ASSERT_EQ(map->actions.size(), 2u);
  EXPECT_EQ(map->actions[0].action_name, "steer");
  ASSERT_EQ(map->actions[0].axes.size(), 2u);
  const Axis& x = map->actions[0].axes[0];
  EXPECT_EQ(x.axis_name, "leftX");
  EXPECT_EQ(x.device_name, "pad");
  EXPECT_EQ(x.base_calibration, CalibrationType(CalibrationType::bi_directional_upper));
  EXPECT_EQ(x.dead_zone, 0.25f);
  EXPECT_EQ(x.saturation, 3.0f);
  EXPECT_EQ(x.threshold, std::nullopt);
  const Axis& lt = map->actions[0].axes[1];
  EXPECT_EQ(lt.base_calibration.code(), CalibrationType::uni_directional_negative);
  EXPECT_EQ(lt.dead_zone, std::nullopt);
  EXPECT_EQ(lt.threshold, -0.5f);
  EXPECT_TRUE(map->actions[1].axes.empty());
}

TEST(ActionMaps, CalibrationNames) {
  // Codes are compared as plain numbers, so renumbering the enumerators fails here.
  EXPECT_EQ(CalibrationType::from_name("uniDirectionalPositive")->code(), 0);
  EXPECT_EQ(CalibrationType::from_name("uniDirectionalNegative")->code(), 1);
  EXPECT_EQ(CalibrationType::from_name("biDirectionalUpper")->code(), 2);
  EXPECT_EQ(CalibrationType::from_name("biDirectionalLower")->code(), 3);
  // Wrong case and a trailing space both miss: names are neither folded nor trimmed, unlike the
  // numbers.
  EXPECT_EQ(CalibrationType::from_name("BiDirectionalUpper"), std::nullopt);
  EXPECT_EQ(CalibrationType::from_name("biDirectionalUpper "), std::nullopt);
  EXPECT_EQ(CalibrationType::from_name(""), std::nullopt);
}

TEST(ActionMaps, Priorities) {
  // An empty second string marks a value that must be refused. The int32 limits pass and one
  // beyond each fails, a leading plus is allowed, and trimming covers Unicode spaces such as
  // U+00A0 and U+3000.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" 7 ", "7"},         {"+7", "7"},          {"-2147483648", "-2147483648"}, {"2147483647", "2147483647"},
      {"\u00a012\u3000", "12"}, {"2147483648", ""}, {"-2147483649", ""}, {"", ""}, {" ", ""}, {"+", ""}, {"-", ""},
      {"7 1", ""},          {"0x10", ""},         {"1.0", ""},
  };
  for (const auto& [text, expected] : cases) {
    const auto map = read_text(map_of("", "deviceType='d' schemeType='s' priority='" + text + "'"));
    if (expected.empty()) {
      EXPECT_EQ(message(map), "invalid ActionMap priority") << text;
    } else {
      ASSERT_TRUE(map) << text;
      EXPECT_EQ(std::to_string(map->priority), expected) << text;
    }
  }
  // With no priority attribute the default 0 stands, whereas an empty priority in the table above
  // is an error.
  EXPECT_EQ(read_text(map_of("")).value().priority, 0);
}

TEST(ActionMaps, OptionalNumbers) {
  // 1e39 exceeds the largest float, about 3.4e38, so it is refused like inf. A digit on one side
  // of the point is enough, but a comma is not a decimal mark.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.25", "accepted"}, {"-0.5", "accepted"}, {"3", "accepted"}, {".5", "accepted"}, {"5.", "accepted"},
      {"1e-3", "accepted"}, {"inf", "invalid action map number"}, {"NaN", "invalid action map number"},
      {"1e39", "invalid action map number"}, {"", "invalid action map number"}, {".", "invalid action map number"},
      {"1,5", "invalid action map number"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(message(read_text(map_of("<Action actionName='a'>" + axis("deadZone='" + text + "'") + "</Action>"))), expected)
        << text;
  }
}

TEST(ActionMaps, AxisPlacementAndOffsets) {
  const std::string head = "<ActionMap deviceType='d' schemeType='s'>";
  struct Case {
    std::string body;
    std::string message;
    std::size_t offset;  // of the failing tag, after `head`
  };
  // An Action start tag named 'a' is 23 characters, 24 when self-closed and 32 together with its
  // closing tag; those are the offsets of whatever tag follows it. Some rows hold two faults to
  // fix which is reported: a bare Axis names the calibration, and a repeated attribute wins over
  // the '&' in its value.
  const std::vector<Case> cases = {
      {"<Action actionName='a'/>" + axis(), "Axis outside Action", 24},
      {"<Action actionName='a'></Action>" + axis(), "Axis outside Action", 32},
      {axis(), "Axis outside Action", 0},
      {"<Action actionName='a'><Action actionName='b'/></Action>", "nested Action", 23},
      {"<Action/>", "Action without actionName", 0},
      {"<Action actionName='a'><Axis axisName='x' deviceName='d'/></Action>", "unknown baseCalibration", 23},
      {"<Action actionName='a'><Axis/></Action>", "unknown baseCalibration", 23},
      {"<Action actionName='a'><Axis baseCalibration='biDirectionalUpper ' axisName='x' deviceName='d'/></Action>",
       "unknown baseCalibration", 23},
      {"<Action actionName='a'><Axis baseCalibration='biDirectionalLower' deviceName='d'/></Action>",
       "Axis without axisName", 23},
      {"<Action actionName='a'><Axis baseCalibration='biDirectionalLower' axisName='x'/></Action>",
       "Axis without deviceName", 23},
      {"<ActionMap deviceType='d' schemeType='s'/>", "duplicate ActionMap root", 0},
      {"<Other a='&amp;'/>", "malformed action map attribute value", 0},
      {"<Other a='&#65;'/>", "malformed action map attribute value", 0},
      {"<Other a='\xff'/>", "malformed action map attribute value", 0},
      {"<Other a='1' a='2'/>", "malformed action map attribute", 0},
      {"<Other a='1' b/>", "malformed action map attribute", 0},
      {"<Other a='1' a='&'/>", "malformed action map attribute", 0},
      {"</Other>", "malformed action map XML", 0},
  };
  for (const Case& c : cases) {
    const auto map = read_text(head + c.body + "</ActionMap>");
    ASSERT_FALSE(map) << c.body;
    EXPECT_EQ(map.error().message, c.message) << c.body;
    // Offsets count from the start of the document, so the length of head is added.
    EXPECT_EQ(map.error().offset, head.size() + c.offset) << c.body;
  }
  EXPECT_EQ(message(read_text("<Action actionName='a'/>")), "Action outside ActionMap");
  EXPECT_EQ(read_text("<Action actionName='a'/>").error().offset, 0u);
  EXPECT_EQ(message(read_text("<ActionMap schemeType='s'/>")), "ActionMap without deviceType");
  EXPECT_EQ(message(read_text("<ActionMap deviceType='s'/>")), "ActionMap without schemeType");
  // The first root is already closed at this point, yet a second one still fails: the rule is one
  // map per document, not one open at a time.
  EXPECT_EQ(message(read_text(map_of("<Action actionName='a'>" + axis() + "</Action>") + "<ActionMap deviceType='d' schemeType='s'/>")),
            "duplicate ActionMap root");
}

TEST(ActionMaps, MapAnywhereAndMissing) {
  // The Action here follows the closed map and is not inside it; it is accepted because Builder
  // only asks that a map has been seen.
  const auto nested = read_text("<root><x><ActionMap deviceType='d' schemeType='s'/></x><Action actionName='a'>" + axis() +
                                "</Action></root>");
  ASSERT_TRUE(nested) << nested.error().text();
  ASSERT_EQ(nested->actions.size(), 1u);
  EXPECT_EQ(nested->actions[0].axes.size(), 1u);
  for (const std::string text : {"", "<root><other/></root>", "<?xml version='1.0'?><!-- nothing -->"}) {
    const auto map = read_text(text);
    EXPECT_EQ(message(map), "missing ActionMap root") << text;
    EXPECT_EQ(map.error().offset, 0u);
  }
}

TEST(ActionMaps, ActionAndAxisLimits) {
  std::string axes;
  for (int i = 0; i < 32; ++i) axes += axis();
  // 512 actions of 32 axes each would not fit in the size bound: full actions at both ends.
  std::string body = "<Action actionName='a'>" + axes + "</Action>";
  // 1 + 510 + 1 gives 512 actions. With axis() at 79 characters, 512 * 32 of them would take
  // 1,294,336 bytes, above the bound of 1,048,576.
  for (int i = 0; i < 510; ++i) body += "<Action actionName='a'>" + axis() + "</Action>";
  body += "<Action actionName='a'>" + axes + "</Action>";
  const auto full = read_text(map_of(body));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->actions.size(), 512u);
  EXPECT_EQ(full->actions.front().axes.size(), 32u);
  EXPECT_EQ(full->actions[1].axes.size(), 1u);
  EXPECT_EQ(full->actions.back().axes.size(), 32u);
  EXPECT_EQ(message(read_text(map_of(body + "<Action actionName='b'/>"))), "too many actions");
  EXPECT_EQ(message(read_text(map_of("<Action actionName='a'>" + axes + axis() + "</Action>"))), "too many axes in one action");
}

TEST(ActionMaps, SizeBound) {
  const std::string map = map_of("");
  // Spaces after the root do not affect the result, so padding can bring the input to exactly
  // max_bytes. One more byte fails before any parsing starts, hence offset 0.
  std::string exact = map + std::string(max_bytes - map.size(), ' ');
  ASSERT_EQ(exact.size(), max_bytes);
  EXPECT_EQ(message(read_text(exact)), "accepted");
  exact += ' ';
  const auto over = read_text(exact);
  EXPECT_EQ(message(over), "action map exceeds bound");
  EXPECT_EQ(over.error().offset, 0u);
}

}  // namespace
}  // namespace quor_formats::action_map
