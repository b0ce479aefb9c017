/*
 * Counts the block-compressed images among the loaded assets and reports the count once, through a
 * system that keeps its own run-once flag.
 */
#include "quor_app/graphics/textures/texture_state.hpp"

#include "quor_base/trace.hpp"

namespace quor_app {

using Images = quor_engine::assets::Assets<quor_engine::image::Image>;

std::size_t count_bc1_bc3(const Images& images) {
  std::size_t count = 0;
  images.for_each([&](const auto&, const quor_engine::image::Image& image) {
    if (quor_engine::image::is_bc1_or_bc3(image.format)) ++count;
  });
  return count;
}

// The flag lives in the returned closure, so each system made here reports once by itself.
quor_engine::SystemFn graphics_texture_state(std::function<std::string()> summary) {
  return [summary = std::move(summary), once = false](quor_engine::ecs::World& world) mutable
         -> quor_engine::SystemResult {
    if (once) return {};
    const Images* images = world.resource<Images>();
    if (images == nullptr) return quor_engine::resource_missing();
    // Set only once the images exist, so a run that finds them missing does not use up the report.
    once = true;
    quor_base::trace::line("graphics_texture_state poststartup=true bc1_bc3_assets=" +
                           std::to_string(count_bc1_bc3(*images)) + " " + (summary ? summary() : std::string()));
    return {};
  };
}

}  // namespace quor_app
