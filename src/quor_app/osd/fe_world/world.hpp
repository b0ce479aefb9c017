#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/camera/camera_noise.hpp"
#include "quor_app/camera/camera_spring.hpp"
#include "quor_app/core/result.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/display/osd.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}
namespace quor_app::input {
struct Actions;
}

// The front end's 3-D world behind the loading screen: every drawn mesh of one root node of a
// front-end scene with the surface material, and a camera that follows the scene's animated
// camera and target paths with a slow hand-held drift and a spring the player can nudge.
namespace quor_app::fe_world {

// What the world is built from.
struct Description {
  std::string scene_file;
  std::string texture_file;
  std::string root;
  std::string camera;
  std::string param_group;
  std::string reflection;
  std::string tweak_group;
  std::string zone;

  // The loading screen's world.
  static Description loading();
};

inline constexpr std::string_view param_file = "frontend/fe_paramcontrol.xml";
inline constexpr std::string_view render_file = "frontend/persistentdatarender.xml";

// The parameter element `name` of the group (its zone first, when one is named; then the group's
// own text before its first zone): from its quoted name to the next "/>". A plain scanner of the
// parameter file: comments are not removed. None when the group, the zone or the element is
// missing.
std::optional<std::string_view> param(std::string_view text, std::string_view group, std::optional<std::string_view> zone,
                                      std::string_view name);
// The float in `key="..."` of an element, trimmed; none when missing or not a number.
std::optional<float> attr(std::string_view element, std::string_view key);

// The lighting values the world reads from the parameter file.
struct WorldParams {
  std::array<float, 3> ambient{};  // 0..255
  std::array<float, 3> r_min{};
  std::array<float, 3> r_max{};
  float r_gamma = 0.0f;
  float r_scale = 0.0f;
};
// "no {group} {name}" for the first of ambient, r_min, r_gamma, r_max, r_scale that is missing.
[[nodiscard]] Result<WorldParams> read_params(std::string_view text, std::string_view group,
                                              std::optional<std::string_view> zone);

// Where a camera or target is at a time.
struct Path3 {
  quor_formats::osd::Matrix parent = quor_formats::osd::identity;
  std::optional<std::array<quor_formats::osd::Curve, 3>> curves;  // x, y, z
  std::array<float, 3> position{};                                // the node's own, when not animated
  std::array<float, 3> at(float t) const;
};
// The node's first three-curve translation channel, its local position and its parent's world.
Path3 path(const quor_formats::osd::Scene& scene, std::size_t node);

struct Part {
  std::size_t node = 0;
  quor_formats::osd::Matrix world = quor_formats::osd::identity;
  bool grafted = false;  // placed from a glyph instance
};
struct Drawn {
  std::vector<Part> parts;
  std::size_t screens_left = 0;
};
// The root's placed parts; a placed screen instance stays, but what it grafts is left out.
Drawn drawn(const quor_formats::osd::Scene& scene, std::size_t root);

// The spring the player nudges the view with, in two axes (x, y).
struct Spring {
  bool enabled = true;
  std::array<float, 2> position{};
  std::array<float, 2> velocity{};
  std::array<float, 2> target{};
  std::array<float, 2> active{};

  // The steps `seconds` is integrated in: 0.1 s each, the last one shorter.
  static std::vector<float> steps(float seconds);
  // One frame: `input` per axis (each -1..1) pulls the target, the centring pulls back.
  void advance(const camera_spring::Tweaks& tweaks, std::array<float, 2> input, float seconds);
};

// The input per spring axis: x is the tweak right less left, y up less down (zero without
// actions).
std::array<float, 2> spring_input(const input::Actions* actions);

// The spawned camera.
struct WorldCamera {
  Path3 camera;
  Path3 target;
  Spring spring;
  camera_spring::Tweaks spring_tweaks;
  bool noise_enabled = true;
  camera_noise::CameraNoise noise;

  // The camera at time 0, without drift or spring.
  quor_engine::transform::Transform transform() const;
  // One frame of `dt` seconds at time `t` with the player's `input`.
  quor_engine::transform::Transform step(float t, float dt, std::array<float, 2> input);
};

// Moves every world camera.
void follow(quor_engine::ecs::World& world);

// Builds the world into `app`: its parts, their surfaces and the camera, which it returns.
[[nodiscard]] Result<quor_engine::ecs::Entity> install(quor_engine::App& app, const std::filesystem::path& game_root,
                                                       const Description& description);

}  // namespace quor_app::fe_world
