/*
 * Turns a list of parts whose dent fields changed into new meshes in the world, in three steps.
 * First the parts are resolved to plain pointers, then each rest mesh is projected without
 * touching the world, and last the results are written back on the calling thread. This split lets
 * the middle step run on several threads, as it only reads what the first step gathered.
 * Projection starts from the rest mesh, not the mesh on show, so dents do not pile up from one
 * pass to the next.
 */
#include "quor_app/scene/dent_rebuild.hpp"

#include <algorithm>
#include <chrono>

#include "quor_app/cars/car_batch.hpp"
#include "quor_app/cars/body_damage.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/tasks/tasks.hpp"
#include "quor_tools/runtime/parallel.hpp"

namespace quor_app {

namespace {

namespace mesh = quor_engine::render::mesh;

// Compares formats and raw bytes of the positions alone, so a difference in another attribute does
// not count. A mesh without positions equals nothing, which makes the caller go on and write.
bool same_positions(const mesh::Mesh& a, const mesh::Mesh& b) {
  const auto pa = a.attributes.find(mesh::attribute::position);
  const auto pb = b.attributes.find(mesh::attribute::position);
  if (pa == a.attributes.end() || pb == b.attributes.end()) return false;
  return pa->second.format == pb->second.format && pa->second.bytes == pb->second.bytes;
}

}  // namespace

// An unset variable differs from "0" and so means fast, as do "", "00" and "false".
bool dent_fast_from(const std::optional<std::string>& value) { return value != std::optional<std::string>("0"); }

bool dent_fast() {
  static const bool fast = dent_fast_from(quor_base::env::var("QUOR_DENT_FAST"));
  return fast;
}

DentResult project_dent(const ResolvedDent& item) {
  DentResult result{item.part, std::nullopt};
  // A failed item still gives a result, with its part and no mesh, so results match items one to
  // one.
  if (item.deforming == nullptr || item.rest_mesh == nullptr || item.field == nullptr) return result;
  auto projected = body_damage::project(*item.rest_mesh, item.deforming->bind, *item.field);
  if (!projected) return result;
  const auto positions = body_damage::positions(*projected);
  if (!positions) return result;
  // The box is taken before the mesh is moved into the result.
  if (const auto box = body_damage::bounds(*positions)) result.mesh = DentMesh{std::move(*projected), *box};
  return result;
}

std::vector<ResolvedDent> resolve_dents(const quor_engine::ecs::World& world, std::span<const DentWork> work,
                                        std::span<const quor_tools::body_deformation::Field> fields) {
  const auto* meshes = world.resource<quor_engine::assets::Assets<mesh::Mesh>>();
  std::vector<ResolvedDent> resolved;
  resolved.reserve(work.size());
  for (const DentWork& item : work) {
    const auto* deforming = world.get<OpponentDeforming>(item.part);
    if (deforming == nullptr || item.field >= fields.size()) continue;
    const mesh::Mesh* rest = meshes != nullptr ? meshes->get(deforming->part.rest_mesh) : nullptr;
    // These pointers lead into the world, the mesh store and the caller's fields, so none of those
    // may change until projection is done. A missing rest mesh does not drop the item here.
    resolved.push_back({item.part, &deforming->part, rest, &fields[item.field]});
  }
  return resolved;
}

std::vector<DentWork> opponent_dent_work(quor_engine::ecs::World& world, std::span<const std::size_t> cars) {
  std::vector<DentWork> work;
  for (std::size_t field = 0; field < cars.size(); ++field) {
    // The query runs again for each changed car, so work is grouped by car in list order. A car
    // listed twice would have its parts listed twice.
    for (const auto e : world.query<const OpponentPart, const OpponentDeforming>().entities()) {
      if (world.get<OpponentPart>(e)->car == cars[field]) work.push_back({e, field});
    }
  }
  return work;
}

std::vector<std::size_t> dent_chunks(std::size_t items, std::size_t workers) {
  const std::size_t w = std::max<std::size_t>(workers, 1);
  // Integer division rounded up: 10 items on 4 workers give (10 + 3) / 4 = 3, hence chunks 3, 3,
  // 3, 1. There can be fewer chunks than workers: 5 items on 4 give 2, 2, 1. No items give no
  // chunks.
  const std::size_t size = std::max<std::size_t>((items + w - 1) / w, 1);
  std::vector<std::size_t> chunks;
  for (std::size_t start = 0; start < items; start += size) chunks.push_back(std::min(size, items - start));
  return chunks;
}

std::vector<DentResult> project_dents(std::span<const ResolvedDent> items, bool fast,
                                      quor_engine::tasks::ComputePool& pool) {
  std::vector<DentResult> out;
  out.reserve(items.size());
  if (!fast) {
    for (const ResolvedDent& item : items) out.push_back(project_dent(item));
    return out;
  }
  const std::vector<std::size_t> chunks = dent_chunks(items.size(), pool.thread_count());
  // Each task writes only its own list; the lists are joined in chunk order afterwards, so the
  // result has the order of the items whatever order the tasks finish in.
  std::vector<std::vector<DentResult>> lists(chunks.size());
  pool.scope([&](quor_engine::tasks::Scope& scope) {
    std::size_t start = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      const auto chunk = items.subspan(start, chunks[c]);
      start += chunks[c];
      // The span is copied because it is local to this loop turn. The list is taken by reference,
      // which holds because the outer vector already has its final size.
      scope.spawn([chunk, &list = lists[c]] {
        list.reserve(chunk.size());
        for (const ResolvedDent& item : chunk) list.push_back(project_dent(item));
      });
    }
  });
  for (auto& list : lists) std::move(list.begin(), list.end(), std::back_inserter(out));
  return out;
}

