/*
 * Binds the cockpit's prepared displays to the interior part entities, then keeps their images,
 * materials and placements in step with the player's car. `attach` tries each frame until cockpit,
 * parts and asset stores exist, and queues a `Running` resource whose presence stops it from
 * binding again and lets the other two systems start. `feed` reads the car's state and passes it
 * to `drive`, which turns each value into a number, level, angle or on/off state through the pure
 * helpers, and rewrites an image only when that result changes. `backlight` works apart from the
 * displays: it decides on or off and rewrites the dial materials when the decision flips.
 */
#include "quor_app/cockpit/dash/systems.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/track_environment.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_tools/lighting/time_of_day.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::dash {

namespace {

namespace material = quor_engine::render::material;
namespace image = quor_engine::image;
using material::MeshMaterial3d;
using material::StandardMaterial;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

constexpr std::string_view attach_label = "quor_app::dash::attach";
constexpr std::string_view feed_label = "quor_app::dash::feed";
constexpr std::string_view backlight_label = "quor_app::dash::backlight";
constexpr float two_pi = 6.2831855f;

// Points into the `Cockpit` resource, so the result is null without a cockpit and must not be kept
// across frames.
const Dash* dash_of(const World& world) {
  const cockpit::Cockpit* c = world.resource<cockpit::Cockpit>();
  return c != nullptr ? &c->dash : nullptr;
}

// `bytes` is expected to hold width * height * 4 bytes. The CPU copy is kept because `store` later
// replaces `data` in place.
image::Image rgba_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes) {
  image::Image out;
  out.width = width;
  out.height = height;
  out.format = image::TextureFormat::Rgba8UnormSrgb;
  out.keep_cpu_copy = true;
  out.data = std::move(bytes);
  return out;
}

// The value a display shows this frame; none leaves it as it is.
std::optional<float> value_of(std::string_view value, const Readings& r) {
  // The tach value passes through unchanged, while speed is turned into miles per hour: 100 km/h
  // gives about 62.1. "gear" is not listed, so only the digital branch of `drive`, which tests for
  // it by name, can show it.
  if (value == "tach") return r.engine_speed;
  if (value == "speed") return r.speed_kmh * miles_per_km;
  if (value == "boost" || value == "drift_peak" || value == "drift_angle") return 0.0f;
  return std::nullopt;
}

