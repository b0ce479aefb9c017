#pragma once

#include <array>
#include <cstddef>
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
#include "quor_app/osd/front_end_art/art_loader.hpp"
#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_app/osd/front_end_art/lights.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd.hpp"

namespace quor_engine {
class App;
}

// The livery carousel: the drum of sample pills behind the career screen's livery designer, each
// pill wearing one of the colours, pattern pictures or race numbers on offer. Its art is read
// from the front-end database scenes on a loader thread and taken over by the main thread once
// it is ready; it is decoration, so whatever goes wrong with it the career screen goes on.
namespace quor_app::livery_carousel {

using Image = quor_engine::image::Image;
using Point = std::array<float, 3>;

// Which livery choice the carousel shows.
enum class Kind : std::uint8_t { Colour = 0, Pattern = 1, Number = 2 };
inline constexpr std::array<Kind, 3> kinds = {Kind::Colour, Kind::Pattern, Kind::Number};
std::string_view kind_name(Kind kind);

enum class Role : std::uint8_t { pill = 0, picture = 1, number = 2, arrow = 3 };

inline constexpr std::string_view root_name = "livery_editor_root";
inline constexpr std::string_view garage_package = "frontend/b_garage.pssg";

struct MaterialDef {
  fe3d::Values values;
  std::optional<std::string> dirt;
  std::optional<std::string> pattern;
  std::optional<std::string> diffuse;
  bool sharp = false;  // reflects the sharp cube rather than the soft one
};

struct Item {
  quor_formats::osd::Mesh mesh;
  quor_formats::osd::Bounds bounds{};
  quor_formats::osd::Matrix world = quor_formats::osd::identity;
  std::optional<quor_formats::osd::TextLayout> text;
  std::size_t material = 0;  // into `Layout::materials`
  std::uint32_t family = 0;
  std::optional<Kind> kind;  // none for an arrow
  Role role = Role::pill;
};

struct Camera {
  Point eye{};
  Point target{};
  float fov = 60.0f;  // vertical, degrees
  float near = 0.1f;
  float far = 10000.0f;
};

struct Layout {
  std::vector<Item> items;               // in walk order
  std::vector<MaterialDef> materials;    // one per (scene, material), in order of first use
  std::optional<std::string> null_pattern;
  std::map<Kind, quor_formats::osd::Matrix> anchors;  // where each kind's pills turn
  Camera camera;
};

// The carousel laid out from the three database scenes, in their order.
[[nodiscard]] Result<Layout> layout(std::span<const quor_formats::osd::Scene> scenes);

// Everything the spawn needs, moved from the loader thread as one value.
struct Prepared {
  Layout layout;
  std::map<std::string, Image, std::less<>> textures;
  std::map<std::string, Image, std::less<>> patterns;  // by pattern name
  std::array<Image, 2> cubes;                          // soft, sharp
  std::string cube_source;                             // the package they came from
  std::optional<osd_scene::text::Font> font;
  fe3d::Lights lights;
};

// Reads and prepares the carousel below `game_root` for the livery patterns `pattern_names`;
// reads nothing else and keeps no state. `on_read` hears the relative path of each file read.
[[nodiscard]] Result<Prepared> prepare(const std::filesystem::path& game_root,
                                       std::span<const std::string> pattern_names,
                                       const std::function<void(std::string_view)>& on_read = {});

// The one-shot hand-over from the loader thread, and the resource that holds it until the spawn
// has taken the loader's outcome.
using Slot = art_loader::Slot<Prepared>;
using Loading = art_loader::Loading<Prepared>;

// The loader thread's work: prepares and stores the outcome (an exception as its text).
void load(const std::filesystem::path& game_root, const std::vector<std::string>& pattern_names,
          const std::shared_ptr<Slot>& slot);

using Starter = art_loader::Starter;

// Installs the carousel into the career screen application being built. With
// QUOR_LIVERY_CAROUSEL_OFF only `Shown` is inserted. A thread that cannot start is a failed
// load: reported on the first frame the carousel could spawn, and the career screen goes on.
void install(quor_engine::App& app, const std::filesystem::path& game_root, std::vector<std::string> pattern_names,
             bool off, const Starter& start = art_loader::start_detached);
// The same, with the switch read from the settings' diagnostics.
void install(quor_engine::App& app, const std::filesystem::path& game_root, std::vector<std::string> pattern_names);

}  // namespace quor_app::livery_carousel
