/*
 * Checks inside the renderer that the backing trial's fixtures reach the opaque phase with the
 * pipeline their mode calls for, then prints that pipeline once. Extraction copies the config and
 * the fixtures into a render-world snapshot and arms it; the record step compares that snapshot
 * with the queued items after sorting; an update system in the main world reports a refusal. Both
 * worlds share one outcome through a shared pointer, so a refusal or a printed record stops later
 * extractions. When work is still pending, the record step returns and waits for the next
 * extraction to arm it again.
 */
#include "quor_app/trials/audit/foundation_backing_audit.hpp"

#include <map>
#include <variant>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/phase.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::foundation_backing_audit {

namespace render = quor_engine::render;
namespace gpu = quor_engine::gpu;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// What record needs of one fixture, copied out during extraction so that the later step does not
// read the main world.
struct Row {
  foundation_backing::Mode mode;
  std::string source_part;
  std::string mesh;
  std::string material;
};

struct Snapshot {
  bool armed = false;
  std::uint64_t frame = 0;
  Entity main_camera;
  std::map<Entity, Row> rows;
};

// A missing Config counts as settled, so record does nothing until extract has brought one over.
bool settled(const World& rw) {
  const auto* config = rw.resource<Config>();
  return config == nullptr || config->outcome->settled();
}

// Runs in the render world but reads the main one. Rows are built in a local map that replaces the
// old one only after the checks have passed, and a refused check leaves the snapshot disarmed.
void extract(World& rw) {
  const auto* main = rw.resource<render::app::MainWorld>();
  auto* snapshot = rw.resource_mut<Snapshot>();
  if (main == nullptr || snapshot == nullptr) return;
  const World& m = main->get();
  const auto* found = m.resource<Config>();
  if (found == nullptr) return;
  // The copy comes first because settled looks in the render world; it shares its outcome with the
  // main world's Config.
  rw.insert_resource(*found);
  if (settled(rw)) return;
  auto& outcome = *found->outcome;
  snapshot->armed = false;
  // The renderer has no clustered decals, so the main world holds none.
  std::vector<Entity> cameras;
  main->query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { cameras.push_back(e); });
  if (cameras.size() != 1) return outcome.refuse("one backing main camera");
  const auto* target = m.get<render::view::RenderTarget>(cameras.front());
  if (target == nullptr || !std::holds_alternative<render::view::ImageTarget>(target->target)) {
    return outcome.refuse("backing image target");
  }
  const auto* materials = m.resource<quor_engine::assets::Assets<render::material::StandardMaterial>>();
  std::map<Entity, Row> rows;
  std::optional<std::string> refusal;
  main->query<const Fixture, const track_surface::SourcePart, const render::mesh::Mesh3d>().for_each(
      [&](Entity e, const Fixture& fixture, const track_surface::SourcePart& part, const render::mesh::Mesh3d& mesh) {
        if (refusal) return;
        const bool raw = fixture.mode.kind == foundation_backing::Mode::Kind::raw_a2c;
        const auto* bound = m.get<render::material::MeshMaterial3d>(e);
        // Null when the row has no material component, when the asset store is absent or when the
        // handle finds nothing. Both modes refuse null below, which is why material and bound can
        // be dereferenced after the two checks.
        const auto* material = bound == nullptr || materials == nullptr ? nullptr : materials->get(bound->material);
        const bool is_raw = material != nullptr && material->extension && material->extension->kind == foundation_backing::kind_name;
        if (raw && !is_raw) {
          refusal = "raw backing missing typed handle";
          return;
        }
        if (!raw && (material == nullptr || material->extension)) {
          refusal = "control backing missing typed handle";
          return;
        }
        // Compared for exact equality with the emission kept in the fixture, so a material edited
        // since then is refused.
        if (material->emissive != fixture.emission) {
          refusal = raw ? "backing raw emission changed after attach" : "backing control emission changed after attach";
          return;
        }
        rows.emplace(e, Row{fixture.mode, part.name, render::app::handle_key(mesh.mesh), render::app::handle_key(bound->material)});
      });
  if (refusal) return outcome.refuse(*refusal);
  // 127 rows pass and 128 are refused. Refusing an empty set matters to record too, which reads
  // the first row's mode without a test.
  if (rows.empty() || rows.size() > max_rows) return outcome.refuse("backing rows must be 1..127");
  const auto* frames = m.resource<quor_engine::FrameCount>();
  snapshot->frame = frames == nullptr ? 0 : frames->frames;
  snapshot->main_camera = cameras.front();
  snapshot->rows = std::move(rows);
  snapshot->armed = true;
}

