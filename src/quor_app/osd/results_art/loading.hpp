#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/osd/front_end_art/art_loader.hpp"
#include "quor_app/menus/post_race/view.hpp"
#include "quor_app/osd/front_end_art/lights.hpp"
#include "quor_app/osd/results_art/layout.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_engine {
class App;
}

// The results art: the 3-D scene behind the race's result screens, read and prepared from the
// front-end database scenes on a loader thread while the race is built, and taken over by the
// main thread once it is ready. The art is decoration: whatever goes wrong with it, the race goes
// on without it.
namespace quor_app::results_art {

inline constexpr std::array<std::string_view, 3> databases = {
    "frontend/fePersistentDatabase.pssg", "frontend/feNonPersistentDatabase.pssg", "frontend/fe_DLC_0.pssg"};
inline constexpr std::string_view texture_package = "frontend/b_persistent.pssg";
inline constexpr std::string_view cube_package = "Osd/dial2.pssg";
inline constexpr std::string_view param_file = "frontend/fe_paramcontrol.xml";

using Mesh = quor_engine::render::mesh::Mesh;
using Image = quor_engine::image::Image;

// Everything the spawn needs, moved from the loader thread as one value.
struct Prepared {
  std::vector<Layout> layouts;                         // in screen order
  std::vector<std::vector<std::optional<Mesh>>> meshes;  // per layout, per item: none for a text
  std::map<std::string, Image, std::less<>> textures;
  std::array<Image, 2> cubes;  // soft, sharp
  Fonts fonts;
  fe3d::Lights lights;
};

// Reads and prepares the art below `game_root`; reads nothing else and keeps no state.
[[nodiscard]] Result<Prepared> prepare(const std::filesystem::path& game_root);

// The one-shot hand-over from the loader thread, and the resource that holds it until the spawn
// has taken the loader's outcome.
using Slot = art_loader::Slot<Prepared>;
using Loading = art_loader::Loading<Prepared>;

// Whether the art exists (false until the spawn has made it).
struct Ready {
  bool ready = false;
};

// What the art is asked to show: nothing, or one post-race page.
struct Shown {
  std::optional<post_race::View> view;
};

// The loader thread's work: prepares and stores the outcome (an exception as its text).
void load(const std::filesystem::path& game_root, const std::shared_ptr<Slot>& slot);

// The display fonts every text item of the layouts names, each read once; `on_read` hears the
// relative path of each package read.
[[nodiscard]] Result<Fonts> load_fonts(const std::filesystem::path& game_root, std::span<const Layout> layouts,
                                       const std::function<void(std::string_view)>& on_read = {});

// One display font of the front end, "frontend/fonts/{name}.PSSG" else ".pssg" (whatever is at
// the first name is the font); `on_read` hears the relative path before it is read.
[[nodiscard]] Result<osd_scene::text::Font> read_font(const std::filesystem::path& game_root, std::string_view name,
                                                      const std::function<void(std::string_view)>& on_read = {});

// Starts a detached job; false when the system refuses the thread.
using Starter = art_loader::Starter;
using art_loader::start_detached;

// The records the spawn prints.
std::string failed_record(std::string_view error);
std::string loaded_record(const Layout& layout, std::size_t textures, Screen screen);

// Installs the art into a race or viewer application being built (see the settings'
// QUOR_RESULTS_ART_OFF). A thread that cannot start is a failed load: reported on the first
// frame the art could spawn, and the race goes on.
struct Switches {
  bool off = false;               // QUOR_RESULTS_ART_OFF: no art at all
  std::optional<double> shot;     // QUOR_RESULTS_SHOT: seconds before the window capture
  static Switches from_diagnostics();
};
void install(quor_engine::App& app, const std::filesystem::path& game_root, const Switches& switches,
             const Starter& start = start_detached);

// Takes the loader's outcome once a main view camera exists, reports it and builds the art.
void spawn(quor_engine::ecs::World& world);

}  // namespace quor_app::results_art
