#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

// The source game's AI data of a route: the gates, links and brake lines of each AI track in
// "ai_track.xml", and the brake lines of each car class in "ai_vehicle_track.xml". The readers
// take an already parsed binary XML document; a failure's offset is the index of the offending
// element in the document's element list where one is known, else 0.
namespace quor_formats::ai {

// What a car should do from a gate on: the speeds to brake to and how.
struct BrakeData {
  float max_speed = 0.0f;
  float min_speed = 0.0f;
  float drift_speed = 0.0f;  // max_speed - 5 when the file gives none
  float distance_modifier = 0.0f;
  float hold_time = -1.0f;   // -1 when the file gives none

  bool operator==(const BrakeData&) const = default;
};

// One gate across the track. The last five values are lateral offsets from `position` along
// `normal`.
struct Gate {
  std::array<float, 3> position{};
  std::array<float, 3> normal{};
  float racing_line = 0.0f;
  float left_track_limit = 0.0f;
  float right_track_limit = 0.0f;
  float left_racing_limit = 0.0f;
  float right_racing_limit = 0.0f;

  bool operator==(const Gate&) const = default;
};

struct Link {
  std::size_t from = 0;
  std::size_t to = 0;

  bool operator==(const Link&) const = default;
};

// One AI track of a route; every list holds at least one entry, links and brake lines name
// gates of the list.
struct Track {
  std::vector<Gate> gates;
  std::vector<Link> links;                               // file order
  std::vector<std::pair<std::size_t, BrakeData>> brake_lines;  // (gate, data), file order
};

// A car class's brake lines indexed by id; ids the file skips are empty.
using ClassBrakeLines = std::vector<std::optional<BrakeData>>;

// The track `name` ("default", "reverse") of "ai_track.xml", with the racing line of `kind`
// ("optimal", "drift", "start"); a gate without a line of that kind keeps its optimal line.
[[nodiscard]] Result<Track> track_named(const binxml::Document& document, std::string_view name,
                                        std::string_view kind);

// The class names of the track `name` in "ai_vehicle_track.xml" (none when the track is absent).
[[nodiscard]] Result<std::vector<std::string>> class_names_on(const binxml::Document& document,
                                                              std::string_view name);

// The brake lines of a class on a track of "ai_vehicle_track.xml"; none when the track or the
// class is absent. The list has (last id + 1) entries.
[[nodiscard]] Result<std::optional<ClassBrakeLines>> class_brake_lines_on(const binxml::Document& document,
                                                                          std::string_view name,
                                                                          std::string_view class_name);

// A "brake_data" element: "max_speed", "min_speed" and "distance_modifier" required,
// "drift_speed" and "hold_time" optional.
[[nodiscard]] Result<BrakeData> brake_data(const binxml::Document& document, std::size_t element);

}  // namespace quor_formats::ai