// The actual pipeline of a row: the raw pass's own attachment contract, or for the control the
// front trial's.
Result<> actual_pipeline(const Row& row, const render::pipeline::Descriptor& d) {
  if (row.mode.kind == foundation_backing::Mode::Kind::raw_a2c) return foundation_backing::attachment(d);
  return foundation_audit::front_pipeline(d);
}

// The factors print as their enum numbers, source before destination, in the form Some(colour=1/0
// alpha=1/0).
std::string blend_text(const std::optional<gpu::BlendState>& blend) {
  if (!blend) return "None";
  return "Some(colour=" + std::to_string(static_cast<int>(blend->colour.src)) + "/" +
         std::to_string(static_cast<int>(blend->colour.dst)) + " alpha=" + std::to_string(static_cast<int>(blend->alpha.src)) + "/" +
         std::to_string(static_cast<int>(blend->alpha.dst)) + ")";
}

// A define without a value prints as its bare name: A with value 1 followed by a valueless B gives
// [A=1,B], and an empty list gives [].
std::string defines_text(const std::vector<render::shader::Define>& defines) {
  std::string out = "[";
  for (std::size_t i = 0; i < defines.size(); ++i) {
    out += (i == 0 ? "" : ",") + defines[i].name + (defines[i].value.empty() ? "" : "=" + defines[i].value);
  }
  return out + "]";
}

// A fixed shader prints its name; otherwise the reference holds a 64-bit id, padded to 16 hex
// digits, so 42 becomes 0x000000000000002a. That is 18 characters and a terminator, within the 24
// of the buffer.
std::string shader_text(const render::pipeline::ShaderRef& shader) {
  if (const auto* fixed = std::get_if<render::shader::Fixed>(&shader)) return std::string(render::shader::fixed_name(*fixed));
  char id[24];
  std::snprintf(id, sizeof id, "0x%016llx", static_cast<unsigned long long>(std::get<std::uint64_t>(shader)));
  return id;
}

