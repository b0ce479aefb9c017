#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/front_end_art/art_loader.hpp"
#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"

// The main-thread side of a front-end art (the results art, the livery carousel): an off-screen
// camera draws the art's scene into an image that a full-window interface node lays under the
// rest of the interface. This is what both arts do alike: taking the loader's outcome, binding
// the prepared textures, keeping the target at the main view's size and the sun's shadow
// cascades off the art's camera, and registering their systems.
namespace quor_app::live_art {

using ImageHandle = quor_engine::assets::Handle<quor_engine::image::Image>;
using Size = std::array<std::uint32_t, 2>;

// One opaque white pixel, not kept on the CPU: the texture of whatever a package lacks.
quor_engine::image::Image white_pixel();

// The prepared images once added to the store, in this order: a fallback texture (one opaque
// white pixel) for every texture a material names but the package lacks, the soft and the sharp
// reflection cube, then the named textures.
struct Textures {
  ImageHandle fallback;
  ImageHandle soft;
  ImageHandle sharp;
  std::map<std::string, ImageHandle, std::less<>> named;

  static Textures add(quor_engine::assets::Assets<quor_engine::image::Image>& images,
                      std::array<quor_engine::image::Image, 2>&& cubes,
                      std::map<std::string, quor_engine::image::Image, std::less<>>&& textures);

  // The texture named `name`; the fallback for none or a name the package lacks.
  ImageHandle texture(const std::optional<std::string>& name) const;
  // The images of a material definition: the cube it reflects, its dirt, pattern and diffuse.
  template <class MaterialDef>
  fe3d::Images bound(const MaterialDef& def) const {
    return {def.sharp ? sharp : soft, texture(def.dirt), texture(def.pattern), texture(def.diffuse)};
  }
};

// The art camera's target until the first resize: 16 by 16 sRGB texels.
quor_engine::image::Image target_image();
// The layout of the full-window node that shows the target.
quor_engine::ui::node::Node full_window();

// Makes the art camera draw while the art is shown, and only then (it is changed only when it
// differs).
void set_active(quor_engine::ecs::World& world, quor_engine::ecs::Entity camera, bool shown);

// Gives the target `wanted` as its size (a minimised window, with a zero side, keeps the one it
// has) and records it in `size`.
void follow_size(quor_engine::ecs::World& world, const std::optional<Size>& wanted, Size& size,
                 const ImageHandle& target, quor_engine::ecs::Entity display);

// Takes every art camera of `cameras` out of the sun's shadow cascades.
void drop_sun_cascades(quor_engine::ecs::World& world, const std::vector<quor_engine::ecs::Entity>& cameras);

// The loader's outcome and the main view camera the art goes under.
template <class T>
struct Taken {
  quor_engine::ecs::Entity main;
  Result<T> outcome;
};

// Once a main view camera exists and the loader has stored its outcome: the outcome, taken out of
// the slot, with the `Loading` resource removed. None until then.
template <class T>
std::optional<Taken<T>> take(quor_engine::ecs::World& world) {
  const auto cameras = world.query<const ViewerCamera>().entities();
  if (cameras.empty()) return std::nullopt;
  auto* loading = world.resource_mut<art_loader::Loading<T>>();
  if (loading == nullptr) return std::nullopt;
  std::optional<Result<T>> outcome = art_loader::take(*loading->slot);
  if (!outcome) return std::nullopt;
  world.remove_resource<art_loader::Loading<T>>();
  return Taken<T>{cameras.front(), std::move(*outcome)};
}

// The systems of an art.
struct Systems {
  void (*spawn)(quor_engine::ecs::World&);
  void (*resize)(quor_engine::ecs::World&);
  void (*update)(quor_engine::ecs::World&);
  void (*drop_sun_cascades)(quor_engine::ecs::World&);
};

// Adds the art's plug-ins: the front-end material kind and the display composite.
void add_plugins(quor_engine::App& app);

// Adds the art's systems, named in `scope` ("quor_app::results_art" names
// "quor_app::results_art::spawn" and so on): the spawn each update; in post-update the resize,
// then the update, both before transform propagation; the drop of the cascades after the sun's
// cascades are made and before their frusta.
void add_systems(quor_engine::App& app, std::string_view scope, const Systems& systems);

// Installs the art whose loader fills `slot`: its plug-ins, the `Loading` resource and its systems.
template <class T>
void install(quor_engine::App& app, std::shared_ptr<art_loader::Slot<T>> slot, std::string_view scope,
             const Systems& systems) {
  add_plugins(app);
  app.world().insert_resource(art_loader::Loading<T>{std::move(slot)});
  add_systems(app, scope, systems);
}

}  // namespace quor_app::live_art
