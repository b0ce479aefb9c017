/*
 * Turns a command-line word into a smoke compositing mode and keeps the viewer camera's components
 * in step with it. install stores the mode as a world resource and schedules configure, which
 * reads it back on each update and rewrites camera components where they differ. The layer count
 * and alpha threshold come from oit alone.
 */
#include "quor_app/effects/smoke_compositor.hpp"

#include <array>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/options/mode_word.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::smoke_compositor {
namespace {
// In the order of Kind, since the lookups get no other mapping: oit32_pruned has value 4 and
// words[4] is its text.
constexpr std::array<std::string_view, 5> words = {"off", "control", "oit16", "oit32", "oit32-pruned"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  QUOR_TRY(auto kind,
           mode_word::pick<Kind>(text, words, "--smoke-compositor needs off, control, oit16, oit32 or oit32-pruned"));
  return Mode{kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

std::optional<Oit> oit(Mode mode) noexcept {
  switch (mode.kind) {
    case Mode::Kind::off:
    case Mode::Kind::control: return std::nullopt;
    case Mode::Kind::oit16: return Oit{16, 0.0f};
    case Mode::Kind::oit32: return Oit{32, 0.0f};
    // About half of one 8-bit step: fragments that cannot change a pixel are not stored.
    case Mode::Kind::oit32_pruned: return Oit{32, 0.0019215686f};
  }
  return std::nullopt;
}

void configure(quor_engine::ecs::World& world) {
  const Mode* mode = world.resource<Mode>();
  if (mode == nullptr || mode->kind == Mode::Kind::off) return;
  const auto cameras = world.query<const ViewerCamera>().entities();
  if (cameras.size() != 1) return;
  const auto camera = cameras.front();
  namespace cam = quor_engine::camera;
  const cam::Msaa* msaa = world.get<cam::Msaa>(camera);
  // A missing component counts as a difference. Control passes here too, so it loses multisampling
  // but gets no transparency settings below.
  if (msaa == nullptr || *msaa != cam::Msaa::Off) world.insert(camera, cam::Msaa::Off);
  if (const auto settings = oit(*mode)) {
    const auto* held = world.get<cam::OrderIndependentTransparency>(camera);
    // Exact float comparison works because the held threshold was copied from the same constant;
    // an unchanged camera is not written again.
    if (held == nullptr || held->layers != settings->layers || held->alpha_threshold != settings->alpha_threshold) {
      world.insert(camera, cam::OrderIndependentTransparency{settings->layers, settings->alpha_threshold});
    }
  }
}

void install(quor_engine::App& app, Mode mode) {
  if (mode.kind == Mode::Kind::off) return;
  app.world().insert_resource(mode);
  app.add_system(quor_engine::Stage::update, "quor_app::smoke_compositor::configure",
                 [](quor_engine::ecs::World& world) -> quor_engine::SystemResult {
                   configure(world);
                   return {};
                 });
}

}  // namespace quor_app::smoke_compositor