// Ends in one of three ways: a broken contract is refused for good, anything not ready yet returns
// silently until the next extraction, and a complete match prints once.
void record(World& rw) {
  auto* snapshot = rw.resource_mut<Snapshot>();
  const auto* config = rw.resource<Config>();
  if (snapshot == nullptr || config == nullptr || !snapshot->armed || settled(rw)) return;
  // Used up before the checks, so one extraction gives one attempt.
  snapshot->armed = false;
  auto& outcome = *config->outcome;
  const auto [views, view_entity, view] = foundation_audit::main_view(rw, snapshot->main_camera);
  // The count is tested first because view is null when no view matched.
  if (views != 1 || view->msaa != 4 || view->target_width != 1920 || view->target_height != 1080 || view->viewport) {
    return outcome.refuse("backing actual view contract");
  }
  if (view->visible.entities.size() > foundation_audit::visibility_bound) return outcome.refuse("backing GPU-only visibility unsupported");
  const auto* phases = rw.get<render::phase::ViewPhases>(view_entity);
  if (phases == nullptr) return;
  const auto& items = (*phases)[render::phase::Kind::opaque].items();
  if (items.size() > foundation_audit::phase_bound) return outcome.refuse("backing bin scan bound");
  const auto* cache = rw.resource<render::pipeline::Cache>();
  // Items of other entities are skipped, so owned holds a subset of the rows; a second item for
  // the same row fails the emplace and is refused.
  std::map<Entity, const render::phase::Item*> owned;
  for (const auto& item : items) {
    if (!snapshot->rows.contains(item.main)) continue;
    if (!owned.emplace(item.main, &item).second) return outcome.refuse("backing duplicate/foreign/unseen opaque-bin identity");
  }
  // Equal sizes mean that each row is queued exactly once, so the lookup with at below cannot
  // miss.
  if (owned.size() != snapshot->rows.size()) return;  // not every row is queued yet
  std::string lines;
  std::optional<gpu::Format> format;
  for (const auto& [entity, row] : snapshot->rows) {
    const render::phase::Item& item = *owned.at(entity);
    if (cache == nullptr) return;
    // A pipeline still compiling is waited for; one that failed is refused.
    const auto compiled = foundation_audit::settled_pipeline(*cache, item.pipeline);
    // Leaves without printing even if earlier rows were ready: lines is dropped and rebuilt on the
    // next attempt, so the record is whole or absent.
    if (!compiled) return;
    const auto* d = *compiled;
    // The depth state and the first target are read further down, so their presence is settled
    // here.
    if (d == nullptr || !d->depth || d->targets.empty()) return outcome.refuse("backing actual ready pipeline state");
    if (auto accepted = actual_pipeline(row, *d); !accepted) return outcome.refuse(accepted.error());
    const auto& target = d->targets.front();
    format = target.format;
    const std::string fragment_defines = d->fragment ? defines_text(d->fragment->defines) : std::string("[]");
    const std::string shader = d->fragment ? shader_text(d->fragment->shader) : std::string("None");
    // ready=true can be a literal because settled_pipeline gives a descriptor only for a ready
    // pipeline.
    lines += "backing_phase mode=" + std::string(row.mode.name()) + " main=" + std::to_string(entity.bits()) + " mesh=" + row.mesh +
             " material=" + row.material + " pipeline=" + std::to_string(item.pipeline) + " ready=true hardware_a2c=" +
             (d->multisample.alpha_to_coverage ? "true" : "false") + " format=" + std::string(gpu::format_name(target.format)) +
             " samples=" + std::to_string(d->multisample.count) + " colour_alpha_blend=" + blend_text(target.blend) +
             " depth=Some(write=" + (d->depth->write ? "true" : "false") + ") cull=" +
             std::to_string(static_cast<int>(d->primitive.cull)) + " vertex_defs=" + defines_text(d->vertex.defines) +
             " fragment_defs=" + fragment_defines + " shader=" + shader + " stage=opaque_unbatchable_before_prepare\n";
  }
  // Sets the flag and tests its old value in one step. From here on settled is true and both
  // render steps return early.
  if (outcome.printed.exchange(true)) return;
  const std::string mode(snapshot->rows.begin()->second.mode.name());
  quor_base::trace::line("backing_view mode=" + mode + " frame=" + std::to_string(snapshot->frame) +
                         " render_view=" + std::to_string(view_entity.bits()) + " actual_format=" +
                         std::string(gpu::format_name(format.value_or(gpu::Format::undefined))) +
                         " samples=" + std::to_string(view->msaa) +
                         " native=1920x1080 full_viewport=true retained_auxiliary=None retained_subview=0 core3d_schedule=true "
                         "aux_prepasses=false");
  quor_base::trace::line(lines);
}

}  // namespace

// The renderer is looked up first, so a failed install leaves no Config and no systems behind.
Result<> install(quor_engine::App& app) {
  render::app::RenderApp* renderer = render::app::render_app(app);
  if (renderer == nullptr) return fail("backing audit renderer");
  Config config;
  app.world().insert_resource(config);
  World& rw = renderer->world();
  rw.insert_resource(Snapshot{});
  renderer->add_system(render::app::Stage::extract, "quor_app::foundation_backing_audit::extract", [](World& w) -> quor_engine::SystemResult {
    extract(w);
    return {};
  });
  // The list of steps may already exist, for instance from the front audit, so it is created only
  // if absent and then appended to.
  rw.insert_resource_if_absent<render::phase::AfterSort>().steps.emplace_back("quor_app::foundation_backing_audit::record", record);
  // Refusals are raised in the render world, but the exit is sent to the main one, so this system
  // passes them on from there.
  app.add_system(quor_engine::Stage::update, "quor_app::foundation_backing_audit::refusal", [](World& w) -> quor_engine::SystemResult {
    const auto* c = w.resource<Config>();
    if (c == nullptr) return {};
    c->outcome->report(w);
    return {};
  });
  return {};
}

}  // namespace quor_app::foundation_backing_audit
