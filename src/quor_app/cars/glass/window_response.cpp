/*
 * Draws the player's window glass through a child proxy with a layered copy of the material, while
 * the source part moves to a hidden render layer. install registers the shader, the material kind
 * and the resources, then two systems: attach makes the proxies, and sync runs after it to keep
 * them in step with their sources. Both use Cache, which keeps one layered copy per source handle
 * and refreshes it when the source's fingerprint changes. Two separately installed systems give
 * the mesh stream sort centres for transparent parts.
 */
#include "quor_app/cars/glass/window_response.hpp"

#include "quor_app/cars/reflection_radiance.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/options/mode_word.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::window_response {

namespace material = quor_engine::render::material;
namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::render::mesh::Mesh3d;
using material::MeshMaterial3d;
using material::StandardMaterial;

WindowLayer WindowLayer::of(Mode mode) noexcept {
  WindowLayer layer;
  // The combined mode is the environment mode plus depth writing: it fills controls 0 and 1 and
  // sets depth_write, and leaves controls 2 and 3 at their defaults.
  const bool environment = mode == Mode::environment || mode == Mode::combined;
  if (environment) layer.controls[0] = environment_mix, layer.controls[1] = environment_roughness;
  if (mode == Mode::fresnel) layer.controls[2] = fresnel_increment, layer.controls[3] = clear_pane_scale;
  layer.key.depth_write = mode == Mode::depth || mode == Mode::combined;
  // The zero variant sets both flags, because specialize looks at base_mip_zero only once
  // base_mip_diagnostic is set.
  layer.key.base_mip_diagnostic = mode == Mode::base_mip_control || mode == Mode::base_mip_zero;
  layer.key.base_mip_zero = mode == Mode::base_mip_zero;
  return layer;
}

// Only the controls travel with a material. The key is not in this data: it is bound into the
// extension at install, so all layered materials share the key of the one installed mode.
material::ExtensionData WindowLayer::data() const {
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  data.uniforms[controls_binding] = material::block_bytes(controls);
  return data;
}

std::expected<void, std::string> WindowLayer::specialize(Key key, quor_engine::render::pipeline::Descriptor& d,
                                                        const material::PipelineKey& pipeline) {
  // A pass without a depth state has nothing to switch on, so it is left as it is.
  if (key.depth_write && d.depth) d.depth->write = true;
  // Only the passes that draw the glass sample its base colour through the diagnostic's library;
  // a depth-only pass of a blended material has no fragment stage to give the defines.
  const bool drawn = pipeline.pass == material::Pass::main || pipeline.pass == material::Pass::side;
  if (key.base_mip_diagnostic && drawn) {
    // In a pass that draws the glass, a missing fragment stage is an error; going on would draw
    // without the defines and show a result that looks like a valid diagnostic.
    if (!d.fragment) return std::unexpected(std::string("window diagnostic has a fragment shader"));
    d.fragment->defines.push_back({std::string(base_mip_define), "true"});
    if (key.base_mip_zero) d.fragment->defines.push_back({std::string(base_mip_zero_define), "true"});
  }
  return {};
}

material::Extension extension(Key key) {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {controls_binding};
  e.fragment = fragment_shader;
  // The key is captured by value because the function is kept and called long after this one has
  // returned.
  e.specialize = [key](quor_engine::render::pipeline::Descriptor& d, const material::PipelineKey& pipeline) {
    return WindowLayer::specialize(key, d, pipeline);
  };
  return e;
}

