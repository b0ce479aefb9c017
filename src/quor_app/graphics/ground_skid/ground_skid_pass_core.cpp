/*
 * Copies phase items into comparable entries and checks that an item's batch covers that item
 * alone.
 */
#include "quor_app/graphics/ground_skid/ground_skid_pass_core.hpp"


namespace quor_app::ground_skid_pass_core {

Entry entry_of(const phase::Item& item) noexcept {
  return Entry{item.entity, item.main, item.sort_key, item.distance, item.batch, item.extra_index, item.draw_function,
               item.batch_key};
}

Result<> singleton_head(std::span<const phase::Item> items, std::size_t index) {
  if (index >= items.size()) return fail("invalid batch span");
  const phase::Range batch = items[index].batch;
  // The end is exclusive: item 3 needs 3 to 4, so an empty 3 to 3 or a merged 3 to 5 is refused.
  if (batch.start != index || batch.end != index + 1) return fail("invalid batch span");
  return {};
}

}  // namespace quor_app::ground_skid_pass_core
