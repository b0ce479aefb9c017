/*
 * Captures one sorted transparent phase and appends it to a report file opened at install time.
 * Once the target is reached, `extract` copies what the report needs from the main world into the
 * render world's `Snapshot`; `write_phase`, run between sorting and batching, joins that snapshot
 * with the phase and writes the text. The two worlds hold the same `Shared`, whose `done` flag
 * stops both systems after the one write. Until that flag is set, a frame in which either system
 * returns early leaves the work to a later frame.
 */
#include "quor_app/trials/window_phase/window_phase_audit.hpp"

#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/glass/window_response.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_app/trials/window_phase/phase_report.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/phase.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::window_phase_audit {

namespace fs = std::filesystem;
namespace render = quor_engine::render;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// Splits at the first colon: "tick:60" gives the word "tick" and the number 60. Text without a
// colon is refused before any number is sought.
std::expected<Target, std::string> Target::parse(std::string_view text) {
  constexpr std::string_view usage = "--window-phase-audit needs tick:N or frame:N";
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string(usage));
  // The number is judged before the word, so an unknown word with a number out of range is
  // reported by the range.
  const auto index = quor_base::parse::integer<std::uint64_t>(text.substr(colon + 1));
  if (!index) return std::unexpected("invalid phase audit index");
  if (*index < 1 || *index > 1'000'000) return std::unexpected("phase audit index must be1..1000000");
  const std::string_view word = text.substr(0, colon);
  if (word == "tick") return Target{Kind::tick, *index};
  if (word == "frame") return Target{Kind::frame, *index};
  return std::unexpected(std::string(usage));
}

std::string debug(Target target) {
  return std::string(target.kind == Target::Kind::tick ? "Tick(" : "Frame(") + std::to_string(target.index) + ")";
}

// "local" is a relative path, so the process's working folder decides where reports may be
// written.
Result<> install(quor_engine::App& app, Target target, const fs::path& capture) {
  return install_under(app, target, capture, "local");
}

// Every check and the first write come before anything is added to the app, so a refusal leaves
// both worlds and their systems as they were. The renderer comes first of all, so that an app
// without one creates no file.
Result<> install_under(quor_engine::App& app, Target target, const fs::path& capture, const fs::path& local) {
  using quor_base::save::FreshFile;
  render::app::RenderApp* renderer = render::app::render_app(app);
  if (renderer == nullptr) return fail("window phase audit needs a renderer");
  std::error_code error;
  // Canonical form needs the folder to exist and resolves symbolic links, which gives the
  // containment checks below a real path to compare with.
  const fs::path root = fs::canonical(local, error);
  if (error) return fail(local.string() + ": " + error.message());
  // A bare file name such as "glass.png" has no parent and is refused, even when the working
  // folder itself would do.
  if (!capture.has_parent_path()) return fail("capture parent absent");
  const auto folder = FreshFile::inside(root, capture.parent_path());
  if (!folder) return fail("capture parent absent");
  // The outer result tells whether the parent could be examined, the inner one whether it lies
  // under the root; each has its own message.
  if (!*folder) return fail("window phase evidence must stay under ignored local/");
  if (capture.stem().empty()) return fail("capture stem absent");
  // The capture's extension is dropped: "local/glass.png" gives "glass-window-phase.txt".
  const fs::path name = capture.stem().string() + "-window-phase.txt";
  auto file = FreshFile::create(root, **folder, name);
  if (!file) {
    const fs::path path = **folder / name;
    if (file.error().refusal == FreshFile::Refusal::outside) return fail("window phase evidence must stay under ignored local/");
    return fail("window phase report " + path.string() + ": " + file.error().error.message());
  }
  const std::string target_text = debug(target);
  // Written at once, so a run that ends before the target leaves a report that says pending, not
  // an empty file. The later text is appended after this line.
  if (auto written = file->append("window_phase version=1 status=pending target=" + target_text +
                                  " scope=sorted-cpu-phase-before-batching\n");
      !written) {
    return fail("window phase report " + file->path().string() + ": " + written.error().message());
  }
  // Read before the file is moved into the shared slot, because the trace line at the end still
  // needs it.
  const std::string path = file->path().string();
  auto shared = std::make_shared<Shared>();
  (void)shared->file.with([&](std::optional<FreshFile>& slot) { slot.emplace(std::move(*file)); });
  // Each world gets its own reference to the one shared state: `extract` reads it through `Audit`
  // in the main world, `write_phase` through the pointer in the render world.
  app.world().insert_resource(Audit{target, shared});
  World& rw = renderer->world();
  // Starts unarmed. It has to be present from the outset, since `extract` fills an existing
  // snapshot and returns when there is none.
  rw.insert_resource(Snapshot{});
  rw.insert_resource(shared);
  renderer->add_system(render::app::Stage::extract, "quor_app::window_phase_audit::extract", extract);
  // The list of steps is created only if absent, so steps already registered there stay in place
  // ahead of this one.
  rw.insert_resource_if_absent<render::phase::AfterSort>().steps.emplace_back("quor_app::window_phase_audit::write_phase",
                                                                                write_phase);
  quor_base::trace::line("window_phase enabled=true target=" + target_text + " output=" + path +
                         " writes=one-main-view-phase default=false");
  return {};
}

