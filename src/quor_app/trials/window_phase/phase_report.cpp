/*
 * Turns a snapshot and a sorted list of phase items into the report's lines, with no access to a
 * world or a file. Each item is joined to the snapshot through its main entity, and an item that
 * finds no metadata is still listed, with placeholders, and counted for the closing line. The
 * order of the items is kept as given, so an item's rank is its position in the sorted phase.
 */
#include "quor_app/trials/window_phase/phase_report.hpp"

#include "quor_base/text/text.hpp"

namespace quor_app::window_phase_audit {

namespace {

using quor_base::text::plain;

std::string box_text(const quor_engine::math::Aabb& box) {
  return "min=" + point_text(box.min()) + " max=" + point_text(box.max());
}

// The three axis columns come first and the translation last, so the identity reads [[1, 0, 0],
// [0, 1, 0], [0, 0, 1], [0, 0, 0]].
std::string matrix_text(const quor_engine::math::Affine& m) {
  return "[" + point_text(m.columns[0]) + ", " + point_text(m.columns[1]) + ", " + point_text(m.columns[2]) + ", " +
         point_text(m.translation) + "]";
}

// An absent source part is written as None and a present one as Some("..."), so a part with an
// empty name stays distinct from no part.
std::string meta_text(const Meta& m) {
  return "name=" + quor_base::text::quoted(m.name) +
         " source_part=" + (m.source_part ? "Some(" + quor_base::text::quoted(*m.source_part) + ")" : std::string("None")) +
         " parent=" + (m.parent ? entity_text(*m.parent) : std::string("none")) + " mesh=" + m.mesh +
         " material=" + m.material + " aabb_local=" + box_text(m.local) + " aabb_world_centre=" + point_text(m.world_centre) +
         " world_from_local=" + matrix_text(m.world_from_local);
}

}  // namespace

std::string entity_text(quor_engine::ecs::Entity entity) {
  if (entity.is_null()) return "none";
  return std::to_string(entity.index) + ":" + std::to_string(entity.generation);
}

std::string point_text(quor_engine::math::Vec3 p) { return "[" + plain(p.x) + ", " + plain(p.y) + ", " + plain(p.z) + "]"; }

std::string phase_text(const Snapshot& s, quor_engine::ecs::Entity render_view, std::span<const Item> items) {
  std::string out = "window_phase_snapshot frame=" + std::to_string(s.frame) + " tick=" + std::to_string(s.tick) +
                    " main_camera=" + entity_text(s.main_camera) + " render_view=" + entity_text(render_view) +
                    " retained=" + std::to_string(s.meta.size()) + " items=" + std::to_string(items.size()) +
                    " stage=after-transparent-sort-before-batching\n";
  // The snapshot line is already in the text, so a refused report still gives the real item count.
  // 50,000 items are listed; 50,001 end here without a single item line.
  if (items.size() > max_items) {
    out += "window_phase status=failed reason=item-limit max=" + std::to_string(max_items) + "\n";
    return out;
  }
  std::size_t missing = 0;
  for (std::size_t rank = 0; rank < items.size(); ++rank) {
    const Item& item = items[rank];
    const auto found = s.meta.find(item.main);
    const Meta* meta = found == s.meta.end() ? nullptr : &found->second;
    // Counts items rather than entities: two items that share one unknown main entity add two.
    if (meta == nullptr) ++missing;
    out += "window_phase_item rank=" + std::to_string(rank) + " key=" + std::to_string(item.key) +
           " item_entity=" + entity_text(item.entity) + " main=" + entity_text(item.main) +
           " parent=" + (meta != nullptr && meta->parent ? entity_text(*meta->parent) : std::string("none")) +
           " meta=" + (meta != nullptr ? "{" + meta_text(*meta) + "}" : std::string("missing")) +
           " source_alias=" + (meta != nullptr ? "{" + meta->description + "}" : std::string("missing")) +
           " effective_centre=" + (item.centre ? point_text(*item.centre) : std::string("None")) +
           " view_z=" + plain(item.view_z) + " sort_bias=" + plain(item.sort_bias) +
           " sorted_distance=" + plain(item.distance) + " pipeline=" + std::to_string(item.pipeline) +
           " pipeline_ready=" + (item.pipeline_ready ? "true" : "false") +
           " raster=" + (item.pipeline_ready ? item.raster : std::string("not-ready-descriptor-not-read")) +
           " draw_function=" + std::to_string(item.draw_function) + " indexed=" + (item.indexed ? "true" : "false") +
           " batch_range_before_prepare=" + std::to_string(item.batch_start) + ".." + std::to_string(item.batch_end) + "\n";
  }
  // Reached only when every item has been listed, so a report without this line is not a full one.
  out += "window_phase status=complete frame=" + std::to_string(s.frame) + " tick=" + std::to_string(s.tick) +
         " items=" + std::to_string(items.size()) + " missing_main_metadata=" + std::to_string(missing) +
         " note=not-final-gpu-fragment-or-optimized-draw-order\n";
  return out;
}

}  // namespace quor_app::window_phase_audit
