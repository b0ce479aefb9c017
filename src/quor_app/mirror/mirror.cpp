/*
 * Gives the cockpit mirror its picture. The environment value becomes the `Mirror` resource, and
 * `create_mirror` builds one image that is both the camera's render target and the texture of the
 * glass material. On each update `place_mirror` decides whether that camera renders and, if so,
 * poses it from the glass, the car and the cockpit's anchor. In the post-update stage the camera's
 * frustum is shortened and its shadow cascades are emptied, each after the engine has computed
 * them and before visibility is decided from them.
 */
#include "quor_app/mirror/mirror.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/mirror/perf_test.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::cockpit {

namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace math = quor_engine::math;
namespace view = quor_engine::render::view;
namespace cam = quor_engine::camera;
namespace material = quor_engine::render::material;

// Turns a parse failure into an empty optional: "2/3", an empty text and 4294967296 (one past the
// 32-bit range) all give none.
std::optional<std::uint32_t> number(std::string_view text) {
  const auto n = quor_base::parse::integer<std::uint32_t>(text);
  return n ? std::optional<std::uint32_t>(*n) : std::nullopt;
}

// A zero vector comes back unchanged, since dividing by its length would give NaN.
math::Vec3 normalised(math::Vec3 v) {
  const float length = math::length(v);
  return length > 0.0f ? math::Vec3{v.x / length, v.y / length, v.z / length} : v;
}

// The car-space direction `d` turned by the car's pose (rows: the axes, then the origin).
math::Vec3 turned(const quor_world::Mat4& pose, math::Vec3 d) {
  // The origin row pose[3] is left out, as a direction is turned but not moved: (0, 0, 1) gives
  // just the third row.
  return {d.x * pose[0].x + d.y * pose[1].x + d.z * pose[2].x, d.x * pose[0].y + d.y * pose[1].y + d.z * pose[2].y,
          d.x * pose[0].z + d.y * pose[1].z + d.z * pose[2].z};
}

// One mirror glass: its box in its own space and the transform that places the box in the world.
struct Glass {
  math::Aabb box;
  math::Affine placed;
};

// Glass without a bounding box or a global transform is not listed, so it counts neither for
// visibility nor for the centre.
std::vector<Glass> glasses(World& world) {
  std::vector<Glass> out;
  world.query<const MirrorGlass, const view::Aabb, const quor_engine::transform::GlobalTransform>().for_each(
      [&](Entity, const MirrorGlass&, const view::Aabb& box, const quor_engine::transform::GlobalTransform& g) {
        out.push_back({box.box, g.affine});
      });
  return out;
}

// The viewer camera's frustum, when exactly one viewer camera has one.
std::optional<math::Frustum> viewer_frustum(World& world) {
  std::optional<math::Frustum> found;
  std::size_t count = 0;
  world.query<const ::quor_app::ViewerCamera, const view::CameraView>().for_each(
      [&](Entity, const ::quor_app::ViewerCamera&, const view::CameraView& v) {
        found = v.frustum;
        ++count;
      });
  // With two viewers `found` holds whichever came last, so it is used only when the count is
  // exactly one.
  return count == 1 ? found : std::nullopt;
}

// Compares through the read-only `get` first and takes `get_mut` only for a real change. An entity
// without a camera is ignored.
void set_active(World& world, Entity e, bool active) {
  auto* c = world.get<cam::Camera>(e);
  if (c != nullptr && c->active != active) world.get_mut<cam::Camera>(e)->active = active;
}

}  // namespace

// Splits at the first '/' and then at the first 'x': "640x160/2" gives 640, 160 and 2, while
// "512x128/2/3" leaves "2/3" as the interval and fails. Without a slash the interval is 1. "off"
// is matched exactly, in lower case.
MirrorChoice parse_mirror(const std::optional<std::string>& value) {
  MirrorChoice out;
  if (!value) return out;
  if (*value == "off") {
    out.mirror.enabled = false;
    return out;
  }
  const std::string_view text = *value;
  const std::size_t slash = text.find('/');
  const std::string_view size = text.substr(0, slash);
  const std::string_view every = slash == std::string_view::npos ? std::string_view("1") : text.substr(slash + 1);
  const std::size_t x = size.find('x');
  const auto width = x == std::string_view::npos ? std::nullopt : number(size.substr(0, x));
  const auto height = x == std::string_view::npos ? std::nullopt : number(size.substr(x + 1));
  const auto frames = number(every);
  // All three numbers must be present and non-zero, otherwise nothing is taken over and the
  // defaults stay whole. `place_mirror` relies on the non-zero interval, as it takes the frame
  // number modulo it.
  if (width && height && frames && *width != 0 && *height != 0 && *frames != 0) {
    out.mirror = Mirror{true, *width, *height, *frames};
    return out;
  }
  out.warning = "QUOR_MIRROR: expected off or WIDTHxHEIGHT[/FRAMES], got " + quor_base::text::quoted(text);
  return out;
}