std::uint64_t apply_dents(quor_engine::ecs::World& world, std::span<DentResult> results) {
  auto* meshes = world.resource_mut<quor_engine::assets::Assets<mesh::Mesh>>();
  // Without a mesh store nothing is applied, bounds included.
  if (meshes == nullptr) return 0;
  std::uint64_t written = 0;
  for (DentResult& result : results) {
    if (!result.mesh) continue;
    const auto* deforming = world.get<OpponentDeforming>(result.part);
    const auto* shown = world.get<mesh::Mesh3d>(result.part);
    // Only the mesh the part owns and draws is ever replaced.
    if (deforming == nullptr || shown == nullptr || !(shown->mesh == deforming->part.mesh)) continue;
    // Bounds are set only when they differ, so an unchanged part stays unchanged for filters.
    if (const auto* old = world.get<quor_engine::render::view::Aabb>(result.part);
        old == nullptr || !(old->box == result.mesh->bounds)) {
      world.insert(result.part, quor_engine::render::view::Aabb{result.mesh->bounds});
    }
    // An unchanged mesh is not written, so it is not uploaded again.
    const mesh::Mesh* current = meshes->get(shown->mesh);
    if (current == nullptr || same_positions(*current, result.mesh->mesh)) continue;
    *meshes->get_mut(shown->mesh) = std::move(result.mesh->mesh);
    // Counts replaced meshes only; a part whose bounds alone changed is not included.
    ++written;
    // A part drawn through its car's batch gets its own mesh prepared again once it leaves it.
    if (const auto* layers = world.get<quor_engine::render::view::RenderLayers>(result.part);
        layers != nullptr && layers->mask == car_batch::hidden_layer) {
      if (auto* demoted = world.resource_mut<car_batch::Demoted>()) demoted->entries[result.part] = shown->mesh;
    }
  }
  return written;
}

bool dent_record_due(std::uint64_t updates) {
  // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4. Zero would
  // pass both tests, so it is ruled out first. Records thin out early (1, 2, 4, 8) yet keep coming
  // later (500, 512, 1000, 1024).
  return updates != 0 && ((updates & (updates - 1)) == 0 || updates % 500 == 0);
}

std::string dent_record(const DentTotals& t, bool fast) {
  const double ms = static_cast<double>(t.total_micros) / 1000.0;
  return "opponent_dents version=1 updates=" + std::to_string(t.updates) +
         " parts_projected=" + std::to_string(t.parts_projected) + " meshes_written=" + std::to_string(t.meshes_written) +
         " total_ms=" + quor_base::text::fixed(ms, 1) + " fast=" + quor_base::text::plain(fast);
}

void rebuild_opponent_dents(quor_engine::ecs::World& world, std::span<const DentWork> work,
                            std::span<const quor_tools::body_deformation::Field> fields, bool fast,
                            quor_engine::tasks::ComputePool& pool, DentTotals& totals, const ApplyDents& apply) {
  if (work.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<ResolvedDent> resolved = resolve_dents(world, work, fields);
  std::vector<DentResult> results = project_dents(resolved, fast, pool);
  // Applying may move meshes out of the results, so they must not be read as meshes afterwards.
  totals.meshes_written += apply(world, results);
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // The time covers resolving, projecting and applying. It is held at zero or above before the
  // cast, since a negative count would become a huge unsigned one.
  totals.total_micros += static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  // Counts resolved items, including those whose projection failed.
  totals.parts_projected += resolved.size();
  ++totals.updates;
  // Tested after the increment, so the first pass already prints and the record includes the
  // current pass.
  if (dent_record_due(totals.updates)) quor_base::trace::line(dent_record(totals, fast));
}

void rebuild_opponent_dents(quor_engine::ecs::World& world, std::span<const DentWork> work,
                            std::span<const quor_tools::body_deformation::Field> fields, bool fast, DentTotals& totals,
                            const ApplyDents& apply) {
  // Checked here as well so that a frame without work does not even ask for the shared pool.
  if (work.empty()) return;
  rebuild_opponent_dents(world, work, fields, fast, quor_tools::parallel::pool(), totals, apply);
}

}  // namespace quor_app