// The span of a display, none when it is empty or not a number: such a display has no value.
std::optional<float> span(const quor_formats::interior::Display& s) {
  // A missing bound counts as 0, so a display with only a minimum of 20 has a span of -20, which
  // is accepted. NaN passes the comparison with zero and is caught by `isfinite`.
  const float d = s.max_value.value_or(0.0f) - s.min_value.value_or(0.0f);
  if (!(d != 0.0f) || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The first four numbers are the turned x axis, (cos, sin, 0, 0), so a positive angle turns x
// towards y.
Matrix4 rotation_z(float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Fetching the image with `get_mut` records it as modified, so callers compare with what is
// already shown before they call. A missing store, handle or image drops the bytes silently.
void store(Assets<image::Image>* images, const std::optional<ImageHandle>& handle, std::vector<std::uint8_t> bytes) {
  if (images == nullptr || !handle) return;
  if (image::Image* shown = images->get_mut(*handle)) shown->data = std::move(bytes);
}

}  // namespace

std::vector<std::uint8_t> motec_pixels(const Display& d, int level) {
  std::vector<std::uint8_t> out = d.unlit.bytes;
  if (level < 0) return out;
  // The loop is bounded by the shortest of the unlit face, the mask (one byte a texel) and the lit
  // face, so faces of unequal size never read or write out of range.
  const std::size_t texels = std::min(out.size() / 4, d.mask.bytes.size());
  const std::size_t lit = d.lit.bytes.size() / 4;
  // One comparison a texel; a lit face smaller than the unlit one lights only what it covers.
  for (std::size_t t = 0; t < texels && t < lit; ++t) {
    if (d.mask.bytes[t] <= level) std::copy_n(d.lit.bytes.begin() + static_cast<std::ptrdiff_t>(t * 4), 4,
                                               out.begin() + static_cast<std::ptrdiff_t>(t * 4));
  }
  return out;
}

int motec_level(const quor_formats::interior::Display& s, float v) {
  const auto d = span(s);
  if (!d) return -1;
  const float min_alpha = s.min_alpha.value_or(0.0f);
  const float max_alpha = s.max_alpha.value_or(0.0f);
  // With bounds 1000 to 3000, alphas 0 to 255 and factor 1, a value of 2000 gives 0.5, and 0.5 *
  // 255 = 127.5 floors to level 127. The factor scales the distance from the minimum, and a
  // missing one counts as 0, which pins the bar at its minimum alpha.
  const float alpha = min_alpha / 255.0f + ((max_alpha - min_alpha) / 255.0f) / *d * (v - s.min_value.value_or(0.0f)) *
                                               s.factor.value_or(0.0f);
  // Flooring, not truncating, matters just under the minimum: 999 gives about -0.13, which must
  // become -1 (unlit) and not 0, which would light the texels whose mask byte is 0. The saturating
  // cast keeps huge values within range for the clamp.
  const std::int32_t level = quor_base::saturating_cast<std::int32_t>(std::floor(alpha * 255.0f));
  return std::clamp(level, -1, 255);
}

// The minimum is used only in the span and is not subtracted from the value: with bounds 20 to 120
// and a sweep of 3, a value of 20 gives 20 * 3 / 100 = 0.6. Unlike in `motec_level` and `lamp_on`,
// a missing factor leaves the value as it is.
float needle_angle(const Display& d, float v) {
  const auto s = span(d.source);
  if (!s) return 0.0f;
  const float x = d.source.factor ? v * *d.source.factor : v;
  const float angle = x * d.sweep / *s;
  // True only for NaN, which `clamp` would let through into the needle's matrix.
  if (angle != angle) return 0.0f;
  return std::clamp(angle, 0.0f, d.sweep);
}

std::vector<std::uint8_t> lamp_pixels(const Pixels& image, float shift) {
  std::vector<std::uint8_t> out = image.bytes;
  const std::uint32_t w = image.width;
  // A zero width would make the modulo below divide by zero, and too few bytes would let the row
  // rotation run past the end. Either way the image comes back unchanged.
  if (w == 0 || out.size() < std::size_t{w} * image.height * 4) return out;
  // Subtracting the floor brings any finite shift into one turn, negative ones included: -0.25
  // becomes 0.75.
  const double turns = static_cast<double>(shift) - std::floor(static_cast<double>(shift));
  // Rounding can reach the full width, which the modulo folds back to 0: a shift of 0.9 on 4
  // texels is 3.6, rounds to 4 and becomes 0.
  const std::size_t k = quor_base::saturating_cast<std::size_t>(std::round(turns * w)) % w;
  if (k == 0) return out;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const auto row = out.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w * 4);
    std::rotate(row, row + static_cast<std::ptrdiff_t>(k * 4), row + static_cast<std::ptrdiff_t>(std::size_t{w} * 4));
  }
  return out;
}

// A missing factor counts as 0, and a missing bound is replaced by a limit at 0. So with neither
// bound the lamp is lit only when the scaled value is exactly 0, and with only a minimum of 1
// nothing can light it, as the value would also have to be at most 0.
bool lamp_on(const quor_formats::interior::Display& s, float v) {
  const float x = v * s.factor.value_or(0.0f);
  const bool above = s.cond_min ? *s.cond_min <= x : x >= 0.0f;
  const bool below = s.cond_max ? x <= *s.cond_max : x <= 0.0f;
  return above && below;
}

