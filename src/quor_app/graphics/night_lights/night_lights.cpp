/*
 * Creates the street lamps and car headlights of a night race as spot lights and decides each
 * frame which of them show. load() gathers what data it can, install() spawns the lights hidden
 * and registers the systems, present() sets pose, colour, weight and visibility, and
 * extract_cookies() hands the shown lights' projections to the render world. Night keeps the
 * loaded data and fallback state between them. Admission is the gate they share: present() shows
 * no light until patched is set, and extract_cookies() also needs decals.
 */
#include "quor_app/graphics/night_lights/night_lights.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/night_lights/night_shader.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/race/presentation/le_mans_event.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/scene/sky_start.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_tools/lighting/street_lights.hpp"

namespace quor_app::night_lights {
namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::render::light::SpotLight;
using quor_engine::render::view::Visibility;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;
using quor_tools::time_of_day::Mode;
namespace math = quor_engine::math;

// Folds A to Z only, so the result does not depend on the locale. Strings of different length are
// unequal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

Result<quor_engine::image::Image> cookie(const std::filesystem::path& game_root, const quor_tools::route::Route& route) {
  QUOR_TRY(const auto bytes, read(game_root / route.track_file("headlights.pssg")));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes)));
  QUOR_TRY(const auto textures, reader(quor_formats::texture::read_textures(tree)));
  const quor_formats::texture::Texture* chosen = nullptr;
  // The wanted name is the outer loop, so a .dds texture wins over a .tga one wherever they stand
  // in the file, and the first match for a name is kept.
  for (const char* wanted : {"headlight.dds", "headlight.tga"}) {
    for (const auto& t : textures) {
      if (chosen == nullptr && ascii_iequal(t.id, wanted)) chosen = &t;
    }
  }
  if (chosen == nullptr) return fail("headlight.dds/tga absent");
  return texture_upload::image_with_color_space(chosen->base_dds(), quor_engine::image::ImageSampler{}, false);
}

math::Vec3 vec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

// The light starts dark; present() fills in colour and intensity when it is shown. As shadows are
// off, the shadow fields carry other values: shadow_depth_bias holds the marker that tells a
// street lamp from a headlight, and shadow_near_plane later holds the weight. The radius likewise
// carries the facing value.
SpotLight spot(float range, float marker) {
  SpotLight s;
  s.colour = {0.0f, 0.0f, 0.0f};
  s.intensity = 0.0f;
  s.range = range;
  s.radius = default_facing;
  s.shadow_depth_bias = marker;
  s.shadow_normal_bias = 0.0f;
  s.shadow_near_plane = 0.0f;
  s.outer_angle = outer_cone;
  s.inner_angle = 0.0f;
  s.shadows_enabled = false;
  s.soft_shadows_enabled = false;
  return s;
}

// Column c fills elements 4c to 4c + 3, so the last column, the translation of an affine pose,
// lands in elements 12 to 14.
Matrix flat(const quor_world::Mat4& pose) {
  Matrix m{};
  for (std::size_t c = 0; c < 4; ++c) {
    m[4 * c] = pose[c].x;
    m[4 * c + 1] = pose[c].y;
    m[4 * c + 2] = pose[c].z;
    m[4 * c + 3] = pose[c].w;
  }
  return m;
}

// Car `car`'s pose this frame: from the drive when there is one, else the night's fallback pose
// for car 0.
std::optional<Matrix> car_pose(const World& world, const Night& night, std::size_t car) {
  // Once there is a drive it alone decides: a car it gives no pose for gets none, and the fallback
  // is not tried even for car 0.
  if (const auto* driving = world.resource<Driving>()) {
    const auto shown = driving->shown_pose(car);
    if (!shown) return std::nullopt;
    return flat(*shown);
  }
  if (car == 0 && night.fallback) return night.fallback->pose;
  return std::nullopt;
}

}  // namespace

Channels channels(const quor_tools::time_of_day::Timeline* timeline, double time) {
  Channels out;
  if (timeline == nullptr) return out;
  const auto read = [&](std::string_view name, float absent) {
    // Each channel falls back by itself, so one missing or non-finite value does not discard the
    // others.
    const auto v = timeline->value(name, time);
    return v && std::isfinite(*v) ? *v : absent;
  };
  const float strength = read("lightStrength", 1.0f);
  const char* const names[] = {"lightColour_R", "lightColour_G", "lightColour_B"};
  // Strength is folded into the colour here: a channel of 0.5 at strength 2 becomes 1. Negative
  // products are cut to 0, and there is no upper limit.
  for (std::size_t i = 0; i < 3; ++i) out.colour[i] = std::max(read(names[i], 1.0f) * strength, 0.0f);
  out.facing = read("headlightdirectional", default_facing);
  return out;
}