// The field of view and the near and far distances are literal text here, so a change to
// `mirror_fov_y`, `mirror_near` or `mirror_far` has to be made in this line too.
std::string mirror_line(const Mirror& mirror, std::size_t glass) {
  return "cockpit_mirror size=" + std::to_string(mirror.width) + "x" + std::to_string(mirror.height) +
         " every=" + std::to_string(mirror.frames) + " fov_deg=15 near=0.5 far=1000 glass=" + std::to_string(glass);
}

// Runs on every update but acts once: it waits for newly added glass and does nothing more as soon
// as a mirror camera exists.
void create_mirror(World& world) {
  const Mirror* mirror = world.resource<Mirror>();
  if (mirror == nullptr || !mirror->enabled) return;
  std::vector<Entity> glass;
  for (const Entity e : world.query<const MirrorGlass>().entities()) {
    if (world.is_added<MirrorGlass>(e)) glass.push_back(e);
  }
  // Glass that appears after the camera was made ends here too and keeps the material it came
  // with.
  if (glass.empty() || world.query<const MirrorCamera>().count() > 0) return;

  quor_engine::image::Image image;
  image.width = mirror->width;
  image.height = mirror->height;
  image.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  image.render_target = true;
  const auto target = world.insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::image::Image>>().add(std::move(image));
  material::StandardMaterial glass_material;
  // Unlit, so the scene's lights do not shade the finished picture a second time.
  glass_material.unlit = true;
  glass_material.base_colour_texture = target;
  const auto shown =
      world.insert_resource_if_absent<quor_engine::assets::Assets<material::StandardMaterial>>().add(std::move(glass_material));

  using quor_engine::ui::node::srgb_to_linear;
  // The spawn is queued, so the camera can be found only after the world's commands have been
  // applied. The clear colour is written in sRGB values and converted to linear.
  auto camera = world.commands().spawn(
      MirrorCamera{}, quor_engine::ecs::Name{"rear view mirror"}, cam::Camera{0, false, false},
      view::RenderTarget{view::ImageTarget{target}},
      view::Projection{view::Perspective{mirror_fov_y, mirror_near, mirror_far}}, view::RenderLayers{1},
      view::ClearColour{{srgb_to_linear(0.14f), srgb_to_linear(0.11f), srgb_to_linear(0.06f), 1.0f}},
      quor_engine::transform::Transform{}, quor_engine::transform::GlobalTransform{});
  // The look of the one viewer camera, so the mirror's picture matches the windscreen's.
  const auto viewers = world.query<const ::quor_app::ViewerCamera, const cam::Camera>().entities();
  // With no viewer or several there is no single look to copy, and the mirror camera keeps the
  // components it was spawned with.
  if (viewers.size() == 1) {
    const Entity viewer = viewers.front();
    if (const auto* exposure = world.get<cam::Exposure>(viewer)) camera.insert(*exposure);
    if (const auto* tone = world.get<cam::Tonemapping>(viewer)) camera.insert(*tone);
    if (world.get<cam::Camera>(viewer)->hdr) {
      // The new entity has no components yet at this point, so the flag is set by a command queued
      // behind the spawn.
      camera.queue([](World& w, Entity e) {
        if (auto* c = w.get_mut<cam::Camera>(e)) c->hdr = true;
      });
    }
  }
  for (const Entity e : glass) world.commands().entity(e).insert(material::MeshMaterial3d{shown});
  quor_base::trace::line(mirror_line(*mirror, glass.size()));
}

// Decides anew on each call whether the mirror camera renders, and moves it only when it does.
// Without exactly one mirror camera there is nothing to switch.
void place_mirror(World& world, std::uint64_t frame) {
  const auto cameras = world.query<const MirrorCamera>().entities();
  if (cameras.size() != 1) return;
  const Entity mirror_camera = cameras.front();
  const Mirror* mirror = world.resource<Mirror>();
  const Driving* driving = world.resource<Driving>();
  const Cockpit* cockpit = world.resource<Cockpit>();
  const perf_test::PerfTest* perf = world.resource<perf_test::PerfTest>();
  const auto own = ::quor_app::camera::own_car(world.resource<::quor_app::camera::Cameras>(), world.resource<replay::Replay>(), true);
  const std::vector<Glass> glass = glasses(world);
  const std::optional<math::Frustum> frustum = viewer_frustum(world);
  bool seen = false;
  // One glass inside the viewer's frustum is enough. Without a usable frustum `seen` stays false
  // and the mirror goes off.
  if (frustum) {
    for (const Glass& g : glass) seen = seen || frustum->intersects(g.box, g.placed);
  }
  // The null and enabled checks must stay ahead of the modulo, which reads the mirror. With an
  // interval of 3 the camera is on in frames 0, 3 and 6.
  if (mirror == nullptr || !mirror->enabled || frame % mirror->frames != 0 || own != ::quor_app::camera::OwnCar::interior ||
      (perf != nullptr && !perf->mirror) || !seen || driving == nullptr || cockpit == nullptr) {
    set_active(world, mirror_camera, false);
    return;
  }
  math::Vec3 centre{};
  for (const Glass& g : glass) centre = centre + g.placed.transform_point(g.box.centre);
  // Not zero here: `seen` can be true only if the list holds at least one glass.
  const float n = static_cast<float>(glass.size());
  centre = {centre.x / n, centre.y / n, centre.z / n};
  const quor_world::Mat4 pose = driving->shown_pose(0).value_or(quor_world::Mat4::identity());
  const Matrix4& anchor = cockpit->anchor;
  // Elements 4 to 6 and 8 to 10 of the anchor are the interior's y and z axes in car space; the
  // pose turns them into world space. Normalising drops any scale, so the offset below is a true
  // 0.5 units.
  const math::Vec3 up = normalised(turned(pose, {anchor[4], anchor[5], anchor[6]}));
  const math::Vec3 back = normalised(turned(pose, {anchor[8], anchor[9], anchor[10]}));
  // The offset equals `mirror_near`, so the near plane passes through the middle of the glass and
  // what lies between it and the camera is not drawn.
  const math::Vec3 at{centre.x + 0.5f * back.x, centre.y + 0.5f * back.y, centre.z + 0.5f * back.z};
  if (auto* t = world.get_mut<quor_engine::transform::Transform>(mirror_camera)) {
    *t = quor_engine::transform::Transform::from_translation(at).looking_at(at - back, up);
  }
  set_active(world, mirror_camera, true);
}

