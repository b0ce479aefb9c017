#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_tools/race/route.hpp"

// The route's trees as ordinary parts of the race scene: every tree draw of "trees.pssg" becomes
// one part carrying one matrix per placement of its prototype in "trees.bin", registered with the
// ornament detail levels, with the diffuse maps of "treestextures.pssg". The flat sheets among
// them turn towards the main camera every frame on the CPU (`present`).
namespace quor_app::source_trees {

// What the impostor cards' lighting needs of a card part.
struct CardLight {
  std::string normal_atlas;  // "trees/<normal texture>"
  float light_wrap = 0.0f;
  float inv_foliage_density = 0.0f;
  bool operator==(const CardLight&) const = default;
};

struct Cards {
  std::map<std::string, CardLight> lighting;                      // part name to its lighting
  std::map<std::string, std::vector<std::uint8_t>> normal_atlases;  // atlas key to validated DDS bytes
};

// Nothing is added to the scene unless every read and check passes.
[[nodiscard]] Result<Cards> append(const std::filesystem::path& root, const quor_tools::route::Route& route, Car& scene,
                                   bool coverage, bool shaded);
// As above with the detail-level switch given.
[[nodiscard]] Result<Cards> append(const std::filesystem::path& root, const quor_tools::route::Route& route, Car& scene,
                                   bool coverage, bool shaded, bool levels);

// Tree name to its three detail distances, from the route's optional "tree_attributes.xml".
using Distances = std::map<std::string, std::array<float, 3>>;
[[nodiscard]] Result<Distances> tree_distances(const std::filesystem::path& root, const quor_tools::route::Route& route);

// 0 under a node whose id ends "_x0", 1 under "_x2"; none when the walk reaches a root first.
std::optional<std::uint8_t> level_of(const quor_formats::pssg::Tree& tree, std::size_t node);

using VertexLayout = quor_engine::render::mesh::VertexLayout;
struct Facing;

// What a sheet mesh offers to be turned: its vertex centres, corner offsets, for cards the atlas
// base coordinates, its packed vertices and their layout.
struct FacingSource {
  std::vector<quor_engine::math::Vec3> centres;
  std::vector<std::array<float, 2>> corners;
  std::optional<std::vector<std::array<float, 2>>> atlas;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  VertexLayout layout;
  bool cylindrical = false;  // cards and sheets stay upright; facing foliage turns freely
  bool not_sheet = true;

  // None for names outside "trees/card/", "trees/sheet/" and "trees/facing/" and for meshes
  // lacking what the kind needs.
  static std::optional<FacingSource> from_mesh(std::string_view name, const quor_engine::render::mesh::Mesh& mesh);
  // One placed sheet, its normals pointing up (upright kinds) or out from the centre.
  static Facing placed(const FacingSource& source, const Matrix4& matrix);
};

// A placed sheet (component).
struct Facing {
  quor_engine::math::Affine placement;
  std::array<quor_engine::math::Vec3, 3> inverse{};  // columns of the placement's inverse linear part
  std::vector<quor_engine::math::Vec3> centres;
  std::vector<std::array<float, 2>> corners;
  std::optional<std::vector<std::array<float, 2>>> atlas;
  VertexLayout layout;
  std::vector<std::uint8_t> bytes;  // the template: the mesh's vertices with the placed normals
  std::shared_ptr<const std::vector<std::uint8_t>> original;
  bool cylindrical = false;
  bool not_sheet = true;
  float size = 1.0f;  // the length of the placement's X axis
  // The sheet casts a shadow, so it gets a sun-facing twin in the shadow maps (shadow_twins.hpp).
  bool shadow_twin = false;
};

// Off only when QUOR_CARD_BLEND is exactly "0"; read once.
bool blend_views();

// The view of the atlas and the weight of the next one for a bearing θ (radians) of the camera.
struct View {
  std::uint32_t view = 0;
  float weight = 0.0f;
  bool operator==(const View&) const = default;
};
View view_of(float theta, bool blend);
// The same from the atlas position a = θ·(−4/π) + 2.
View view_at(float a, bool blend);

// The camera a frame is turned towards.
struct Eye {
  quor_engine::math::Vec3 position{};
  quor_engine::math::Vec3 right{1, 0, 0};
  quor_engine::math::Vec3 up{0, 1, 0};
};

// Appends the sheet's vertex bytes turned towards `eye` to `out`; false (nothing appended) for a
// sheet without positions or whose layout does not fit its bytes.
bool turned(const Facing& facing, const Eye& eye, bool blend, std::vector<std::uint8_t>& out);

// The sheet's mesh with every sheet turned once towards a sun shining along `sun` (unit): cards
// and sheets upright towards it, facing foliage square to the light's `right` and `up`; cards
// also show the atlas view seen from the sun.
quor_engine::render::mesh::Mesh sun_faced(const Facing& facing, const quor_engine::render::mesh::Mesh& mesh,
                                          quor_engine::math::Vec3 right, quor_engine::math::Vec3 up,
                                          quor_engine::math::Vec3 sun);

// Gives every spawned tree entity whose mesh offers a sheet its `Facing`, one source per mesh,
// placed by the entity's transform, with a shadow twin unless it casts no shadow; the scene set-up
// calls it with the tree parts it spawned.
void place_sheets(quor_engine::ecs::World& world, std::span<const quor_engine::ecs::Entity> trees);

// The per-frame system: every visible sheet rewritten for the single viewer camera.
void present(quor_engine::ecs::World& world);
inline constexpr std::string_view present_label = "quor_app::source_trees::present";

// The accepted budget of QUOR_FACING_VISIBILITY: a plain decimal 1..360, no sign or leading zero.
std::optional<std::uint32_t> visibility_budget(std::string_view value);

// Registers `present` (after the drive's presentation and the replay camera) and the mesh stream.
void install(quor_engine::App& app);

}  // namespace quor_app::source_trees
