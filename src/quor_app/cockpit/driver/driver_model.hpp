#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/race/start/suit.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_formats/render/neanim.hpp"

// The skinned driver figure, read once from the installation: its skeleton, its skin, a mesh per
// skinned instance with the textures they name, and the suit's pixels for a team-coloured suit;
// and the skeleton operations every driver pose uses.
namespace quor_app::driver {

// One skeleton node ("NODE" or "JOINTNODE"), in the package's node order.
struct Joint {
  std::optional<std::size_t> parent;  // always below the joint's own index
  Matrix4 local{};                    // relative to the parent
  std::string name;
};

// One skinned mesh instance of the skin.
struct Instance {
  // Positions, normals, the first texture set, four joint indices (widened to 16 bits) and four
  // joint weights a vertex, and 16-bit indices; kept readable on the CPU.
  quor_engine::render::mesh::Mesh mesh;
  std::string name;
  std::string shader;
  std::optional<std::string> diffuse;  // "TDiffuseAlphaMap"
  std::optional<std::string> mask;     // "TTintColourMask", only beside a diffuse
  std::uint32_t level = 0;             // detail variant, 0 to 5
};

// The file the model is read from, under the game root.
inline constexpr std::string_view model_file = "characters/models/driver_model.pssg";
// The skin whose instances are the driver's meshes.
inline constexpr std::string_view skin_name = "body_x4";

struct Model {
  std::vector<Joint> joints;
  std::vector<std::size_t> skin_joints;  // joint index of each skin joint
  std::vector<Matrix4> inverse_binds;    // one per skin joint
  std::vector<Instance> instances;
  std::map<std::string, std::vector<std::uint8_t>> textures;  // name to DDS file bytes
  // The decoded levels of the diffuse and mask of every instance that has both.
  std::map<std::string, std::vector<texture_upload::Level>> decoded;

  [[nodiscard]] static Result<Model> read(const std::filesystem::path& game_root);
  // The model of a package's bytes (what `read` does after reading the file).
  [[nodiscard]] static Result<Model> parse(std::span<const std::uint8_t> bytes);

  // The instance's suit in the three tints, as a DDS file; nothing without a decoded diffuse and
  // mask pair.
  std::optional<std::vector<std::uint8_t>> tinted(const Instance& instance, const suit::Tints& tints) const;

  // The model-space matrix of every joint in the interior's neutral seated pose: the first key of
  // the clip "Neutral" of "interiors/{0}/int_{0}_driver_anims.pssg". Nothing without that file or
  // clip; a broken file is an error.
  [[nodiscard]] Result<std::optional<std::vector<Matrix4>>> neutral(const std::filesystem::path& game_root,
                                                                   std::string_view interior) const;
};

// The detail variant of an instance name: N - 1 (at most 5) for a name whose last "_x" is
// followed by a decimal N of at least 1 (a sign allowed, nothing else); 0 otherwise.
std::uint32_t level(std::string_view name);

// A joint's key at one time: its rotation (x, y, z, w) and translation, each when keyed.
struct Key {
  std::optional<std::array<float, 4>> rotation;
  std::optional<std::array<float, 3>> translation;
};

// The pose at time 0 of a clip's channels, one entry per joint (channels of a joint's property
// add up).
std::vector<Key> first_key(std::span<const Joint> joints, std::span<const quor_formats::neanim::Channel> channels);

// Joint-local rigid matrices of a key pose: the key's rotation (unless it has no length) and
// translation in place of the joint's own; the joint's scale is dropped. As many as the shorter
// list.
std::vector<Matrix4> locals(std::span<const Joint> joints, std::span<const Key> pose);

// Joint-local matrices to model space, parents first. As many as the shorter list.
std::vector<Matrix4> world(std::span<const Joint> joints, std::span<const Matrix4> locals);

}  // namespace quor_app::driver