void attach(World& world) {
  const Dash* dash = dash_of(world);
  if (dash == nullptr || world.resource<Running>() != nullptr) return;
  const auto parts = world.query<const cockpit::InteriorPart>().entities();
  // No part has been spawned yet, so nothing is inserted and the next frame tries again.
  if (parts.empty()) return;
  auto* materials = world.resource_mut<Assets<StandardMaterial>>();
  auto* images = world.resource_mut<Assets<image::Image>>();
  if (materials == nullptr || images == nullptr) return;

  Running running;
  std::string kinds;
  for (std::size_t k = 0; k < dash->displays.size(); ++k) {
    const Display& display = dash->displays[k];
    // The views borrow from `display.names`, which is not changed while the set lives.
    const std::set<std::string_view> names(display.names.begin(), display.names.end());
    Live live;
    live.display = k;
    std::optional<StandardMaterial> base;
    for (const Entity e : parts) {
      const auto* name = world.get<quor_engine::ecs::Name>(e);
      if (name == nullptr || !names.contains(name->value)) continue;
      // The first part found supplies the material to copy. Working on a copy leaves other parts
      // that share the original untouched.
      if (live.entities.empty()) {
        const auto* mesh_material = world.get<MeshMaterial3d>(e);
        const StandardMaterial* found = mesh_material != nullptr ? materials->get(mesh_material->material) : nullptr;
        base = found != nullptr ? *found : StandardMaterial{};
      }
      live.entities.push_back(e);
      Matrix4 placement = quor_formats::scene::identity;
      if (display.kind == Kind::Analog) {
        if (const auto part = display.parts.find(name->value); part != display.parts.end()) placement = part->second;
      }
      // Pushed for every entity, identity included, so that `matrices` stays parallel to
      // `entities`.
      live.matrices.push_back(placement);
    }
    // Displays without a part are left out, so positions in `running.live` can differ from those
    // in `dash->displays`; `live.display` keeps the link.
    if (live.entities.empty()) continue;

    StandardMaterial m = *base;
    switch (display.kind) {
      case Kind::Digital:
        // A readout of no characters has no texels, so it gets no image.
        if (display.font && display.digits > 0) {
          // The image starts as the number 0, which matches the initial `shown`, so a readout that
          // stays at 0 is never rewritten.
          live.image = images->add(rgba_image(display.digits * display.font->width, display.font->height,
                                              display.font->readout(0, display.digits)));
          // An LCD readout is blended over what lies behind it through the base colour texture.
          // Any other readout glows: its digits go into the emissive texture, and the copied base
          // texture is removed so that it doesn't show with them.
          if (display.lcd) {
            m.base_colour_texture = live.image;
            m.alpha_mode = material::AlphaMode::blend;
          } else {
            m.base_colour_texture.reset();
            m.emissive = {lit_emissive, lit_emissive, lit_emissive, 1.0f};
            m.emissive_texture = live.image;
          }
        }
        break;
      case Kind::Motec:
        live.image = images->add(rgba_image(display.unlit.width, display.unlit.height, display.unlit.bytes));
        m.base_colour_texture = live.image;
        break;
      case Kind::IndicatorLight:
        if (display.image) {
          live.image = images->add(rgba_image(display.image->width, display.image->height, display.image->bytes));
          m.emissive_texture = live.image;
          m.emissive = {lit_emissive, lit_emissive, lit_emissive, 1.0f};
        }
        break;
      case Kind::Analog:
        break;
    }
    // All parts of the display share the one new material, so a single image write updates them
    // together. A needle keeps its own material, because it is shown by moving the part.
    if (display.kind != Kind::Analog) {
      live.material = materials->add(std::move(m));
      for (const Entity e : live.entities) world.commands().entity(e).insert(MeshMaterial3d{*live.material});
    }
    kinds += (kinds.empty() ? "" : ",") + display.source.type;
    running.live.push_back(std::move(live));
  }
  quor_base::trace::line("cockpit_dash displays=" + std::to_string(dash->displays.size()) +
                         " attached=" + std::to_string(running.live.size()) + " kinds=" + kinds);
  // Queued after the material inserts, and even when no display found a part, because `backlight`
  // also waits for `Running`.
  world.commands().insert_resource(std::move(running));
}

