#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Controller presets as the game writes them: an ActionMap element naming the device and scheme,
// one Action per game action, each listing its Axis elements.
namespace quor_fixtures::action_map {

struct Axis {
  Axis(std::string axis_name_, std::string calibration_ = "uniDirectionalPositive",
       std::optional<std::string> dead_zone_ = {}, std::optional<std::string> saturation_ = {},
       std::optional<std::string> threshold_ = {}, std::optional<std::string> device_name_ = {})
      : axis_name(std::move(axis_name_)), calibration(std::move(calibration_)), dead_zone(std::move(dead_zone_)),
        saturation(std::move(saturation_)), threshold(std::move(threshold_)), device_name(std::move(device_name_)) {}

  std::string axis_name;
  std::string calibration = "uniDirectionalPositive";
  std::optional<std::string> dead_zone;
  std::optional<std::string> saturation;
  std::optional<std::string> threshold;
  std::optional<std::string> device_name;  // none: the map's device type
};

struct Action {
  std::string name;
  std::vector<Axis> axes;
};

std::string write(std::string_view device_type, std::string_view scheme_type, const std::vector<Action>& actions);

// An XInput preset for driving: the left stick steers, the right trigger accelerates, the left
// trigger brakes.
std::string xinput_driving();

}  // namespace quor_fixtures::action_map