void cull_mirror(World& world) {
  world.query<const MirrorCamera, const cam::Camera, view::CameraView>().for_each(
      [](Entity, const MirrorCamera&, const cam::Camera& c, view::CameraView& v) {
        // An inactive camera's frustum is left as the engine computed it.
        if (!c.active) return;
        // The view's +z axis, from the inverse of its world-to-view transform: the camera looks
        // along -z, so the plane through the point 500 units ahead keeps what lies nearer.
        const math::Affine world_from_view = math::inverse(v.view_from_world);
        const math::Vec3 z = normalised(world_from_view.columns[2]);
        const math::Vec3 ahead{v.position.x - mirror_cull * z.x, v.position.y - mirror_cull * z.y,
                               v.position.z - mirror_cull * z.z};
        // A point p is inside when dot(z, p) + w is not negative. For a camera at the origin with
        // z = (0, 0, -1) the plane is (0, 0, -1, 500): depth 499 gives 1 and stays, 501 gives -1
        // and is culled.
        v.frustum.planes[5] = math::Vec4{z.x, z.y, z.z, -math::dot(z, ahead)};
      });
}

void no_mirror_shadows(World& world) {
  const auto cameras = world.query<const MirrorCamera>().entities();
  if (cameras.size() != 1) return;
  const Entity mirror_camera = cameras.front();
  // Any finite point is at distance minus infinity from this plane, so no box counts as inside.
  const math::Vec4 nothing{1.0f, 0.0f, 0.0f, -std::numeric_limits<float>::infinity()};
  world.query<quor_engine::render::shadow::CascadesFrusta>().for_each(
      [&](Entity, quor_engine::render::shadow::CascadesFrusta& frusta) {
        const auto found = frusta.by_view.find(mirror_camera);
        if (found == frusta.by_view.end()) return;
        // The cascades keep their number and their place in the map; only their contents are made
        // empty. Entries of other views are not touched.
        for (math::Frustum& f : found->second) f.planes.fill(nothing);
      });
}

void install_mirror(quor_engine::App& app) {
  const MirrorChoice choice = parse_mirror(quor_base::env::var(mirror_variable));
  if (choice.warning) quor_base::trace::error_line("warning: " + *choice.warning);
  // Inserted even when the mirror is off or the value was malformed; the systems read the
  // `enabled` flag themselves.
  app.world().insert_resource(choice.mirror);
  using quor_engine::Stage;
  constexpr std::string_view create_label = "quor_app::cockpit::create_mirror";
  app.add_system(Stage::update, std::string(create_label), create_mirror).after(assembly::drive_present_label);
  app.add_system(Stage::update, "quor_app::cockpit::place_mirror",
                 [](World& w) {
                   // Without a frame counter the number is 0, a multiple of every interval, so the
                   // mirror then renders on each update.
                   const auto* frames = w.resource<quor_engine::FrameCount>();
                   place_mirror(w, frames != nullptr ? frames->frames : 0);
                 })
      .after(create_label);
  // Before `update_frusta` the shortened plane would be overwritten, and after `check_visibility`
  // it would come too late to cull anything.
  app.add_system(Stage::post_update, "quor_app::cockpit::cull_mirror", cull_mirror)
      .after(view::labels::update_frusta)
      .before(view::labels::check_visibility);
  app.add_system(Stage::post_update, "quor_app::cockpit::no_mirror_shadows", no_mirror_shadows)
      .after(quor_engine::render::shadow::labels::update_cascade_frusta)
      .before(quor_engine::render::shadow::labels::check_light_visibility);
}

}  // namespace quor_app::cockpit