void drive(World& world, const Readings& readings, float delta_seconds) {
  const cockpit::Cockpit* cockpit = world.resource<cockpit::Cockpit>();
  Running* running = world.resource_mut<Running>();
  if (cockpit == nullptr || running == nullptr) return;
  auto* materials = world.resource_mut<Assets<StandardMaterial>>();
  auto* images = world.resource_mut<Assets<image::Image>>();
  for (Live& live : running->live) {
    // Skips an entry whose index no longer fits the cockpit's present list of displays.
    if (live.display >= cockpit->dash.displays.size()) continue;
    const Display& display = cockpit->dash.displays[live.display];
    const auto& source = display.source;
    const bool gear = source.value == "gear";
    const std::optional<float> v = value_of(source.value, readings);
    switch (display.kind) {
      case Kind::Digital: {
        if (!v && !gear) break;
        // The gear is taken as it is, without the display's factor. Other values are scaled first
        // and then made whole, so 62.1 is shown as 62.
        const std::int32_t n =
            gear ? readings.gear : quor_base::saturating_cast<std::int32_t>(source.factor ? *v * *source.factor : *v);
        // Draws the number stored on the previous call and stores the new one. If the first call
        // reads 62, it draws the initial 0, which is already shown, and the second call draws 62.
        const std::int32_t drawn = std::exchange(live.pending, n);
        if (live.shown == drawn || !live.image || !display.font) break;
        store(images, live.image, display.font->readout(drawn, display.digits));
        live.shown = drawn;
        break;
      }
      case Kind::Motec: {
        if (!v) break;
        const int level = motec_level(source, *v);
        // An unlit bar is skipped when it has been drawn before and its last level was empty; a
        // lit one when the same level is already drawn. The first call always writes, whatever the
        // level.
        if (level < 0 ? !(live.level || live.state == Live::never_drawn)
                      : (live.level && *live.level == level && live.state != Live::never_drawn)) {
          break;
        }
        store(images, live.image, motec_pixels(display, level));
        // An empty level stands for the unlit face, since -1 does not fit the stored byte.
        live.level = level < 0 ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(level));
        live.state = 1;
        break;
      }
      case Kind::IndicatorLight: {
        if (!v) break;
        const bool on = lamp_on(source, *v);
        if (live.state != Live::never_drawn && live.state == static_cast<std::uint8_t>(on)) break;
        // The lit half of the lamp's texture is brought in by shifting its emissive image; the
        // material is marked changed with it.
        if (display.image) store(images, live.image, lamp_pixels(*display.image, on ? source.shift.value_or(0.5f) : 0.0f));
        if (materials != nullptr && live.material) (void)materials->get_mut(*live.material);
        live.state = on ? 1 : 0;
        break;
      }
      case Kind::Analog: {
        float angle = 0.0f;
        if (display.dummy) {
          // A dummy needle ignores the readings and swings as a sine, with `speed` in cycles a
          // second and `deviation` in turns: speed 0.5 and deviation 0.1 swing it by about 0.63
          // radians either way every 2 seconds. The sweep does not limit it.
          live.clock += delta_seconds;
          angle = std::sin(live.clock * source.speed.value_or(0.0f) * two_pi) * source.deviation.value_or(0.0f) * two_pi;
        } else {
          if (!v) break;
          angle = needle_angle(display, *v);
        }
        // The rotation sits between the needle's frame and each part's placement, so the parts
        // turn together about the needle's own z axis. Changing the order of the products would
        // change that axis.
        const Matrix4 m = matrix4::multiply(matrix4::multiply(cockpit->anchor, display.needle), rotation_z(angle));
        const std::size_t n = std::min(live.entities.size(), live.matrices.size());
        for (std::size_t k = 0; k < n; ++k) {
          // Entities that are gone or carry no `MovingPart` are skipped, while the rest of the
          // needle still moves.
          if (!world.alive(live.entities[k]) || !world.has<MovingPart>(live.entities[k])) continue;
          world.get_mut<MovingPart>(live.entities[k])->placement = matrix4::to_mat4(matrix4::multiply(m, live.matrices[k]));
        }
        break;
      }
    }
  }
}

void feed(World& world) {
  const Driving* d = world.resource<Driving>();
  if (d == nullptr || d->paused || world.resource<Running>() == nullptr || dash_of(world) == nullptr) return;
  const auto* time = world.resource<quor_engine::time::Time>();
  const float delta = time != nullptr ? time->delta_secs() : 0.0f;
  // A frame in which no time passed is ignored, and the negated test also rejects NaN.
  if (!(delta > 0.0f)) return;
  // Outside the interior view nothing is driven, so the displays hold their last state until the
  // view returns.
  if (camera::own_car(world.resource<camera::Cameras>(), world.resource<replay::Replay>(), true) !=
      camera::OwnCar::interior) {
    return;
  }
  namespace sr = quor_world::state_record;
  const auto& w = d->car().world().outer.image;
  drive(world, {sr::read_float(w, sr::speed_kmh), sr::read_float(w, sr::engine_speed), sr::read_signed(w, sr::gear)},
        delta);
}