quor_tools::time_of_day::Headlights headlights(std::size_t cars, Mode mode, const quor_tools::time_of_day::Timeline* timeline,
                                               double start) {
  quor_tools::time_of_day::Headlights h;
  // The fixed seed gives a car the same switch-on value on every run. The unsigned arithmetic
  // relies on wrapping at 32 bits.
  std::uint32_t state = 7738u;
  for (std::size_t i = 0; i < std::max<std::size_t>(cars, 1); ++i) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the low bits of this kind of generator repeat quickly. The byte maps
    // to 3 at 0 and 9 at 255; the first car draws 30 and gets about 3.71.
    const auto b = static_cast<float>((state >> 16) & 255u);
    h.switch_on.push_back(static_cast<double>(3.0f + 6.0f * b / 255.0f));
  }
  const bool enabled = timeline != nullptr && timeline->flag("enableHeadlights", start).value_or(false);
  // Forced night wins even without a timeline or with its flag off. 9.0 is the top of the
  // switch-on range above, so no car's value exceeds it, while the large negative number lies
  // below them all.
  h.value = mode == Mode::forced_night || enabled ? 9.0 : -999999.0;
  return h;
}

float street_weight(float brightness, double fade) {
  // The cap applies before the scaling, so the weight tops out at 3: brightness 0.5 at full fade
  // gives 1.5, brightness 2 gives 3.
  return 3.0f * std::min(brightness * static_cast<float>(fade), 1.0f);
}

float headlight_weight(std::pair<bool, double> car) {
  if (!car.first) return 0.0f;
  // The level reaches full weight at two thirds: 0.4 gives 3 * 0.6 = 1.8, and 0.8 is capped at 3.
  // An unlit car has already returned 0.
  return 3.0f * std::min(static_cast<float>(car.second) * 1.5f, 1.0f);
}

// Builds the rotation whose local -z axis points along the direction, by making the reversed
// direction the third basis vector. The up vector must not be parallel to the direction, or the
// cross product is zero and cannot be normalised; street_up() supplies a fitting one for lamps.
math::Quat looking(math::Vec3 direction, math::Vec3 up) {
  const math::Vec3 back = math::normalize(-direction);
  const math::Vec3 right = math::normalize(math::cross(up, back));
  return math::Quat::from_basis(right, math::cross(back, right), back);
}

math::Vec3 street_up(math::Vec3 direction) {
  const math::Vec3 side = math::cross(math::Vec3{0.0f, 1.0f, 0.0f}, direction);
  const float inverse = 1.0f / std::sqrt(math::dot(side, side));
  // For a lamp pointing straight down the side vector is zero and its inverse length infinite,
  // which isnormal rejects. The x axis is then used as up, being at right angles to such a
  // direction.
  if (!std::isnormal(inverse) || inverse <= 0.0f) return {1.0f, 0.0f, 0.0f};
  return math::cross(direction, side * inverse);
}

// Each part may fail alone; it is reported and left empty so that the others can still be used.
// Only street, cookie and timeline are filled here, while install() also reads mode, unit,
// headlights and the fallback pose.
Loaded load(const std::filesystem::path& game_root, const quor_tools::route::Route& route) {
  Loaded out;
  if (auto street = quor_tools::street_lights::load(game_root, route)) {
    out.street = std::move(*street);
  } else {
    quor_base::trace::error_line("night_lights street lights skipped: " + street.error());
  }
  if (auto image = cookie(game_root, route)) {
    out.cookie = std::move(*image);
  } else {
    quor_base::trace::error_line("night_lights cookie skipped: " + image.error());
  }
  if (auto timeline = quor_tools::time_of_day::Timeline::load(game_root, route)) {
    out.timeline = std::move(*timeline);
  } else {
    quor_base::trace::error_line("night_lights timeline skipped: " + timeline.error());
  }
  return out;
}