namespace {

template <class T>
void append_handle(std::vector<std::uint8_t>& out, const std::optional<quor_engine::assets::Handle<T>>& handle) {
  // Two words keep the three cases apart: no handle gives {0, 0}, an index gives {1 + index,
  // generation}, and an id gives all ones and its value. The added 1 matters for index 0 with
  // generation 0, which would otherwise look like no handle.
  std::uint64_t words[2] = {0, 0};
  if (handle) {
    if (const auto* index = std::get_if<typename quor_engine::assets::Handle<T>::Index>(&handle->address)) {
      words[0] = 1 + index->index;
      words[1] = index->generation;
    } else {
      words[0] = ~std::uint64_t{0};
      words[1] = std::get<typename quor_engine::assets::Handle<T>::Id>(handle->address).value;
    }
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(words);
  // Each handle takes 16 bytes whether it is set or not, so a texture moved from one slot to
  // another changes the result.
  out.insert(out.end(), p, p + sizeof words);
}

// What a layered copy takes from its source, as bytes, so a changed source is seen at once.
std::vector<std::uint8_t> fingerprint(const StandardMaterial& m) {
  // Whatever should reach the layered copy has to be in these bytes. A field left out could change
  // on the same handle without the copy being refreshed.
  std::vector<std::uint8_t> out = material::uniform_bytes(m);
  for (const auto& texture : {m.base_colour_texture, m.emissive_texture, m.metallic_roughness_texture, m.normal_map_texture,
                              m.occlusion_texture}) {
    append_handle(out, texture);
  }
  // The floats are compared by their bits, so a NaN equals itself and does not cause a refresh on
  // every call.
  const float more[2] = {m.depth_bias, m.specular_transmission};
  const auto* p = reinterpret_cast<const std::uint8_t*>(more);
  out.insert(out.end(), p, p + sizeof more);
  out.push_back(static_cast<std::uint8_t>(m.alpha_mode));
  // Zero means no culling, and the added 1 keeps the first cull value apart from that.
  out.push_back(m.cull ? static_cast<std::uint8_t>(1 + static_cast<int>(*m.cull)) : 0);
  out.push_back(m.double_sided ? 1 : 0);
  out.push_back(m.unlit ? 1 : 0);
  return out;
}

StandardMaterial layered_copy(const StandardMaterial& source, Mode mode) {
  StandardMaterial copy = source;
  // The extension is the only field replaced; any extension data the source had does not reach the
  // copy.
  copy.extension = WindowLayer::of(mode).data();
  return copy;
}

}  // namespace

MaterialHandle Cache::material(const MaterialHandle& source, const StandardMaterial& value, Mode mode,
                               quor_engine::assets::Assets<StandardMaterial>& store) {
  // The source handle finds the entry and the fingerprint says whether it is stale. A stale copy
  // is rewritten under its old handle, so every proxy that uses it follows without being touched.
  // The mode is in neither, so a cache must serve a single mode.
  std::vector<std::uint8_t> seen = fingerprint(value);
  for (Made& made : made_) {
    if (!(made.source == source)) continue;
    if (made.seen != seen) {
      if (StandardMaterial* layered = store.get_mut(made.layered)) *layered = layered_copy(value, mode);
      made.seen = std::move(seen);
    }
    return made.layered;
  }
  // Callers pass a value that lives in this same store. The copy is complete before add runs, so
  // it does not matter if adding moves the store's contents.
  const MaterialHandle layered = store.add(layered_copy(value, mode));
  made_.push_back({source, layered, std::move(seen)});
  return layered;
}

// Matches the name without regard to case, after an optional car prefix and outer blanks are
// removed. "car0/Window Glass_left" matches; "window glasses" does not, because an "e" follows the
// name instead of "_" or the end.
bool window_glass(std::string_view material) noexcept {
  // Only a prefix that starts with "car" is cut. "body/window glass" keeps its prefix and fails
  // the comparison.
  if (const std::size_t slash = material.find('/'); slash != std::string_view::npos && material.starts_with("car")) {
    material.remove_prefix(slash + 1);
  }
  while (!material.empty() && (material.front() == ' ' || material.front() == '\t')) material.remove_prefix(1);
  while (!material.empty() && (material.back() == ' ' || material.back() == '\t')) material.remove_suffix(1);
  constexpr std::string_view name = "window glass";
  // Keeps the loop below in range, since it reads as many characters as the name has.
  if (material.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (quor_base::ascii::lower(material[i]) != name[i]) return false;
  }
  // The length is compared first, so the character after the name is read only when there is one.
  return material.size() == name.size() || material[name.size()] == '_';
}

namespace {

// Also used for the source of a proxy, because a proxy carries no MovingPart to read a material
// name from.
bool player_glass(const World& world, Entity e) {
  const auto* part = world.get<MovingPart>(e);
  return part != nullptr && !world.has<OpponentPart>(e) && window_glass(part->material);
}

}  // namespace

void attach(World& world) {
  const auto* settings = world.resource<Settings>();
  auto* cache = world.resource_mut<Cache>();
  auto* store = world.resource_mut<quor_engine::assets::Assets<StandardMaterial>>();
  // Any missing resource makes this a quiet no-op, so the system can run before the assets exist.
  if (settings == nullptr || settings->mode == Mode::off || cache == nullptr || store == nullptr) return;
  // The matches are gathered first and changed afterwards, since spawning and inserting while the
  // query runs would alter what it is walking over.
  std::vector<Entity> parts;
  world.query<const MovingPart, const Mesh3d, const MeshMaterial3d, const view::Aabb>()
      .without<HiddenSource>()
      .without<OpponentPart>()
      .without<Proxy>()
      .for_each([&](Entity e, const MovingPart& part, const Mesh3d&, const MeshMaterial3d& m, const view::Aabb&) {
        if (window_glass(part.material) && store->contains(m.material)) parts.push_back(e);
      });
  for (const Entity source : parts) {
    const MaterialHandle standard = world.get<MeshMaterial3d>(source)->material;
    const MaterialHandle layered = cache->material(standard, *store->get(standard), settings->mode, *store);
    // Read before the source is moved to the hidden layer below. Read afterwards, it would give
    // the proxy the hidden layer as well and the pane would vanish.
    const auto layers = world.get<view::RenderLayers>(source) ? *world.get<view::RenderLayers>(source) : view::RenderLayers{};
    // The transform is the identity and the source becomes the parent, so the proxy takes over the
    // source's place and follows every move without being updated.
    const Entity proxy = world.spawn_with(quor_engine::ecs::Name{std::string(proxy_name)}, Proxy{source},
                                          *world.get<Mesh3d>(source), MeshMaterial3d{layered},
                                          *world.get<view::Aabb>(source), quor_engine::transform::Transform{}, layers);
    quor_engine::ecs::set_parent(world, proxy, source);
    world.insert(source, HiddenSource{proxy});
    world.insert(source, view::RenderLayers{hidden_layer});
  }
  // This runs every frame, so the trace is written only when something was attached.
  if (parts.empty()) return;
  const std::string_view word = mode_word::name(settings->mode);
  quor_base::trace::line("window_response attached_parts=" + std::to_string(parts.size()) + " mode=" + std::string(word) +
                         " source_parity=false textures_alpha_geometry=unchanged scope=player-window-render-proxy");
  if (settings->mode == Mode::fresnel) {
    quor_base::trace::line(
        "window_fresnel stock_pbr_evaluations=1 normal_f0_increment=0.04 f0_max=0.16 clear_alpha_reference=165/255 "
        "opaque_frame_increment=0 depth_write=false physical_ior_parity=false");
  }
}

void sync(World& world) {
  const auto* settings = world.resource<Settings>();
  auto* cache = world.resource_mut<Cache>();
  auto* store = world.resource_mut<quor_engine::assets::Assets<StandardMaterial>>();
  if (settings == nullptr || cache == nullptr || store == nullptr) return;
  std::vector<Entity> sources;
  world.query<const HiddenSource>().for_each([&](Entity e, const HiddenSource&) { sources.push_back(e); });
  for (const Entity source : sources) {
    const Entity proxy = world.get<HiddenSource>(source)->proxy;
    // A proxy that is gone cannot take components, so its source is passed over.
    if (!world.alive(proxy)) continue;
    // Every frame through the cache: a source material whose value changed (a cracked pane's new
    // texture on the same handle) reaches the layered copy as surely as a new handle does.
    if (const auto* m = world.get<MeshMaterial3d>(source); m != nullptr && store->contains(m->material)) {
      const MaterialHandle layered = cache->material(m->material, *store->get(m->material), settings->mode, *store);
      // Inserted only when the handle differs. In the usual case the cache has refreshed the copy
      // in place and the proxy needs nothing.
      if (const auto* drawn = world.get<MeshMaterial3d>(proxy); drawn == nullptr || !(drawn->material == layered)) {
        world.insert(proxy, MeshMaterial3d{layered});
      }
    }
    // The mesh and the bounds are copied only in frames where the source's own changed, so the
    // proxy is not marked as changed all the time.
    if (const auto* mesh = world.get<Mesh3d>(source); mesh != nullptr && world.is_changed<Mesh3d>(source)) {
      world.insert(proxy, *mesh);
    }
    if (const auto* box = world.get<view::Aabb>(source); box != nullptr && world.is_changed<view::Aabb>(source)) {
      world.insert(proxy, *box);
    }
    const view::RenderLayers hidden{hidden_layer};
    // Other code may set the source's layers again. They are put back, because otherwise the
    // source and its proxy would both be drawn, one over the other.
    if (const auto* layers = world.get<view::RenderLayers>(source); layers == nullptr || !(*layers == hidden)) {
      world.insert(source, hidden);
    }
  }
}

namespace {

using Centres = std::vector<std::pair<Entity, quor_engine::math::Vec3>>;

void queue_centre(World& world, Entity e, const view::Aabb& box, const mesh_stream::MeshStream* stream, Centres& out) {
  const auto* global = world.get<quor_engine::transform::GlobalTransform>(e);
  // Without a global transform the local centre is returned as it is, which equals the world
  // centre only for a part at the origin.
  const quor_engine::math::Vec3 world_centre = global != nullptr ? global->affine.transform_point(box.box.centre) : box.box.centre;
  out.emplace_back(e, world_centre);
  // The stream takes the mesh-space point; the transparent phase carries it to world space with
  // the draw's own transform, so the draw sorts by this very centre.
  if (stream != nullptr) stream->sort_centre(e, box.box.centre);
}

}  // namespace

Centres queue_current_sort_centres(World& world) {
  Centres out;
  const auto* stream = world.resource<mesh_stream::MeshStream>();
  world.query<const MovingPart, const Mesh3d, const view::Aabb>().without<OpponentPart>().for_each(
      [&](Entity e, const MovingPart& part, const Mesh3d&, const view::Aabb& box) {
        // A source that has a proxy is queued here and its proxy below, so such a pane appears
        // twice in the result, once for each entity.
        if (window_glass(part.material)) queue_centre(world, e, box, stream, out);
      });
  world.query<const Proxy, const view::Aabb>().for_each([&](Entity e, const Proxy& proxy, const view::Aabb& box) {
    // The bounds are the proxy's own, which sync has copied from the source, while the check for
    // player glass goes to the source.
    if (player_glass(world, proxy.source)) queue_centre(world, e, box, stream, out);
  });
  return out;
}

// Chooses by blend mode instead of by material name, so it covers every see-through part of the
// player's car. Proxies have no MovingPart and are not reached.
Centres queue_current_car_sort_centres(World& world) {
  Centres out;
  const auto* stream = world.resource<mesh_stream::MeshStream>();
  const auto* store = world.resource<quor_engine::assets::Assets<StandardMaterial>>();
  if (store == nullptr) return out;
  world.query<const MovingPart, const Mesh3d, const view::Aabb, const MeshMaterial3d>().without<OpponentPart>().for_each(
      [&](Entity e, const MovingPart&, const Mesh3d&, const view::Aabb& box, const MeshMaterial3d& m) {
        const StandardMaterial* value = store->get(m.material);
        // A handle whose material is not in the store gives null and the part is skipped.
        if (value != nullptr && value->alpha_mode == material::AlphaMode::blend) queue_centre(world, e, box, stream, out);
      });
  return out;
}

// Meant to be called again until it is done. A pending library leaves done unset, so the next call
// tries again; success and failure both end it, so an error is printed once and not every frame.
void PrepareBaseMipLibrary::operator()(quor_engine::render::shader::Shaders& shaders) {
  if (done) return;
  auto derived = derive_base_mip_library(shaders.libraries(), mode);
  if (!derived) {
    done = true;
    quor_base::trace::error_line(derived.error());
    return;
  }
  if (std::holds_alternative<Pending>(*derived)) {
    // The flag limits this line to the first wait, however many calls the library takes to arrive.
    if (!pending_printed) quor_base::trace::line("window_base_mip library_ready=false reason=stock-shader-pending");
    pending_printed = true;
    return;
  }
  done = true;
  Derived& ready = std::get<Derived>(*derived);
  shaders.add_library(std::string(patched_library_name), std::move(ready.text));
  quor_base::trace::line(ready.record);
}

Result<> install(quor_engine::App& app, Mode mode) {
  // With the mode off nothing is registered at all, neither resources nor systems.
  if (mode == Mode::off) return {};
  // Checked before anything is added, so a failure here leaves the app as it was.
  QUOR_TRY(check_conditional_import(fragment_text()));
  World& world = app.world();
  // An app without a renderer skips the shaders and the material kind but still gets the resources
  // and systems below.
  if (auto* render = quor_engine::render::app::render_app(app)) {
    auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
    auto* kinds = world.resource_mut<material::Kinds>();
    if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
    shaders->add_library(std::string(reflection_radiance::library_name), std::string(reflection_radiance::library_text));
    shaders->insert(fragment_shader,
                    {std::string(shader_label), quor_engine::render::shader::Stage::fragment, std::string(fragment_text())});
    if (auto added = kinds->add(extension(WindowLayer::of(mode).key)); !added) return fail(added.error());
    if (mode == Mode::base_mip_control || mode == Mode::base_mip_zero) {
      // The lambda is mutable because it owns the prepare object, whose done and pending_printed
      // flags have to last from one frame to the next.
      render->add_system(quor_engine::render::app::Stage::extract, "quor_app::window_response::prepare_base_mip_library",
                         [prepare = PrepareBaseMipLibrary{mode}](World& w) mutable {
                           if (auto* s = w.resource_mut<quor_engine::render::shader::Shaders>()) prepare(*s);
                         });
    }
  }
  world.insert_resource(Settings{mode});
  // Inserted only if absent, so a material store that another part of the app has already filled
  // is kept.
  world.insert_resource_if_absent<Cache>();
  world.insert_resource_if_absent<quor_engine::assets::Assets<StandardMaterial>>();
  // Runs before transforms and visibility are propagated, so a new proxy gets its world pose and
  // visibility in the frame it is spawned.
  app.add_system(quor_engine::Stage::post_update, "quor_app::window_response::attach", attach)
      .before(quor_engine::labels::transform_propagation)
      .before(view::labels::visibility_propagate);
  // The order after attach lets new proxies be checked in the same frame.
  app.add_system(quor_engine::Stage::post_update, "quor_app::window_response::sync", sync)
      .after("quor_app::window_response::attach")
      .before(quor_engine::labels::transform_propagation)
      .before(view::labels::visibility_propagate);
  return {};
}

// Has to follow transform propagation, because the returned centres use the global transform. The
// list itself is dropped here; the effect is what the mesh stream was told.
void install_current_sort(quor_engine::App& app) {
  app.add_system(quor_engine::Stage::post_update, "quor_app::window_response::queue_current_sort_centres",
                 [](World& w) { (void)queue_current_sort_centres(w); })
      .after(quor_engine::labels::transform_propagation);
  quor_base::trace::line(
      "window_sort enabled=true scope=car0-window-glass current_local_bounds=true source_or_proxy=true "
      "pbr_alpha_depth_geometry=unchanged");
}

// Independent of install, since it reads no Settings, but without a StandardMaterial store it
// queues nothing.
void install_current_car_sort(quor_engine::App& app) {
  app.add_system(quor_engine::Stage::post_update, "quor_app::window_response::queue_current_car_sort_centres",
                 [](World& w) { (void)queue_current_car_sort_centres(w); })
      .after(quor_engine::labels::transform_propagation);
  quor_base::trace::line(
      "car_transparent_sort enabled=true scope=car0-standard-blend current_local_bounds=true "
      "material_alpha_depth_geometry=unchanged");
}

}  // namespace quor_app::window_response