void backlight(World& world, Backlighting& state) {
  const Dash* dash = dash_of(world);
  if (dash == nullptr || world.resource<Running>() == nullptr || dash->backlit.empty()) return;
  bool on = false;
  if (const auto* environment = world.resource<quor_tools::environment::Environment>()) {
    // With vehicle lights on, the dials follow the lamp model's current intensity. Otherwise the
    // decision comes from the environment alone: forced night or rain. Without an environment they
    // stay off.
    if (environment->vehicle_lights_on) {
      const auto* lights = world.resource<vehicle_lights::State>();
      on = lights != nullptr && lights->model.intensity() > 0.0;
    } else {
      const auto mode = quor_tools::time_of_day::mode_of({.headlights_on = environment->headlights_on,
                                                          .supports_time_of_day = environment->supports_time_of_day,
                                                          .vehicle_lights_on = environment->vehicle_lights_on});
      on = mode == quor_tools::time_of_day::Mode::forced_night || track_environment::rain(*environment);
    }
  }
  // An empty decision equals neither true nor false, so the first run always gets past this line;
  // later runs continue only when the decision flips.
  if (state.decision == on) return;
  const bool first = !state.decision;
  state.decision = on;
  // If the first decision is off and no dial glows when off, the materials are left as they were
  // and no images are created.
  if (first && !on &&
      std::all_of(dash->backlit.begin(), dash->backlit.end(), [](const Backlit& b) { return b.scale == 0.0f; })) {
    return;
  }
  auto* materials = world.resource_mut<Assets<StandardMaterial>>();
  auto* images = world.resource_mut<Assets<image::Image>>();
  if (materials == nullptr || images == nullptr) return;
  // Created once, in the order of `dash->backlit`, so that index `k` finds the same dial in both
  // lists on later flips.
  if (state.images.empty()) {
    for (const Backlit& b : dash->backlit) state.images.push_back(images->add(rgba_image(b.image.width, b.image.height, b.image.bytes)));
  }
  const auto parts = world.query<const cockpit::InteriorPart>().entities();
  for (std::size_t k = 0; k < dash->backlit.size() && k < state.images.size(); ++k) {
    const Backlit& b = dash->backlit[k];
    // When on, every dial uses the dash's common scale; when off, each falls back to its own. A
    // common scale of 0.15 gives an emissive of 2.7 * 0.15 = 0.405.
    const float s = on ? dash->emissive_scale : b.scale;
    const std::set<std::string_view> names(b.names.begin(), b.names.end());
    std::vector<MaterialHandle> handles;
    for (const Entity e : parts) {
      const auto* name = world.get<quor_engine::ecs::Name>(e);
      const auto* mesh_material = world.get<MeshMaterial3d>(e);
      if (name == nullptr || mesh_material == nullptr || !names.contains(name->value)) continue;
      // Several parts may share a material, so each handle is collected once and its material is
      // written once.
      if (std::find(handles.begin(), handles.end(), mesh_material->material) == handles.end()) {
        handles.push_back(mesh_material->material);
      }
    }
    for (const MaterialHandle& handle : handles) {
      StandardMaterial* m = materials->get_mut(handle);
      if (m == nullptr) continue;
      if (s > 0.0f) {
        m->emissive = {lit_emissive * s, lit_emissive * s, lit_emissive * s, 1.0f};
        m->emissive_texture = state.images[k];
      } else {
        m->emissive = {0.0f, 0.0f, 0.0f, 1.0f};
        m->emissive_texture.reset();
      }
    }
  }
  quor_base::trace::line("cockpit_backlight on=" + quor_base::text::plain(on) + " shaders=" +
                         std::to_string(dash->backlit.size()) + " scale=" + quor_base::text::plain(dash->emissive_scale));
}

void install(quor_engine::App& app) {
  app.add_system(quor_engine::Stage::update, std::string(attach_label), attach).before(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, std::string(feed_label), feed)
      .after(attach_label)
      .before(assembly::drive_present_label);
  // The lambda owns the `Backlighting` state, so the last decision and the image handles survive
  // from frame to frame without a resource. It must be mutable for `backlight` to update them.
  app.add_system(quor_engine::Stage::update, std::string(backlight_label),
                 [state = Backlighting{}](World& world) mutable { backlight(world, state); })
      .after(feed_label)
      .before(assembly::drive_present_label);
}

}  // namespace quor_app::dash