Result<> install(quor_engine::App& app, Loaded loaded) {
  if (loaded.mode == Mode::none) return fail("night lights need a night route");
  if (!std::isfinite(loaded.unit) || !(loaded.unit > 0.0f)) return fail("night light unit must be finite positive");
  World& world = app.world();
  // Counts the unnamed records before the position and direction checks below, so the traced
  // number is of records and not of spawned lights.
  const auto street_count = static_cast<std::size_t>(
      std::ranges::count_if(loaded.street, [](const auto& l) { return l.name.empty(); }));

  Night night;
  night.unit = loaded.unit;
  night.mode = loaded.mode;
  if (loaded.cookie) {
    if (auto* images = world.resource_mut<quor_engine::assets::Assets<quor_engine::image::Image>>()) {
      night.cookie = images->add(std::move(*loaded.cookie));
    }
  }
  // Moving the image out leaves the optional engaged, so this still tells whether a cookie was
  // loaded, not whether an asset store took it.
  const bool cookie = loaded.cookie.has_value();

  for (const auto& record : loaded.street) {
    if (!record.name.empty()) continue;
    const math::Vec3 position = vec(record.position);
    const math::Vec3 direction = vec(record.direction);
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) continue;
    // Written as a negated comparison so that a NaN direction is dropped as well. The limit also
    // keeps out vectors too short to give a sound rotation.
    if (!(math::dot(direction, direction) >= 0.5f)) continue;
    Transform t = Transform::from_translation(position);
    t.rotation = looking(direction, street_up(direction));
    world.spawn_with(Source{Source::Kind::street, record.brightness, 0}, spot(record.range, street_marker), t,
                     GlobalTransform{}, Visibility::hidden);
  }
  const std::size_t slots = loaded.headlights ? loaded.headlights->slots().size() : 0;
  for (std::size_t car = 0; car < slots; ++car) {
    // The transform is only a placeholder until present() puts the light on its car. Car 0 gets
    // the player's range, the others a shared one.
    world.spawn_with(Source{Source::Kind::headlight, 1.0f, car},
                     spot(car == 0 ? player_range : other_range, headlight_marker), Transform{}, GlobalTransform{},
                     Visibility::hidden);
  }
  night.headlights = std::move(loaded.headlights);
  if (loaded.fallback_pose) {
    const double start = sky::static_start();
    const auto* timeline = loaded.timeline ? &*loaded.timeline : nullptr;
    // The order inside the braces matters: initialisers run left to right, so headlights() reads
    // the timeline through the pointer before the last one moves it away.
    night.fallback = Fallback{*loaded.fallback_pose, headlights(slots, loaded.mode, timeline, start), start,
                              std::move(loaded.timeline)};
  }

  quor_base::trace::line("night_lights version=1 mode=" + std::string(quor_tools::time_of_day::name(loaded.mode)) +
                         " street=" + std::to_string(street_count) + " headlights=" + std::to_string(slots) +
                         " cookie=" + (cookie ? "true" : "false") + " unit=" +
                         quor_base::text::fixed(static_cast<double>(loaded.unit), 1));
  world.insert_resource(std::move(night));
  world.insert_resource_if_absent<Admission>();
  app.add_system(quor_engine::Stage::startup, "quor_app::night_lights::check_device", check_device);
  quor_engine::render::app::RenderApp* render = quor_engine::render::app::render_app(app);
  app.add_system(quor_engine::Stage::update, "quor_app::night_lights::patch_loaded_shader",
                 [render](World& w) { patch_loaded_shader(w, render != nullptr ? &render->world() : nullptr); });
  // Runs ahead of transform propagation so that a headlight's new Transform reaches its
  // GlobalTransform in the same frame; later, it would trail the car.
  app.add_system(quor_engine::Stage::post_update, "quor_app::night_lights::present", present)
      .before(quor_engine::labels::transform_propagation);
  // Reached after the lights, the resources and the main-world systems are in place, so this error
  // does not mean that the app was left as it was.
  if (render == nullptr) return fail("night lights need the render app");
  render->world().insert_resource(CookieDecals{});
  // Placed after the extraction of the lights because each cookie is attached to the render entity
  // found for its light.
  render->add_system(quor_engine::render::app::Stage::extract, "quor_app::night_lights::extract_cookies",
                     extract_cookies)
      .after("extract_lights");
  return {};
}

void check_device(World& world) {
  // The engine projects no clustered decals yet, whatever the device: the cookie factor is 1.
  world.insert_resource_if_absent<Admission>().decals = false;
  quor_base::trace::line("night_lights cookie_decals=false");
}

