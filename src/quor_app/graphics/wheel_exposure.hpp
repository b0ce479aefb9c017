#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/race/presentation/wheel_presentation.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/matrix.hpp"

// A rotational motion blur of the player's wheels drawn on top of the scene: a closed cylinder
// (a hull) around each tyre sidewall, drawn among the transmissive draws, smears what the scene
// shows through it about the wheel's axle by the angle the wheel turns while the shutter is
// open. Only viewer cameras draw hulls (render layer 1); they cast no shadow and write no depth.
namespace quor_app::wheel_exposure {

// On each hull: its placement in the sidewall's frame (a quarter turn about the sidewall mesh's
// z axis, then to the centre of its bounds), the sidewall entity it follows (whose transform and
// visibility it copies) and the wheel it turns with, 0 to 3.
struct Hull {
  quor_engine::ecs::Entity source;
  quor_engine::math::Mat4 placement;
  std::uint64_t wheel = 0;
};

inline constexpr std::string_view kind_name = "wheel_exposure";
inline constexpr std::string_view shader_label = "quor_wheel_exposure.wgsl";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'5745'0001;
inline constexpr std::uint32_t hull_layer = 1;
inline constexpr std::uint32_t segments = 128;
inline constexpr std::uint32_t samples = 64;
namespace binding {
inline constexpr std::uint32_t wheel_world = 100;
inline constexpr std::uint32_t wheel_inverse = 101;
inline constexpr std::uint32_t controls = 102;
}  // namespace binding

// A sidewall mesh measured about its axle (its x axis): the centre of its bounds, the largest
// distance of a vertex from it across the axle plus 0.5 mm, and its width plus 1 mm.
struct Measure {
  quor_engine::math::Vec3 centre;
  float radius = 0.0f;
  float height = 0.0f;
  bool operator==(const Measure&) const = default;
};
// None without positions or when the mesh is not wheel-like: radius 0.1 to under 0.6 m and
// width 0.05 to under 0.5 m.
std::optional<Measure> measure(std::span<const quor_engine::math::Vec3> positions);

// Translation to `centre` times a +90 degree turn about z, its cosine as 32-bit floats give it.
quor_engine::math::Mat4 hull_matrix(quor_engine::math::Vec3 centre) noexcept;

// A closed cylinder about the local y axis: `segments` around, one along, both caps.
quor_engine::render::mesh::Mesh cylinder(float radius, float half_height);

// "wheel_exposure hulls={} scope=player-main-view approximation=opaque-scene-radial depth_write=false".
std::string attached_line(std::size_t hulls);

// The blur shader and the material kind that draws with it.
std::string fragment_text();
quor_engine::render::material::Extension extension();
std::vector<std::uint8_t> matrix_bytes(const quor_engine::math::Mat4& m);
std::vector<std::uint8_t> controls_bytes(const wheel_presentation::Sweep& sweep);
// A hull's material: the standard one at its defaults but fully transmissive, with the wheel's
// matrices and the controls at zero.
quor_engine::render::material::StandardMaterial hull_material(const quor_engine::math::Mat4& wheel_world);

// Registers the shader and the material kind (with a renderer), `attach` after start-up and
// `update` after the frame presentation.
[[nodiscard]] Result<> install(quor_engine::App& app);

// Gives the viewer cameras layer 1 and builds one hull per wheel-like sidewall of the player's
// car, then prints the line.
quor_engine::SystemResult attach(quor_engine::ecs::World& world);
// Per frame: each hull to its sidewall, with its visibility, matrices and swept angle.
quor_engine::SystemFn update();

}  // namespace quor_app::wheel_exposure
