/*
 * Replaces one texture read in the standard fragment shader with a blur, and keeps the uniform
 * that drives it in step with the wheels. install registers the patched shader and two systems:
 * attach gives a textured sidewall its own extended copy of its material, then update turns spin,
 * frame time and shutter into an exposure and writes its bytes into that copy. update passes over
 * materials without the extension, so attach has to run first. Between frames only the uniform
 * bytes and update's record of printed lines are kept.
 */
#include "quor_app/effects/sidewall_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "quor_app/assembly.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/race/presentation/wheel_presentation.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/text/text.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::sidewall_filter {

namespace material = quor_engine::render::material;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using material::MeshMaterial3d;
using material::StandardMaterial;

namespace {

// The blur's declarations and functions, placed after the standard material's bindings.
constexpr const char blur_text[] = R"(
layout(set = 1, binding = 100) uniform texture2D sidewall;
layout(set = 1, binding = 101) uniform sampler sidewall_sampler;
layout(set = 1, binding = 102) uniform SidewallExposure {
  vec4 exposure;  // angle (radians), weighting (1 Gaussian, 0 equal), 0, 0
} sidewall_filter;

float quor_wrapped_gaussian(float theta, float sigma) {
  const float TWO_PI = 6.2831855;
  if (sigma <= 1.0) {
    float a = theta / sigma;
    float b = (theta + TWO_PI) / sigma;
    float c = (theta - TWO_PI) / sigma;
    return exp(-a * a / 2.0) + exp(-b * b / 2.0) + exp(-c * c / 2.0);
  }
  float sum = 1.0;
  for (int k = 1; k <= 8; ++k) {
    float fk = float(k);
    sum += 2.0 * exp(-fk * fk * sigma * sigma / 2.0) * cos(fk * theta);
  }
  return max(sum, 0.0);
}

// The sidewall texture swept about the UV centre over the exposure angle: 64 rotated samples,
// each with the rotated screen derivatives as its gradients, so the smear keeps the texture's
// own filtering.
vec4 quor_sidewall_base(vec2 at) {
  vec2 dx = dFdx(at);
  vec2 dy = dFdy(at);
  float angle = sidewall_filter.exposure.x;
  if (!(angle > 0.0001)) return texture(sampler2D(sidewall, sidewall_sampler), at);
  vec2 r = at - vec2(0.5);
  float span = min(angle, 6.2831855);
  bool gaussian = sidewall_filter.exposure.y > 0.5;
  float sigma = angle / 6.0;
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int i = 0; i < 64; ++i) {
    float a = ((float(i) + 0.5) / 64.0 - 0.5) * span;
    float c = cos(a);
    float s = sin(a);
    mat2 turn = mat2(c, s, -s, c);
    float w = gaussian ? quor_wrapped_gaussian(a, sigma) : 1.0;
    sum += w * textureGrad(sampler2D(sidewall, sidewall_sampler), vec2(0.5) + turn * r, turn * dx, turn * dy);
    weights += w;
  }
  return weights > 0.0 ? sum / weights : texture(sampler2D(sidewall, sidewall_sampler), at);
}
)";

// Both strings must match the standard fragment text to the letter, since replaced looks them up
// by plain search. The blur's declarations go in behind this one, and their binding numbers 100 to
// 102 must equal those in the header's binding namespace.
constexpr std::string_view bindings_anchor = "layout(set = 1, binding = 6) uniform texture2D occlusion_texture;\n";
constexpr std::string_view sample_line = "base *= texture(sampler2D(base_colour_texture, material_sampler), uv);";

// Changes the first occurrence only. When the text is not found it comes back unchanged and
// without an error, so a mismatch shows up only in the resulting shader.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// The car runtime of a sidewall's car slot, if the drive has it.
const quor_tools::source_vehicle::Runtime* runtime_of(const Driving& d, std::uint64_t car) {
  // Car 0 is read straight from the drive, which works without a world. Other numbers need the
  // world and must lie below cars(), which counts the player; otherwise the null result ends as no
  // blur in update.
  if (car == 0) return &d.car();
  if (!d.world || car >= d.cars()) return nullptr;
  return &d.world->runtime(static_cast<std::size_t>(car));
}