void present(World& world) {
  Night* night = world.resource_mut<Night>();
  const Admission* admission = world.resource<Admission>();
  if (night == nullptr || admission == nullptr) return;

  // The headlight state and the colour channels: the vehicle lights' when the race has them, else
  // the night's own.
  quor_tools::time_of_day::Headlights state;
  Channels ch;
  if (const auto* lights = world.resource<vehicle_lights::State>()) {
    state = lights->model;
    ch = channels(nullptr, 0.0);  // the 24-hour event carries no timeline of its own
  } else if (night->fallback) {
    state = night->fallback->headlights;
    const auto& timeline = night->fallback->timeline;
    ch = channels(timeline ? &*timeline : nullptr, night->fallback->start);
  } else {
    // With no headlight state from either side nothing is touched, and the lights stay as they
    // were, which is hidden if none has been shown.
    return;
  }
  const math::Vec3 colour{ch.colour[0] * night->unit, ch.colour[1] * night->unit, ch.colour[2] * night->unit};
  // The strongest channel decides whether there is light at all; a black colour hides the lights
  // below whatever their weight.
  const float m = std::max({colour.x, colour.y, colour.z});

  std::optional<math::Vec3> camera;
  world.query<const ViewerCamera, const GlobalTransform>().for_each(
      [&](Entity, const ViewerCamera&, const GlobalTransform& g) {
        // The first camera found is kept. With none, the distance test lets every light through.
        if (!camera) camera = g.affine.translation;
      });

  const double fade = state.street_light_fade();
  std::size_t street_shown = 0;
  std::size_t headlights_shown = 0;
  std::vector<std::pair<Entity, Source>> lights;
  // The lights are listed first and changed afterwards, so components are not fetched for writing
  // while the query is still walking over them.
  world.query<const Source>().for_each([&](Entity e, const Source& s) { lights.emplace_back(e, s); });
  for (const auto& [e, source] : lights) {
    float w = 0.0f;
    if (source.kind == Source::Kind::street) {
      w = street_weight(source.brightness, fade);
    } else if (night->headlights) {
      const auto pose = car_pose(world, *night, source.car);
      if (pose) {
        const auto frame = night->headlights->frame(source.car, *pose, static_cast<std::uint8_t>(night->mode));
        // An error and an empty result are treated alike: the weight stays 0, so the light is
        // hidden, and its last transform is left in place.
        if (frame && *frame) {
          const headlight_frame::Frame& f = **frame;
          if (auto* t = world.get_mut<Transform>(e)) {
            // Has to happen before the distance test below, which reads this transform and would
            // otherwise judge the car's former position.
            Transform placed = Transform::from_translation(vec(f.origin));
            placed.rotation = looking(vec(f.direction), vec(f.up));
            *t = placed;
          }
          w = headlight_weight(state.car(source.car));
        }
      }
    }
    const Transform* t = world.get<Transform>(e);
    // The area is a square in x and z around the camera, so height is ignored and a light in a
    // corner may be farther away than show_distance.
    const bool near = !camera || t == nullptr ||
                      (std::fabs(t->translation.x - camera->x) <= show_distance &&
                       std::fabs(t->translation.z - camera->z) <= show_distance);
    const bool shown = w > 0.0f && m > 0.0f && admission->patched && near;
    const Visibility wanted = shown ? Visibility::inherited : Visibility::hidden;
    // Light values are refreshed only for shown lights. A hidden one keeps old values until the
    // frame it is shown again, when all four are written.
    if (shown) {
      if (auto* s = world.get_mut<SpotLight>(e)) {
        s->colour = colour;
        s->intensity = shown_intensity;
        s->radius = ch.facing;
        s->shadow_near_plane = w;
      }
      ++(source.kind == Source::Kind::street ? street_shown : headlights_shown);
    }
    if (const Visibility* v = world.get<Visibility>(e); v == nullptr || *v != wanted) {
      if (auto* vm = world.get_mut<Visibility>(e)) *vm = wanted;
    }
  }
  // Traces the counts of the first frame with a light showing, and not again for this Night.
  if (!night->shown_once && street_shown + headlights_shown > 0) {
    night->shown_once = true;
    quor_base::trace::line("night_lights shown street=" + std::to_string(street_shown) +
                           " headlights=" + std::to_string(headlights_shown) +
                           " driving=" + (world.contains_resource<Driving>() ? "true" : "false"));
  }
}

void extract_cookies(World& render) {
  auto* decals = render.resource_mut<CookieDecals>();
  const auto* main = render.resource<quor_engine::render::app::MainWorld>();
  const auto* entities = render.resource<quor_engine::render::app::RenderEntities>();
  if (decals == nullptr || main == nullptr || entities == nullptr) return;
  // Emptied before the checks that may return early, so a frame without cookies does not go on
  // with the decals of the one before.
  decals->decals.clear();
  const auto* admission = main->get().resource<Admission>();
  const auto* night = main->get().resource<Night>();
  // check_device sets decals to false at startup, and with that value the list stays empty.
  if (admission == nullptr || night == nullptr || !admission->patched || !admission->decals || !night->cookie) return;
  const auto* images = render.resource<quor_engine::render::image::GpuImages>();
  if (images == nullptr || images->get(*night->cookie) == nullptr) return;
  main->query<const Source, const GlobalTransform, const Visibility, const SpotLight>().for_each(
      [&](Entity e, const Source&, const GlobalTransform& g, const Visibility& v, const SpotLight& s) {
        if (v == Visibility::hidden) return;
        const auto& a = g.affine;
        // One infinite or NaN element would spread through the inverse below, so a light with such
        // a transform gets no cookie.
        for (const math::Vec3 c : {a.columns[0], a.columns[1], a.columns[2], a.translation}) {
          if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) return;
        }
        const auto target = entities->find(e);
        if (!target) return;
        // The inverse takes world points into the light's own space. The entity is the render
        // world's, as the main world's id means nothing there.
        decals->decals.push_back({*target, *night->cookie, math::inverse(a), s.range, cookie_tag});
      });
}

}  // namespace quor_app::night_lights