namespace {

std::string cull_text(const std::optional<render::material::Face>& cull) {
  if (!cull) return "None";
  return *cull == render::material::Face::front ? "Some(Front)" : "Some(Back)";
}

// Three outcomes: a material without an extension is "standard", one with the window response's
// extension is "window", and any other extension gives the unmapped text without properties. The
// sort bias is a literal 0 here, not a value read from the material.
std::string description(const render::material::StandardMaterial& m, const std::string& alias) {
  const std::string props = "base_alpha=" + quor_base::text::plain(m.base_colour[3]) + " base_sort_bias=0 cull=" +
                            cull_text(m.cull) + " double_sided=" + (m.double_sided ? "true" : "false");
  if (!m.extension) {
    return "standard:" + alias + " properties=alpha=" + quor_base::text::plain(m.base_colour[3]) + " sort_bias=0 cull=" +
           cull_text(m.cull) + " double_sided=" + (m.double_sided ? "true" : "false");
  }
  if (m.extension->kind == window_response::kind_name) return "window:" + alias + " properties=" + props;
  return "unmapped-typed-material";
}

// Compares with "at least", not "equal", so a tick target of 60 is still met if the count goes
// from 59 to 61 between two extractions. A tick target is not met while there is no driving world.
bool reached(const World& main, Target target) {
  if (target.kind == Target::Kind::tick) {
    const auto* driving = main.resource<Driving>();
    if (driving == nullptr || !driving->world) return false;
    return driving->ticks() >= target.index;
  }
  const auto* frames = main.resource<quor_engine::FrameCount>();
  return frames != nullptr && frames->frames >= target.index;
}

}  // namespace

// Runs at each extraction and returns early until the target is reached. From then until the
// report is done, it replaces the snapshot whenever exactly one viewer camera exists, so the
// metadata keeps up with the phase.
void extract(World& rw) {
  const auto* main_world = rw.resource<render::app::MainWorld>();
  auto* snapshot = rw.resource_mut<Snapshot>();
  if (main_world == nullptr || snapshot == nullptr) return;
  const World& main = main_world->get();
  const auto* audit = main.resource<Audit>();
  if (audit == nullptr || audit->shared->done.load() || !reached(main, audit->target)) return;
  std::vector<Entity> cameras;
  main_world->query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { cameras.push_back(e); });
  // With no camera or several, there is no single main view to report; the snapshot is left as it
  // was and the next extraction tries again.
  if (cameras.size() != 1) return;
  Snapshot s;
  s.armed = true;
  if (const auto* frames = main.resource<quor_engine::FrameCount>()) s.frame = frames->frames;
  if (const auto* driving = main.resource<Driving>(); driving != nullptr && driving->world) {
    // A frame target can be reached without a driving world, in which case the tick stays 0.
    s.tick = driving->ticks();
  }
  s.main_camera = cameras.front();
  const auto* materials = main.resource<quor_engine::assets::Assets<render::material::StandardMaterial>>();
  // Takes every entity with a mesh, not just windows, so that any transparent item can find its
  // main entity. Components an entity lacks leave the defaults of `Meta`.
  main_world->query<const render::mesh::Mesh3d>().for_each([&](Entity e, const render::mesh::Mesh3d& mesh) {
    Meta m;
    if (const auto* name = main.get<quor_engine::ecs::Name>(e)) m.name = name->value;
    if (const auto* part = main.get<track_surface::SourcePart>(e)) m.source_part = part->name;
    if (const auto* parent = main.get<quor_engine::ecs::Parent>(e)) m.parent = parent->entity;
    m.mesh = render::app::handle_key(mesh.mesh);
    if (const auto* box = main.get<render::view::Aabb>(e)) m.local = box->box;
    if (const auto* global = main.get<quor_engine::transform::GlobalTransform>(e)) m.world_from_local = global->affine;
    // Needs both the box and the transform set above. It maps the centre of the local box, so a
    // mesh modelled away from its origin is placed where its geometry is.
    m.world_centre = m.world_from_local.transform_point(m.local.centre);
    // Stays in force when the entity has no material component or the material's asset cannot be
    // found.
    m.description = "unmapped-typed-material";
    if (const auto* material = main.get<render::material::MeshMaterial3d>(e)) {
      m.material = render::app::handle_key(material->material);
      const auto* value = materials != nullptr ? materials->get(material->material) : nullptr;
      if (value != nullptr) m.description = description(*value, m.material);
    } else {
      m.material = "none";
    }
    s.meta.emplace(e, std::move(m));
  });
  *snapshot = std::move(s);
}