// One row of update's query, copied out so that materials are changed only after the query has
// finished.
struct Filtered {
  Entity entity;
  Sidewall sidewall;
  Handle<StandardMaterial> material;
};

}  // namespace

Shutter shutter(const graphics::Settings& g) {
  return {g.wheel_shutter, g.wheel_filter_floor, g.wheel_exposure == graphics::WheelExposure::adaptive,
          g.wheel_max_arc};
}

Exposure exposure(float spin, const Shutter& s, float frame_seconds) noexcept {
  const float w = std::isfinite(spin) ? std::fabs(spin) : 0.0f;
  const float t = s.seconds;
  // A zero, negative, infinite or NaN shutter time switches the blur off in both modes.
  if (!std::isfinite(t) || !(t > 0.0f)) return {};
  Exposure e;
  if (!s.adaptive) {
    // Past a full turn, equal weights over the circle no longer change, so the angle stops at 2
    // pi.
    e = {std::min(t * w, two_pi), 0.0f};
  } else {
    // Long frames count as 1/30 s, so a hitch does not smear the tyre: at 100 rad/s with fraction
    // 0.5, a one-second frame gives 10 rad, not 300.
    const float dt = std::isfinite(frame_seconds) ? std::clamp(frame_seconds, 0.0f, 1.0f / 30.0f) : 0.0f;
    const float f = std::isfinite(s.fraction) ? std::clamp(s.fraction, 0.0f, 0.5f) : 0.5f;
    // t / sqrt(12) is the standard deviation of an even window of length t, and serves as the
    // lower bound. With t and dt both 1/60 s and f 0.5, the choice is between 0.0048 and 0.0083 s;
    // the larger gives 100 * 6 * 0.0083 = 5 rad at 100 rad/s.
    const float sweep = std::max(t / sqrt_12, dt * f);
    const float angle = w * 6.0f * sweep;
    // At 12 pi sigma reaches 2 pi, where the wrapped Gaussian is flat to within float precision,
    // so equal weights over one turn replace it. Below that the angle may exceed 2 pi: it still
    // carries sigma, while the sampled span is clipped separately.
    e = angle < twelve_pi ? Exposure{angle, 1.0f} : Exposure{two_pi, 0.0f};
  }
  if (s.cap) {
    const float cap = *s.cap;
    const bool usable = (cap >= 0.0f && std::isfinite(cap)) || std::fpclassify(cap) == FP_SUBNORMAL;
    if (usable) {
      // A zero angle also drops the weighting to 0 here. Without a cap, a still wheel in adaptive
      // mode keeps weighting 1.
      if (cap == 0.0f || e.angle == 0.0f) return {};
      // The cap replaces the angle, and with it sigma in adaptive mode. The weighting is set again
      // from the mode because the full-circle case above may have turned it to 0.
      if (e.angle > cap) e = {cap, s.adaptive ? 1.0f : 0.0f};
    }
  }
  return e;
}

// Mirrors quor_wrapped_gaussian in the shader text, so a change to one belongs in both. The two
// forms differ by a constant factor for a given sigma, about 2.507 at sigma 1, so weights mean
// something only after division by their sum. sigma must be above 0; the shader returns before
// this point for angles up to 0.0001.
float wrapped_gaussian(float theta, float sigma) noexcept {
  if (sigma <= 1.0f) {
    const float a = theta / sigma;
    const float b = (theta + two_pi) / sigma;
    const float c = (theta - two_pi) / sigma;
    return std::exp(-a * a / 2.0f) + std::exp(-b * b / 2.0f) + std::exp(-c * c / 2.0f);
  }
  float sum = 1.0f;
  for (int k = 1; k <= 8; ++k) {
    const float fk = static_cast<float>(k);
    sum += 2.0f * std::exp(-fk * fk * sigma * sigma / 2.0f) * std::cos(fk * theta);
  }
  return std::max(sum, 0.0f);
}

// Takes the midpoints of 64 equal slices centred on 0, so the blur does not shift the lettering.
// For an angle of 1 the samples run from -0.492 to 0.492; angles above 2 pi are spread over a
// single turn.
float sample_angle(std::uint32_t i, float angle) noexcept {
  return ((static_cast<float>(i) + 0.5f) / static_cast<float>(samples) - 0.5f) * std::min(angle, two_pi);
}

