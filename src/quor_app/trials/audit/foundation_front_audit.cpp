/*
 * Checks that the front trial's source parts are drawn as the chosen mode demands and prints one
 * line about the main view. In control mode the parts keep plain standard materials and must stay
 * out of the transparent phase; in source_front mode they carry the front-pass extension and must
 * each be queued there once, with the required pipeline. Extraction snapshots the parts and arms
 * the record step, which runs after sorting, and an update system turns a refusal into an exit.
 * The outcome, view and pipeline helpers at the top serve the backing audit as well.
 */
#include "quor_app/trials/audit/foundation_front_audit.hpp"

#include <map>
#include <variant>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/phase.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::foundation_audit {

// The render steps call this while report reads the text from the main world, so it is touched
// only inside the lock. A later refusal is dropped, which keeps the root cause.
void Outcome::refuse(std::string message) {
  (void)failure.with([&](std::optional<std::string>& held) {
    if (!held) held = std::move(message);
  });
}

// The message is copied out first, so printing and sending the exit happen outside the lock's
// callback.
void Outcome::report(quor_engine::ecs::World& world) {
  std::optional<std::string> held;
  (void)failure.with([&](std::optional<std::string>& f) { held = f; });
  // held is tested before the exchange; the other way round, the first call without a refusal
  // would spend the flag and a later refusal would go unreported.
  if (held && !reported.exchange(true)) {
    quor_base::trace::error_line("quor-app: " + *held);
    world.send(quor_engine::AppExit{1});
  }
}

bool Outcome::settled() {
  // Starts true so that a lock whose callback does not run counts as settled.
  bool held = true;
  (void)failure.with([&](std::optional<std::string>& f) { held = f.has_value(); });
  return held || printed.load();
}

// The returned view points into the render world and is not a copy, so it is meant for use within
// the same step. Callers read it only when count is 1.
MainView main_view(quor_engine::ecs::World& render_world, quor_engine::ecs::Entity main_camera) {
  MainView found;
  render_world.query<const quor_engine::render::view::ExtractedView>().for_each(
      [&](quor_engine::ecs::Entity e, const quor_engine::render::view::ExtractedView& v) {
        if (v.main != main_camera) return;
        ++found.count;
        found.entity = e;
        found.view = &v;
      });
  return found;
}

// Two kinds of empty have to be told apart: no value means try again after the next extraction,
// while a null pointer inside the value means refuse.
std::optional<const quor_engine::render::pipeline::Descriptor*> settled_pipeline(
    const quor_engine::render::pipeline::Cache& cache, quor_engine::render::pipeline::Id pipeline) {
  namespace rp = quor_engine::render::pipeline;
  const auto state = cache.state(pipeline);
  if (state == rp::State::queued || state == rp::State::compiling) return std::nullopt;
  return state == rp::State::ready ? cache.descriptor(pipeline) : nullptr;
}

// Depth is tested for presence before its format is read. Requiring exactly one target also lets
// record take targets.front() once this has passed.
Result<> front_pipeline(const quor_engine::render::pipeline::Descriptor& d) {
  if (d.multisample.count != 4 || !d.depth || d.depth->format != quor_engine::gpu::Format::d32_float || d.targets.size() != 1) {
    return fail("foundation pipeline needs 4 samples, Depth32Float and one colour target");
  }
  return {};
}

}  // namespace quor_app::foundation_audit

