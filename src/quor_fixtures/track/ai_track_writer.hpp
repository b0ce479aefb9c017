#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes the AI data of a route: "ai_track.xml" (tracks of gates with their waypoints, links
// and brake lines) and "ai_vehicle_track.xml" (brake lines per car class), from plain
// descriptions. Trees are returned as well as bytes, so tests can spoil one element.
namespace quor_fixtures::ai {

struct Gate {
  std::array<float, 3> position{};
  std::array<float, 3> normal{1.0f, 0.0f, 0.0f};
  float racing_line = 0.0f;
  float left_track_limit = -6.0f;
  float right_track_limit = 6.0f;
  float left_racing_limit = -5.0f;
  float right_racing_limit = 5.0f;
};

struct Brake {
  float max_speed = 30.0f;
  float min_speed = 10.0f;
  float distance_modifier = 1.0f;
  std::optional<float> drift_speed;
  std::optional<float> hold_time;
};

struct Track {
  std::string name = "default";
  std::vector<Gate> gates;
  std::vector<std::pair<std::size_t, std::size_t>> links;   // (from gate, to gate)
  std::vector<std::pair<std::size_t, Brake>> brake_lines;   // (gate, data)
};

// One "brake_data" element.
binxml::Element brake_data(const Brake& brake);
// One "gate" element with id `id`: its five waypoints, then "position" and "normal".
binxml::Element gate(std::size_t id, const Gate& gate);
// One "track" element: "gates", "links", "brake_lines".
binxml::Element track(const Track& track);
// The root "ai_track_data" (version_major 3) holding the tracks.
binxml::Element document(const std::vector<Track>& tracks);
std::vector<std::uint8_t> write(const std::vector<Track>& tracks);

// A closed loop of `gates` gates on an ellipse about the origin (radii along x and z), each
// linked to the next and the last back to the first, normals pointing inwards (to the right of
// the direction of travel, as the line's smoothed normals do in the right-handed world), and
// `brake_lines` brake lines on gates spread evenly round it.
Track oval(std::size_t gates, float radius_x, float radius_z, std::size_t brake_lines);

// "ai_vehicle_track.xml": per track name, the car classes and their brake lines by id.
struct VehicleClass {
  std::string name;
  std::vector<std::pair<std::size_t, Brake>> brake_lines;  // (id, data)
};
struct VehicleTrack {
  std::string name = "default";
  std::vector<VehicleClass> classes;
};
binxml::Element vehicle_document(const std::vector<VehicleTrack>& tracks);

}  // namespace quor_fixtures::ai