std::string fragment_text() {
  std::string text(material::standard_fragment_text());
  text = replaced(std::move(text), bindings_anchor, std::string(bindings_anchor) + blur_text);
  // The base colour is still multiplied in as before; only the source of the texel changes, so the
  // rest of the standard shading is untouched.
  return replaced(std::move(text), sample_line, "base *= quor_sidewall_base(uv);");
}

material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::exposure};
  e.fragment = fragment_shader;
  e.textures = {{binding::sidewall, binding::sidewall_sampler, material::TextureDimension::d2}};
  // A prepass that discards by alpha reads the blurred alpha too.
  e.specialize = [](quor_engine::render::pipeline::Descriptor& d,
                    const material::PipelineKey& key) -> std::expected<void, std::string> {
    // A prepass pipeline without a fragment stage stays without one.
    if (key.pass == material::Pass::prepass && d.fragment) {
      d.fragment->shader = quor_engine::render::pipeline::ShaderRef{fragment_shader};
    }
    return {};
  };
  return e;
}

// Lays out one vec4, 16 bytes, as the uniform block declares it. The last two floats are constant
// zeros, which lets update compare only the first 8 bytes.
std::vector<std::uint8_t> exposure_bytes(const Exposure& x) {
  const float values[4] = {x.angle, x.weighting, 0.0f, 0.0f};
  std::vector<std::uint8_t> out(sizeof values);
  std::memcpy(out.data(), values, sizeof values);
  return out;
}

StandardMaterial filtered(StandardMaterial base) {
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  // The exposure starts at zero, so the tyre is drawn sharp until update first writes a value.
  data.uniforms[binding::exposure] = exposure_bytes({});
  if (base.base_colour_texture) data.textures[binding::sidewall] = *base.base_colour_texture;
  base.extension = std::move(data);
  return base;
}

std::string attached_line(std::int32_t attached, bool adaptive) {
  return "sidewall_filter attached=" + std::to_string(attached) + " samples=64 scope=Lacetti-sidewall-only adaptive=" +
         (adaptive ? "true" : "false");
}

Result<> install(quor_engine::App& app) {
  // If registration fails, install returns its error here and neither system is added.
  QUOR_TRY(graphics::register_fragment_kind(app, fragment_shader, shader_label, fragment_text(), extension()));
  app.add_system(quor_engine::Stage::post_startup, "quor_app::sidewall_filter::attach", attach);
  app.add_system_fn(quor_engine::Stage::update, "quor_app::sidewall_filter::update", update())
      .after(assembly::drive_present_label);
  return {};
}

namespace {

quor_engine::SystemResult attach_to(quor_engine::ecs::World& world, const graphics::Settings& settings,
                                    Assets<StandardMaterial>& materials) {
  // The entities are gathered first because the loop below changes MeshMaterial3d, the component
  // this query reads.
  std::vector<std::pair<Entity, Handle<StandardMaterial>>> found;
  world.query<const Sidewall, const MeshMaterial3d>().for_each(
      [&](Entity e, const Sidewall&, const MeshMaterial3d& m) { found.emplace_back(e, m.material); });
  std::int32_t made = 0;
  for (const auto& [entity, handle] : found) {
    const StandardMaterial* standard = materials.get(handle);
    // Sidewalls with no material, no texture to blur or an extension already in place are left
    // alone, so a second run would not wrap a material twice.
    if (standard == nullptr || !standard->base_colour_texture || standard->extension) continue;
    // filtered works on a copy, so a material shared by several meshes stays as it is and each
    // sidewall gets its own exposure.
    const auto extended = materials.add(filtered(*standard));
    if (auto* m = world.get_mut<MeshMaterial3d>(entity)) m->material = extended;
    ++made;
  }
  quor_base::trace::line(attached_line(made, shutter(settings).adaptive));
  return {};
}

}  // namespace

quor_engine::SystemResult attach(quor_engine::ecs::World& world) {
  return quor_engine::with_resources(attach_to)(world);
}