namespace quor_app::foundation_front_audit {

namespace render = quor_engine::render;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

struct Target {
  std::string source_part;
  std::string mesh;
  std::string material;
  bool extended = false;
};

// The render world's snapshot of the main world.
struct Snapshot {
  bool armed = false;
  std::uint64_t frame = 0;
  Entity main_camera;
  // Kept so that record can confirm the view it found renders into the image that was extracted.
  render::view::Target image;
  std::map<Entity, Target> targets;
};

// True after a printed record too, not just after a refusal, and true while no Config has arrived.
bool refused(const World& rw) {
  const auto* config = rw.resource<Config>();
  return config == nullptr || config->outcome->settled();
}

// Vets the camera, its image and the source parts' materials before arming. What is wrong already
// in the main world is refused here; what only the queue can show is left to record.
void extract(World& rw) {
  const auto* main = rw.resource<render::app::MainWorld>();
  auto* snapshot = rw.resource_mut<Snapshot>();
  if (main == nullptr || snapshot == nullptr) return;
  const World& m = main->get();
  const auto* found = m.resource<Config>();
  if (found == nullptr) return;
  rw.insert_resource(*found);
  if (refused(rw)) return;
  const Config& config = *found;
  // Disarmed ahead of the checks, so an early return below leaves record nothing to work on.
  snapshot->armed = false;
  std::vector<Entity> cameras;
  main->query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { cameras.push_back(e); });
  if (cameras.size() != 1) return config.outcome->refuse("foundation receipt needs one main camera");
  const auto* target = m.get<render::view::RenderTarget>(cameras.front());
  // Null both for a camera without a RenderTarget and for one whose target is not an image.
  const auto* image = target == nullptr ? nullptr : std::get_if<render::view::ImageTarget>(&target->target);
  if (image == nullptr) return config.outcome->refuse("foundation expects image render target");
  const auto* images = m.resource<quor_engine::assets::Assets<quor_engine::image::Image>>();
  if (images == nullptr || images->get(image->image) == nullptr) return config.outcome->refuse("foundation target absent in Extract");
  const auto* materials = m.resource<quor_engine::assets::Assets<render::material::StandardMaterial>>();
  std::map<Entity, Target> targets;
  std::optional<std::string> refusal;
  const bool control = config.mode.kind == foundation_front::Mode::Kind::control;
  main->query<const track_surface::SourcePart, const render::mesh::Mesh3d>().for_each(
      [&](Entity e, const track_surface::SourcePart& part, const render::mesh::Mesh3d& mesh) {
        if (refusal) return;
        // Tested before adding, so 4096 parts are accepted and one more is refused.
        if (targets.size() >= foundation_audit::metadata_bound) {
          refusal = "foundation source metadata bound";
          return;
        }
        const auto* bound = m.get<render::material::MeshMaterial3d>(e);
        const auto* material = bound == nullptr || materials == nullptr ? nullptr : materials->get(bound->material);
        const bool extended = material != nullptr && material->extension && material->extension->kind == front_pass_kind;
        // The branches go from the component to the asset to its extension, so the reason names
        // the first link that is broken.
        if (control) {
          if (bound == nullptr) refusal = "Control missing original standard material";
          else if (material == nullptr) refusal = "Control material absent";
          else if (material->extension) refusal = "Control source unexpectedly extended";
        } else {
          // A loaded material without the front-pass extension counts as missing here, while a
          // bound handle that finds no asset gets the reason below.
          if (bound == nullptr || (material != nullptr && !extended)) refusal = "SourceFront missing extended material";
          else if (material == nullptr) refusal = "SourceFront extended material asset absent";
        }
        // Runs even for a part just refused; the map is then dropped by the return that follows
        // the query.
        targets.emplace(e, Target{part.name, render::app::handle_key(mesh.mesh),
                                  bound == nullptr ? std::string("none") : render::app::handle_key(bound->material), extended});
      });
  if (refusal) return config.outcome->refuse(*refusal);
  const auto* frames = m.resource<quor_engine::FrameCount>();
  snapshot->frame = frames == nullptr ? 0 : frames->frames;
  snapshot->main_camera = cameras.front();
  snapshot->image = *image;
  snapshot->targets = std::move(targets);
  snapshot->armed = true;
}