// Writes at most one report. It returns without setting `done` while no snapshot is armed or the
// main camera's view is absent, so a later frame can still deliver.
void write_phase(World& rw) {
  const auto* snapshot = rw.resource<Snapshot>();
  if (snapshot == nullptr || !snapshot->armed) return;
  // The main world is out of reach after extraction: the render world holds the shared state too.
  const auto* shared = rw.resource<std::shared_ptr<Shared>>();
  if (shared == nullptr || (*shared)->done.load()) return;
  Entity view_entity;
  const render::phase::Phase* transparent = nullptr;
  const render::view::ExtractedView* found_view = nullptr;
  rw.query<const render::view::ExtractedView, const render::phase::ViewPhases>().for_each(
      [&](Entity e, const render::view::ExtractedView& v, const render::phase::ViewPhases& phases) {
        // Views are matched by the main-world camera they were extracted from, and the first match
        // wins. The three variables are set together, so the null check on the phase below covers
        // the view as well.
        if (transparent == nullptr && v.main == snapshot->main_camera) {
          view_entity = e;
          transparent = &phases[render::phase::Kind::transparent];
          found_view = &v;
        }
      });
  if (transparent == nullptr) return;
  const auto* cache = rw.resource<render::pipeline::Cache>();
  std::vector<Item> items;
  items.reserve(transparent->items().size());
  for (const render::phase::Item& it : transparent->items()) {
    Item item;
    item.key = it.sort_key;
    item.entity = it.entity;
    item.main = it.main;
    item.centre = it.sort_position;
    // Prefers the position stored with the phase item, then falls back to the mesh's world centre.
    // If neither is known, the centre prints as None and `view_z` stays 0.
    if (!item.centre) {
      if (const auto found = snapshot->meta.find(it.main); found != snapshot->meta.end()) item.centre = found->second.world_centre;
    }
    // Worked out afresh from the centre, whereas `distance` is copied from the sort; printing both
    // lets a reader compare them.
    if (item.centre) item.view_z = found_view->view_from_world.transform_point(*item.centre).z;
    item.distance = it.distance;
    item.pipeline = it.pipeline;
    item.pipeline_ready = cache != nullptr && cache->state(it.pipeline) == render::pipeline::State::ready;
    // The descriptor is read only for a ready pipeline. If the cache then has none to give, the
    // raster text stays empty.
    if (item.pipeline_ready) {
      if (const auto* d = cache->descriptor(it.pipeline)) {
        item.raster = "label=" + quor_base::text::quoted(d->label) + " depth=";
        item.raster += d->depth ? std::string("Some(write=") + (d->depth->write ? "true" : "false") + ")" : std::string("None");
      }
    }
    item.draw_function = it.draw_function;
    item.indexed = it.indexed;
    item.batch_start = it.batch.start;
    item.batch_end = it.batch.end;
    items.push_back(std::move(item));
  }
  const std::string text = phase_text(*snapshot, view_entity, items);
  // The result has two layers: the outer one fails when the lock is poisoned, the inner one when
  // the append fails. An empty slot counts as a success with nothing written.
  auto written = (*shared)->file.with([&](std::optional<quor_base::save::FreshFile>& file) -> std::expected<void, std::error_code> {
    if (!file) return {};
    return file->append(text);
  });
  // Either failure is only traced, and `done` is set in all cases, so a failed write is not tried
  // again on the next frame.
  if (!written) {
    quor_base::trace::error_line("window_phase file lock poisoned: the lock's holder failed");
  } else if (!*written) {
    quor_base::trace::error_line("window_phase write failed: " + written->error().message());
  }
  (*shared)->done.store(true);
}

}  // namespace quor_app::window_phase_audit
