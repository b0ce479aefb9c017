/*
 * Orders a phase's draw items, merges neighbours that can share a draw into batches, and issues
 * them through registered command lists. Phase::sort orders first and batches second, and render
 * then walks the result. Batches are index ranges into the item list, so they hold only while that
 * order stands; reordering the items means batching again. Items refer to their draw function by
 * its index in DrawFunctions, which is looked up at draw time.
 */
#include "quor_engine/render/phase.hpp"

#include <algorithm>
#include <tuple>

#include "quor_engine/gpu/commands.hpp"

namespace quor_engine::render::phase {

std::string_view kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::prepass: return "prepass";
    case Kind::opaque: return "opaque";
    case Kind::mask: return "mask";
    case Kind::transparent: return "transparent";
    case Kind::transmissive: return "transmissive";
    case Kind::side: return "side";
  }
  return "?";
}

bool compatible(const Item& a, const Item& b) noexcept {
  return a.pipeline == b.pipeline && a.draw_function == b.draw_function && a.batch_key == b.batch_key &&
         a.indexed == b.indexed;
}

void Phase::sort_binned() {
  std::ranges::stable_sort(items_, [](const Item& a, const Item& b) {
    // Pipeline, draw function and batch key lead the comparison to bring mergeable items together,
    // since batch() only joins neighbours.
    return std::tuple(a.pipeline, a.draw_function, a.batch_key, a.sort_key, a.entity) <
           std::tuple(b.pipeline, b.draw_function, b.batch_key, b.sort_key, b.entity);
  });
}

void Phase::sort_by_distance(math::Vec3 view_position) {
  for (Item& item : items_) {
    // Items without a sort position keep the distance they already had.
    if (item.sort_position) item.distance = math::length(*item.sort_position - view_position);
  }
  std::ranges::stable_sort(items_, [](const Item& a, const Item& b) {
    // Farthest first, so nearer surfaces blend over those behind them; entity breaks ties to keep
    // the order repeatable.
    if (a.distance != b.distance) return a.distance > b.distance;
    return a.entity < b.entity;
  });
}

void Phase::order(math::Vec3 view_position) {
  if (kind_ == Kind::transparent || kind_ == Kind::transmissive || kind_ == Kind::side) {
    sort_by_distance(view_position);
  } else {
    sort_binned();
  }
}

void Phase::sort(math::Vec3 view_position) {
  order(view_position);
  batch();
}

void Phase::batch() {
  std::size_t i = 0;
  while (i < items_.size()) {
    std::size_t j = i + 1;
    while (j < items_.size() && compatible(items_[i], items_[j])) ++j;
    // The first item of a run carries the whole half-open range: if items 0 to 2 match and 3
    // differs, item 0 gets 0..3.
    items_[i].batch = Range{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
    for (std::size_t k = i + 1; k < j; ++k) {
      // An empty range marks an item its leader already covers, and render passes over it.
      items_[k].batch = Range{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k)};
    }
    i = j;
  }
}

DrawFunctionId DrawFunctions::add(DrawFunction function) {
  functions_.push_back(std::move(function));
  return static_cast<DrawFunctionId>(functions_.size() - 1);
}

// Keeps the id, so items that already hold it pick up the new function.
bool DrawFunctions::replace(DrawFunctionId id, DrawFunction function) {
  if (id >= functions_.size()) return false;
  functions_[id] = std::move(function);
  return true;
}

std::optional<DrawFunctionId> DrawFunctions::find(std::string_view name) const {
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    // With duplicate names, the lowest id wins.
    if (functions_[i].name == name) return static_cast<DrawFunctionId>(i);
  }
  return std::nullopt;
}

const DrawFunction* DrawFunctions::get(DrawFunctionId id) const {
  return id < functions_.size() ? &functions_[id] : nullptr;
}

CommandResult DrawFunctions::draw(DrawContext& context, const Item& item, std::span<const Item> batch) const {
  const DrawFunction* function = get(item.draw_function);
  if (function == nullptr) {
    context.error = "no draw function " + std::to_string(item.draw_function);
    return CommandResult::failure;
  }
  for (const RenderCommand& command : function->commands) {
    const CommandResult result = command(context, item, batch);
    // A skip ends the list just as a failure does; effects of earlier commands remain.
    if (result != CommandResult::success) return result;
  }
  return CommandResult::success;
}

Outcome render(const DrawFunctions& functions, DrawContext& context, const Phase& phase) {
  Outcome out;
  const auto& items = phase.items();
  for (const Item& item : items) {
    if (item.batch.size() == 0) continue;
    const std::uint32_t end = std::min<std::uint32_t>(item.batch.end, static_cast<std::uint32_t>(items.size()));
    const std::span<const Item> batch(items.data() + item.batch.start, end - item.batch.start);
    // Stops a failure that sets no message from reporting an earlier batch's text.
    context.error.clear();
    switch (functions.draw(context, item, batch)) {
      case CommandResult::success: ++out.drawn; break;
      case CommandResult::skip: ++out.skipped; break;
      case CommandResult::failure:
        // Counts are per batch, not per item, and a failure does not stop later batches.
        ++out.failed;
        if (out.first_error.empty()) out.first_error = context.error.empty() ? "a render command failed" : context.error;
        break;
    }
  }
  return out;
}

}  // namespace quor_engine::render::phase
