#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor_formats/core/bytes.hpp"

// A route's replay camera configuration ("replay_camera_config.xml", binary XML) for the replay
// director: TV cameras with typed parameters, camera paths of points and values, and activation
// zones (boxes along the track) whose entry switches to a camera.
//
// An activation zone is written as
//   <ActivationZone shape="box">
//     <Parameter name="position" type="vector3" x=".." y=".." z=".."/>
//     <Parameter name="size" type="vector3" x=".." y=".." z=".."/>
//     <Parameter name="orientation" type="Quaternion" x=".." y=".." z=".." w=".."/>
//     <EventHandler name="entry" action="ActivateCamera" camera="name"/>
//   </ActivationZone>
// with its parameters read as a camera's are.
namespace quor_formats::replay_cameras {

using Vec3 = std::array<float, 3>;
using Quaternion = std::array<float, 4>;  // x, y, z, w

// A parameter's value: scalar, flag, vector or quaternion.
using Value = std::variant<float, bool, Vec3, Quaternion>;

using Attributes = std::vector<std::pair<std::string, std::string>>;  // in file order
using Parameters = std::vector<std::pair<std::string, Value>>;        // in file order

// The first entry called `name`, if any.
template <class T>
const T* get(const std::vector<std::pair<std::string, T>>& entries, std::string_view name) {
  for (const auto& [key, value] : entries) {
    if (key == name) return &value;
  }
  return nullptr;
}

struct Camera {
  Attributes attributes;  // among them "name", "type" ("zoom" or "static"), "sourcePath", "targetPath"
  Parameters parameters;

  std::optional<std::string_view> attribute(std::string_view name) const;
  // The first parameter of that name, when it is of that kind.
  std::optional<float> scalar(std::string_view name) const;
  std::optional<bool> flag(std::string_view name) const;
  std::optional<Vec3> vector(std::string_view name) const;
  std::optional<Quaternion> quaternion(std::string_view name) const;
};

struct Path {
  std::string name;       // "ident"
  Attributes attributes;  // among them "type", "time", "duration", "loop"
  std::vector<Vec3> points;
  std::vector<float> values;

  std::optional<std::string_view> attribute(std::string_view name) const;
  // Whether the attribute is exactly "true".
  bool flag(std::string_view name) const;
};

struct Zone {
  Vec3 position{};
  Vec3 size{};
  Quaternion orientation{};
  std::string camera;  // what the entry event activates; empty without an event handler
};

struct Config {
  std::string route;           // the root's "route", empty when absent
  std::string initial_camera;  // the root's "initialCamera", empty when absent
  std::vector<Camera> cameras;
  std::vector<Path> paths;
  std::vector<Zone> zones;

  // The first camera whose "name" is `name`, and the first path whose "ident" is.
  const Camera* camera(std::string_view name) const;
  const Path* path(std::string_view name) const;
};

// The binary XML reader's errors pass through; every other error has the index of the offending
// element as its offset.
[[nodiscard]] Result<Config> read(Bytes bytes);

// The text without surrounding white space and trailing "f" characters as a finite 32-bit float,
// else "replay camera value is not a finite number" (offset 0).
[[nodiscard]] Result<float> number(std::string_view text);

}  // namespace quor_formats::replay_cameras
