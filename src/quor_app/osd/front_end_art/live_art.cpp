/*
 * Turns prepared images into asset handles, and keeps an off-screen camera, its target image and
 * the interface node that shows it in step with the window. The functions hold no state of their
 * own: the caller passes in the size last applied and the entities concerned. The systems
 * registered at the end depend on their order, with the resize and update ahead of transform
 * propagation and the cascade removal between the making of the sun's cascades and that of their
 * frusta.
 */
#include "quor_app/osd/front_end_art/live_art.hpp"

#include <algorithm>

#include "quor_app/osd/display.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::live_art {

namespace ui = quor_engine::ui::node;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;

Image white_pixel() {
  Image image;
  image.width = 1;
  image.height = 1;
  image.format = quor_engine::image::TextureFormat::Rgba8Unorm;
  // One Rgba8 texel takes exactly four bytes, so the size, the format and this data have to change
  // together.
  image.data = {0xff, 0xff, 0xff, 0xff};
  image.keep_cpu_copy = false;
  return image;
}

Textures Textures::add(quor_engine::assets::Assets<Image>& images, std::array<Image, 2>&& cubes,
                       std::map<std::string, Image, std::less<>>&& textures) {
  Textures out;
  out.fallback = images.add(white_pixel());
  // The position in `cubes` alone decides the role: index 0 becomes the soft cube, index 1 the
  // sharp one.
  out.soft = images.add(std::move(cubes[0]));
  out.sharp = images.add(std::move(cubes[1]));
  // The images are moved out of the map, but its keys are const, so each name is copied.
  for (auto& [name, image] : textures) out.named.emplace(name, images.add(std::move(image)));
  return out;
}

ImageHandle Textures::texture(const std::optional<std::string>& name) const {
  if (!name) return fallback;
  const auto found = named.find(*name);
  return found == named.end() ? fallback : found->second;
}

Image target_image() {
  Image image;
  image.width = 16;
  image.height = 16;
  image.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  image.render_target = true;
  return image;
}

ui::Node full_window() {
  ui::Node full;
  full.position = ui::Position::absolute;
  full.width = ui::Val::percent(100.0f);
  full.height = ui::Val::percent(100.0f);
  return full;
}

void set_active(World& world, Entity camera, bool shown) {
  if (auto* c = world.get_mut<quor_engine::camera::Camera>(camera); c != nullptr && c->active != shown) c->active = shown;
}

void follow_size(World& world, const std::optional<Size>& wanted, Size& size, const ImageHandle& target,
                 Entity display) {
  // `size` doubles as the guard: a request equal to it ends here, so the image and the node are
  // touched only on a real change. A window of 1280 by 0 ends here too.
  if (!wanted || (*wanted)[0] == 0 || (*wanted)[1] == 0 || *wanted == size) return;
  size = *wanted;
  if (auto* images = world.resource_mut<quor_engine::assets::Assets<Image>>()) {
    if (Image* image = images->get_mut(target)) {
      image->width = (*wanted)[0];
      image->height = (*wanted)[1];
      image->layers = 1;
    }
  }
  // The display node takes the image again so that it binds the resized texture. The art
  // camera's aspect follows its target's size.
  if (auto* node = world.get_mut<ui::MaterialNode>(display)) node->image = target;
}

void drop_sun_cascades(World& world, const std::vector<Entity>& cameras) {
  if (cameras.empty()) return;
  using quor_engine::render::shadow::Cascades;
  for (const Entity light : world.query<const quor_engine::render::light::DirectionalLight, const Cascades>().entities()) {
    const auto* cascades = world.get<Cascades>(light);
    // The read-only look comes first, so a light that holds no entry for these cameras is not
    // fetched for writing.
    if (cascades == nullptr || std::ranges::none_of(cameras, [&](Entity c) { return cascades->by_view.contains(c); })) {
      continue;
    }
    auto* changed = world.get_mut<Cascades>(light);
    for (const Entity camera : cameras) changed->by_view.erase(camera);
  }
}

void add_plugins(quor_engine::App& app) {
  // Without its material kind the art cannot be drawn; the spawn reports what the load gave.
  (void)fe3d::plugin(app);
  osd_scene::display::display_plugin(app);
}

void add_systems(quor_engine::App& app, std::string_view scope, const Systems& systems) {
  // The ordering constraints below refer to systems by these joined names, so both uses must build
  // the same string.
  const auto named = [&](std::string_view system) { return std::string(scope) + "::" + std::string(system); };
  app.add_system(quor_engine::Stage::update, named("spawn"), systems.spawn);
  constexpr std::string_view propagation = quor_engine::labels::transform_propagation;
  app.add_system(quor_engine::Stage::post_update, named("resize"), systems.resize).before(propagation);
  app.add_system(quor_engine::Stage::post_update, named("update"), systems.update)
      .after(named("resize"))
      .before(propagation);
  // Run any earlier, the entries would be made after the removal; run any later, frusta would
  // already have been made from them.
  app.add_system(quor_engine::Stage::post_update, named("drop_sun_cascades"), systems.drop_sun_cascades)
      .after(quor_engine::render::shadow::labels::update_cascades)
      .before(quor_engine::render::shadow::labels::update_cascade_frusta);
}

}  // namespace quor_app::live_art
