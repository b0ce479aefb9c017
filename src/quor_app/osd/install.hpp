#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_formats/display/osd.hpp"

namespace quor_engine {
class App;
}

// Loading the race HUD's display scene from the installed game: the scene, its text-font
// configuration, the display fonts, its textures and cube maps become engine images, materials
// and meshes, left in `Loaded` for the first frame that can show them.
namespace quor_app::osd_scene {

inline constexpr std::string_view scene_path = "Osd/dial2.pssg";
inline constexpr std::string_view config_path = "Osd/sceneconfig.xml";
inline constexpr std::string_view fonts_folder = "frontend/fonts/";

// The loaded display scene, from `install` until the scene is built.
struct Loaded {
  // The scene record without its texture and cube-map payloads (those are uploaded already).
  quor_formats::osd::Scene scene;
  quor_formats::osd::Matrix camera_world = quor_formats::osd::identity;
  float fov = 0.0f;  // degrees, vertical
  float near = 0.0f;
  float far = 0.0f;
  std::vector<std::optional<quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>>> meshes;  // per node
  std::vector<MaterialState> materials;
  std::map<std::string, std::size_t, std::less<>> material_names;
  std::vector<text::Font> fonts;
  std::map<std::string, std::uint32_t> text_fonts;  // text node short name -> font index
};

// Present once `install` has succeeded.
struct Installed {};

// The trace record of a loaded scene.
std::string trace_line(std::size_t nodes, std::size_t materials, std::size_t textures, std::size_t animations,
                       std::size_t fonts);

// Loads the scene below `game_root` and adds the display's systems. A failure leaves `Loaded` and
// `Installed` out and is returned as the reason the HUD goes without the display.
[[nodiscard]] Result<void> install(quor_engine::App& app, const std::filesystem::path& game_root);

}  // namespace quor_app::osd_scene