// A broken contract is refused at once, while a missing phase, cache or finished pipeline just
// returns, and the next extraction arms another attempt.
void record(World& rw) {
  auto* snapshot = rw.resource_mut<Snapshot>();
  const auto* config = rw.resource<Config>();
  if (snapshot == nullptr || config == nullptr || !snapshot->armed || refused(rw)) return;
  snapshot->armed = false;
  auto& outcome = *config->outcome;
  const auto [views, view_entity, view] = foundation_audit::main_view(rw, snapshot->main_camera);
  // Zero views are refused here as well as two, which keeps a null view from being read below.
  if (views != 1) return outcome.refuse("duplicate foundation main view");
  if (view->target != snapshot->image) return outcome.refuse("foundation main view target differs from extracted image");
  // Visibility is the CPU's: the view's list is what it drew from.
  if (view->visible.entities.size() > foundation_audit::visibility_bound) return outcome.refuse("foundation visibility scan bound");
  if (view->msaa != 4 || view->target_width != 1920 || view->target_height != 1080 || view->viewport) {
    return outcome.refuse("foundation actual attachment contract refused");
  }
  const auto* phases = rw.get<render::phase::ViewPhases>(view_entity);
  if (phases == nullptr) return;
  const auto& items = (*phases)[render::phase::Kind::transparent].items();
  if (items.size() > foundation_audit::phase_bound) return outcome.refuse("foundation transparent phase scan bound");
  const auto* cache = rw.resource<render::pipeline::Cache>();
  std::map<Entity, std::size_t> queued;
  quor_engine::gpu::Format actual = quor_engine::gpu::Format::undefined;
  for (const auto& item : items) {
    const auto target = snapshot->targets.find(item.main);
    if (target == snapshot->targets.end()) continue;
    // The control's parts belong outside this phase, so a single hit is enough to refuse.
    if (config->mode.kind == foundation_front::Mode::Kind::control) {
      return outcome.refuse("foundation control target queued in transparent phase");
    }
    // A new entity starts at 0, so its first item gives 1 and passes, and a second gives 2 and is
    // refused.
    if (++queued[item.main] > 1) return outcome.refuse("foundation target unexpected/duplicate queued identity");
    if (cache == nullptr) return;
    // A pipeline still compiling is waited for; one that failed is refused.
    const auto compiled = foundation_audit::settled_pipeline(*cache, item.pipeline);
    if (!compiled) return;
    const auto* d = *compiled;
    // A failed pipeline and a ready one that breaks the contract share this reason. The null test
    // has to come first.
    if (d == nullptr || !foundation_audit::front_pipeline(*d)) return outcome.refuse("foundation ready queued pipeline contract refused");
    actual = d->targets.front().format;
  }
  // queued holds known targets only, once each, so with 3 targets a size of 2 means that one is
  // still to come. Control skips the wait because an empty queue is its expected result.
  if (config->mode.kind == foundation_front::Mode::Kind::source_front && queued.size() != snapshot->targets.size()) {
    return;  // not every target is queued yet
  }
  // In control mode no item has set actual, so the line below reports the undefined format.
  if (outcome.printed.exchange(true)) return;
  const auto* image = std::get_if<render::view::ImageTarget>(&snapshot->image);
  quor_base::trace::line("foundation_view mode=" + std::string(config->mode.name()) + " frame=" + std::to_string(snapshot->frame) +
                         " main=" + std::to_string(snapshot->main_camera.bits()) + " render_view=" +
                         std::to_string(view_entity.bits()) + " image_target=" +
                         (image == nullptr ? std::string("none") : render::app::handle_key(image->image)) +
                         " actual_format=" + std::string(quor_engine::gpu::format_name(actual)) + " samples=" + std::to_string(view->msaa) +
                         " native=1920x1080 full_viewport=true override=false");
}

}  // namespace

Result<> install(quor_engine::App& app, foundation_front::Mode mode) {
  if (mode.kind == foundation_front::Mode::Kind::off) return {};
  // The Outcome made here is the one that later copies of Config share, in both worlds.
  Config config{mode, std::make_shared<foundation_audit::Outcome>()};
  app.world().insert_resource(config);
  render::app::RenderApp* renderer = render::app::render_app(app);
  if (renderer == nullptr) return fail("foundation receipt renderer");
  World& rw = renderer->world();
  rw.insert_resource(Snapshot{});
  // The lambda only adapts extract to a system's signature; refusals travel through the outcome,
  // not through the returned result.
  renderer->add_system(render::app::Stage::extract, "quor_app::foundation_front_audit::extract", [](World& w) -> quor_engine::SystemResult {
    extract(w);
    return {};
  });
  rw.insert_resource_if_absent<render::phase::AfterSort>().steps.emplace_back("quor_app::foundation_front_audit::record", record);
  // Runs in the main world because AppExit is sent there. It is called on later updates too, and
  // the reported flag keeps the message and the exit to one.
  app.add_system(quor_engine::Stage::update, "quor_app::foundation_front_audit::refusal", [](World& w) -> quor_engine::SystemResult {
    const auto* c = w.resource<Config>();
    if (c == nullptr) return {};
    c->outcome->report(w);
    return {};
  });
  return {};
}

}  // namespace quor_app::foundation_front_audit
