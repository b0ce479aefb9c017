#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A route's lighting parameters by name, as a lenient lookup-only view: every accessor gives
// nothing when the parameter is missing or malformed. (Reading "lighting.xml" into it comes with
// the environment readers.)
namespace quor_formats::track_environment {

// The numbers of a parameter value: split at ASCII white space, empty pieces skipped, each a
// 32-bit float; absent when any piece does not parse or is infinite or not a number.
std::optional<std::vector<float>> floats(std::string_view text);

struct Lighting {
  std::map<std::string, std::string, std::less<>> params;
  std::optional<bool> rainfall;

  std::optional<std::array<float, 3>> rgb(std::string_view name) const;
  std::optional<float> scalar(std::string_view name) const;
  std::optional<std::vector<float>> values(std::string_view name) const;
  // The scalars "heightangle" and "rotationangle" in degrees, only when both exist.
  std::optional<std::pair<float, float>> sun() const;
  // The scalar "sky_rain_scale_u" exists and is above 0.
  bool sky_rain() const;
};

}  // namespace quor_formats::track_environment
