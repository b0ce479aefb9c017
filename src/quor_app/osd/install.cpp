/*
 * Turns the display scene, its configuration and the fonts it names into engine assets and leaves
 * them in the app's world as one `Loaded` resource. `install` reads and checks scene,
 * configuration and fonts first, then registers the display pipeline, uploads images, converts the
 * materials that use those images and builds the node meshes. The helpers return the first error
 * with its cause, and `install` passes it straight up. `Loaded` and `Installed` go in after the
 * last step that can fail, so a failed call adds neither.
 */
#include "quor_app/osd/install.hpp"

#include <utility>

#include <fmt/format.h>

#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/osd/display.hpp"
#include "quor_app/osd/material.hpp"
#include "quor_app/osd/view.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/file.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd_font.hpp"

namespace quor_app::osd_scene {

namespace osd = quor_formats::osd;
using quor_engine::assets::Assets;
using quor_engine::image::Image;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;

namespace {

// A file of the installed game by its path relative to the game root; a failure names that path.
Result<std::vector<std::uint8_t>> read_game_file(const std::filesystem::path& root, std::string_view relative) {
  auto bytes = quor_base::file::read(root / relative, viewer_limit);
  if (!bytes) return fail(fmt::format("{}: {}", relative, bytes.error().message()));
  return std::move(*bytes);
}

// A font goes through three stages, file bytes, package tree and font record. A failure in any of
// them is prefixed with the path below the game root, since one configuration can name several
// packages.
Result<text::Font> read_font(const std::filesystem::path& root, const std::string& package) {
  const std::string path = std::string(fonts_folder) + package;
  QUOR_TRY(const auto bytes, read_game_file(root, path));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(fmt::format("{}: {}", path, tree.error().text()));
  const auto record = osd::read_font(*tree);
  if (!record) return fail(fmt::format("{}: {}", path, record.error().text()));
  return text::font(*record);
}

// Without a render app this succeeds after adding the display plugin, so a headless run still
// installs. With one, both registries have to exist before the shader or the kind is registered.
Result<void> add_pipeline(quor_engine::App& app) {
  display::display_plugin(app);
  auto* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return {};
  auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
  auto* kinds = app.world().resource_mut<quor_engine::render::material::Kinds>();
  if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
  material::add_shader(*shaders);
  // The kind is registered once; the check lets a second call on the same app pass over it.
  if (!kinds->contains(material::kind_name)) QUOR_TRY(material::register_kind(*kinds));
  return {};
}

}  // namespace

// The install test compares this line character by character, so a new field or another order has
// to be changed there too.
std::string trace_line(std::size_t nodes, std::size_t materials, std::size_t textures, std::size_t animations,
                       std::size_t fonts) {
  return fmt::format("osd_scene nodes={} materials={} textures={} animations={} fonts={}", nodes, materials, textures,
                     animations, fonts);
}

Result<void> install(quor_engine::App& app, const std::filesystem::path& game_root) {
  QUOR_TRY(const auto scene_bytes, read_game_file(game_root, scene_path));
  const auto tree = quor_formats::pssg::read_tree(scene_bytes);
  if (!tree) return fail(fmt::format("dial2.pssg: {}", tree.error().text()));
  auto scene = osd::read_scene(*tree);
  if (!scene) return fail(fmt::format("dial2.pssg: {}", scene.error().text()));
  // The camera is optional in the scene record and is dereferenced just below, so a scene without
  // one ends here.
  if (!scene->camera) return fail("dial2.pssg has no camera");

  Loaded loaded;
  loaded.camera_world = scene->camera->world;
  loaded.fov = scene->camera->fov;
  loaded.near = scene->camera->near;
  loaded.far = scene->camera->far;

  QUOR_TRY(const auto config, read_game_file(game_root, config_path));
  auto text_fonts = osd::text_fonts(config);
  if (!text_fonts) return fail(fmt::format("sceneconfig.xml: {}", text_fonts.error().text()));
  const auto packages = osd::font_packages(config);
  if (!packages) return fail(fmt::format("sceneconfig.xml: {}", packages.error().text()));
  loaded.text_fonts = std::move(*text_fonts);
  // `text_fonts` holds font indices, so the fonts are stored in package order. One that cannot be
  // read fails the install instead of being skipped, which would shift the later indices.
  for (const auto& package : *packages) {
    QUOR_TRY(auto font, read_font(game_root, package));
    loaded.fonts.push_back(std::move(font));
  }

  QUOR_TRY(add_pipeline(app));

  // A run without a renderer keeps no asset stores: the scene is read and checked all the same,
  // its assets go into stores of this call and nothing is ever drawn.
  auto& world = app.world();
  Assets<Image> own_images;
  Assets<StandardMaterial> own_materials;
  Assets<Mesh> own_meshes;
  auto* image_store = world.resource_mut<Assets<Image>>();
  auto* material_store = world.resource_mut<Assets<StandardMaterial>>();
  auto* mesh_store = world.resource_mut<Assets<Mesh>>();
  auto& images = image_store != nullptr ? *image_store : own_images;
  material::SceneImages scene_images;
  for (std::size_t i = 0; i < scene->textures.size(); ++i) {
    const auto& texture = scene->textures[i];
    quor_engine::image::ImageSampler sampler;
    // Wraps run parallel to the textures by index. A texture past their end keeps the default
    // sampler; otherwise Clamp gives clamp_to_edge and anything else gives repeat, for u and v
    // separately.
    if (i < scene->wraps.size()) {
      using quor_engine::image::SamplerAddress;
      using quor_formats::texture::Wrap;
      sampler.address_u = scene->wraps[i].first == Wrap::Clamp ? SamplerAddress::clamp_to_edge : SamplerAddress::repeat;
      sampler.address_v = scene->wraps[i].second == Wrap::Clamp ? SamplerAddress::clamp_to_edge : SamplerAddress::repeat;
    }
    const auto dds = texture.validated_dds();
    auto image = texture_upload::image_with_color_space(dds.bytes, sampler, true);
    if (!image) return fail(image.error());
    scene_images.textures.insert_or_assign(std::string(texture.id), images.add(std::move(*image)));
  }
  for (const auto& cubemap : scene->cubemaps) {
    QUOR_TRY(auto image, material::cube(cubemap));
    scene_images.cubes.insert_or_assign(cubemap.id, images.add(std::move(image)));
  }

  auto& materials = material_store != nullptr ? *material_store : own_materials;
  // The conversion is given the handles in `scene_images`, so both loops above have to be done
  // first.
  auto converted = material::convert(scene->materials, scene_images, materials);
  loaded.materials = std::move(converted.states);
  loaded.material_names = std::move(converted.names);

  auto& meshes = mesh_store != nullptr ? *mesh_store : own_meshes;
  // One entry per node, empty for a node that draws nothing, so `meshes[i]` belongs to
  // `scene.nodes[i]`.
  for (const auto& node : scene->nodes) {
    if (node.render) {
      loaded.meshes.emplace_back(meshes.add(text::engine_mesh(node.render->mesh)));
    } else {
      loaded.meshes.emplace_back(std::nullopt);
    }
  }

  // Written before the textures are cleared, or the line would say textures=0.
  quor_base::trace::line(trace_line(scene->nodes.size(), scene->materials.size(), scene->textures.size(),
                                    scene->animations.size(), loaded.fonts.size()));

  // The payloads are views into the package, which goes with this call.
  scene->textures.clear();
  scene->cubemaps.clear();
  loaded.scene = std::move(*scene);
  world.insert_resource(std::move(loaded));
  view::add_render_systems(app);
  world.insert_resource(Installed{});
  world.insert_resource_if_absent<mesh_stream::MeshStream>();
  view::add_systems(app);
  return {};
}

}  // namespace quor_app::osd_scene
