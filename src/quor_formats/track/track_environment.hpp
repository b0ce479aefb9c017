#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/core/bytes.hpp"

// A route's "lighting.xml" as a named-parameter set and the game's "effects/weather_fx.xml" as
// a weather effect list. Both occur as text XML and as binary XML, so either form is first
// flattened into one list of elements with their depth. `Lighting` is a lenient, lookup-only
// view: every accessor gives nothing when the parameter is missing or malformed.
namespace quor_formats::track_environment {

// Both files are refused beyond this size.
inline constexpr std::size_t max_bytes = 1'048'576;

// One element of either form, in document order.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::size_t depth = 0;  // enclosing elements; the root has 0

  bool operator==(const Element&) const = default;
};

// The elements of a text or binary XML document. Leading ASCII white space and UTF-8 byte-order
// mark bytes are skipped; text XML is told by the "<" that follows, everything else (empty input
// included) goes to the binary reader, whose error is returned as it is. In text XML, names have
// invalid UTF-8 replaced by U+FFFD and values are normalised; any fault there is "invalid
// environment XML" at the reader's position.
[[nodiscard]] Result<std::vector<Element>> elements(Bytes bytes);

// The numbers of a parameter value: split at ASCII white space, empty pieces skipped, each a
// 32-bit float; absent when any piece does not parse or is infinite or not a number.
std::optional<std::vector<float>> floats(std::string_view text);

struct Lighting {
  // Every attribute of every "param" directly under the root; a later one of the same name wins.
  std::map<std::string, std::string, std::less<>> params;
  // The "rainfall" of the last "WEATHER" directly under the root.
  std::optional<bool> rainfall;

  std::optional<std::array<float, 3>> rgb(std::string_view name) const;
  std::optional<float> scalar(std::string_view name) const;
  std::optional<std::vector<float>> values(std::string_view name) const;
  // The scalars "heightangle" and "rotationangle" in degrees, only when both exist.
  std::optional<std::pair<float, float>> sun() const;
  // The scalar "sky_rain_scale_u" exists and is above 0.
  bool sky_rain() const;
};

// A "lighting" root with at least one parameter.
[[nodiscard]] Result<Lighting> read_lighting(Bytes bytes);

using Attributes = std::map<std::string, std::string, std::less<>>;

// The game's weather effects. A switch is on when its value is a 32-bit float other than zero
// (not a number counts as other than zero); missing or unparsable is off.
struct WeatherFx {
  // Each element directly under the root by name, with all its attributes; a later one wins.
  std::map<std::string, Attributes, std::less<>> effects;
  bool enable = false;             // the root's "enable"
  bool rainfall_enable = false;    // "enable" of the last "rainfall"
  bool windscreen_enable = false;  // "enable" of the last "windscreen"
  bool drop_enable = false;        // its "drop_enable"
  bool wiper_enable = false;       // its "wiper_enable"
};

// A "weather_fx_list" root and its effects.
[[nodiscard]] Result<WeatherFx> read_weather_fx(Bytes bytes);

}  // namespace quor_formats::track_environment