quor_engine::SystemFn update() {
  struct Local {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> reported;
    std::set<std::pair<std::uint64_t, std::uint64_t>> warned;
  };
  // Shared with the returned closure, so the record outlives this call and lasts from frame to
  // frame.
  auto local = std::make_shared<Local>();
  return [local](quor_engine::ecs::World& world) -> quor_engine::SystemResult {
    const auto* d = world.resource<Driving>();
    // No drive is a normal state and succeeds; missing settings or materials while a drive exists
    // is an error. The order of these checks matters.
    if (d == nullptr) return {};
    const auto* settings = world.resource<graphics::Settings>();
    auto* materials = world.resource_mut<Assets<StandardMaterial>>();
    if (settings == nullptr || materials == nullptr) return quor_engine::resource_missing();
    const Shutter s = shutter(*settings);
    float frame = 0.0f;
    if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
      frame = static_cast<float>(quor_engine::time::seconds(real->delta));
    }
    // The drive's pause and its stop freeze the tyres as they are: no blur.
    const bool still = d->paused || d->stop_message.has_value();
    const auto exposure_of = [&](std::uint64_t car, std::uint64_t wheel) -> Exposure {
      // The wheel test comes before the lookup because the number is used as an index into four
      // wheels.
      if (still || wheel >= 4) return {};
      const auto* runtime = runtime_of(*d, car);
      if (runtime == nullptr) return {};
      return exposure(wheel_presentation::angular_speed(*runtime, static_cast<std::size_t>(wheel)), s, frame);
    };

    const std::uint64_t tick = d->ticks();
    // The tick can stand at its limit for many frames; remembering segment and tick prints the
    // line once for that pair.
    if (d->script && d->script->tick_limit == tick && local->reported != std::pair{d->segment, tick}) {
      local->reported = std::pair{d->segment, tick};
      std::array<float, 4> spins{};
      std::array<float, 4> angles{};
      for (std::size_t w = 0; w < 4; ++w) {
        spins[w] = wheel_presentation::angular_speed(d->car(), w);
        // Angles go through exposure_of, so a paused or stopped drive prints zeros here beside the
        // spins it still holds.
        angles[w] = exposure_of(0, w).angle;
      }
      quor_base::trace::line("sidewall_filter_final tick=" + std::to_string(tick) +
                             " shutter_seconds=" + quor_base::text::plain(s.seconds) +
                             " signed_spin_rad_s=" + quor_base::text::list(spins) +
                             " exposure_rad=" + quor_base::text::list(angles) +
                             " adaptive=" + (s.adaptive ? "true" : "false"));
    }

    std::vector<Filtered> filtered_sidewalls;
    world.query<const Sidewall, const MeshMaterial3d>().for_each(
        [&](Entity e, const Sidewall& side, const MeshMaterial3d& m) { filtered_sidewalls.push_back({e, side, m.material}); });
    for (const Filtered& f : filtered_sidewalls) {
      const StandardMaterial* m = materials->get(f.material);
      if (m == nullptr || !m->extension || m->extension->kind != kind_name) continue;
      // insert reports true only for a new pair, so a bad wheel number is named once and not every
      // frame.
      if (f.sidewall.wheel >= 4 && local->warned.insert({f.sidewall.car, f.sidewall.wheel}).second) {
        quor_base::trace::error_line("warning: sidewall of car " + std::to_string(f.sidewall.car) + " names wheel " +
                                     std::to_string(f.sidewall.wheel) + " (0 to 3); it is drawn without blur");
      }
      const Exposure e = exposure_of(f.sidewall.car, f.sidewall.wheel);
      const std::vector<std::uint8_t> bytes = exposure_bytes(e);
      const auto current = m->extension->uniforms.find(binding::exposure);
      // get_mut counts as a change to the asset even if the same bytes are written, so equal
      // values must be skipped before it is called.
      if (current != m->extension->uniforms.end() && current->second.size() >= 8 &&
          std::memcmp(current->second.data(), bytes.data(), 8) == 0) {
        continue;
      }
      materials->get_mut(f.material)->extension->uniforms[binding::exposure] = bytes;
    }
    return {};
  };
}

}  // namespace quor_app::sidewall_filter
