/*
 * Writes a controller preset as XML by appending text in document order: the map's own attributes,
 * then each action with its axes, then the closing tag. Actions and axes keep the order they are
 * given in, and an empty list still gives a complete document.
 */
#include "quor_fixtures/input/action_map_writer.hpp"

namespace quor_fixtures::action_map {

namespace {

// The leading space lets calls be chained straight after an element name. Values are not escaped,
// so they must already suit a double-quoted attribute.
std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + std::string(value) + "\"";
}

}  // namespace

std::string write(std::string_view device_type, std::string_view scheme_type, const std::vector<Action>& actions) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ActionMap" + attribute("deviceType", device_type) +
                    attribute("schemeType", scheme_type) + attribute("priority", "0") + ">\n";
  for (const Action& action : actions) {
    out += "  <Action" + attribute("actionName", action.name) + ">\n";
    for (const Axis& axis : action.axes) {
      out += "    <Axis" + attribute("baseCalibration", axis.calibration) + attribute("axisName", axis.axis_name) +
             attribute("deviceName", axis.device_name.value_or(std::string(device_type)));
      // The numbers are kept as text, so "0.2" reaches the file unchanged; an unset one leaves its
      // attribute out.
      if (axis.dead_zone) out += attribute("deadZone", *axis.dead_zone);
      if (axis.saturation) out += attribute("saturation", *axis.saturation);
      if (axis.threshold) out += attribute("threshold", *axis.threshold);
      out += "/>\n";
    }
    out += "  </Action>\n";
  }
  return out + "</ActionMap>\n";
}

std::string xinput_driving() {
  // Values follow Axis's constructor: name, calibration, dead zone, saturation. Both steering
  // actions read the same stick axis and differ only in calibration.
  return write("xinput", "xinputScheme",
               {{"Steer Left", {{"win_con_xi_analogLeftStickX", "biDirectionalLower", "0.2", "0.8"}}},
                {"Steer Right", {{"win_con_xi_analogLeftStickX", "biDirectionalUpper", "0.2", "0.8"}}},
                {"Accelerate", {{"win_con_xi_buttonRightTrigger", "uniDirectionalPositive", "0.1", "0.9"}}},
                {"Brake", {{"win_con_xi_buttonLeftTrigger", "uniDirectionalPositive", "0.1", "0.9"}}}});
}

}  // namespace quor_fixtures::action_map
