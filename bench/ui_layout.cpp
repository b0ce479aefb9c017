/*
 * Measures layout and text shaping without opening a window. The layout benchmark builds its tree
 * of nodes once and then changes only the root's padding between passes, so building is not timed.
 * The shaping benchmark likewise loads its font once and shapes the same string in each iteration.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "quor_base/result.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/layout.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

// The UI's CPU side: laying out 1,000 nodes (a column of 100 rows of 9 cells under one root),
// in nanoseconds per node, with every node moved each pass; and text shaping in glyphs per
// second.
namespace {

using namespace quor_engine;
using namespace quor_engine::ui::node;

void layout_1000_nodes(benchmark::State& state) {
  ecs::World world;
  quor_engine::image::Image target;
  target.width = 1280;
  target.height = 800;
  const auto handle = world.insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>().add(target);
  // The camera draws to the 1280 x 800 image made above, so the target size is fixed whatever the
  // machine's display.
  world.spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{handle}});
  Node root;
  root.width = Val::percent(100);
  root.height = Val::percent(100);
  root.direction = Direction::column;
  root.row_gap = Val::px(1);
  const ecs::Entity r = world.spawn_with(root);
  for (int row = 0; row < 100; ++row) {
    Node line;
    line.column_gap = Val::px(2);
    line.justify = Align::centre;
    const ecs::Entity l = world.spawn_with(line);
    ecs::set_parent(world, l, r);
    for (int cell = 0; cell < 9; ++cell) {
      Node n;
      // Nine cells take 90 percent of a row, leaving room for the eight 2 px gaps. At this target
      // size 10 percent is well over 100 px, so the 20 px minimum does not bind.
      n.width = Val::percent(10);
      n.height = Val::px(6);
      n.min_width = Val::px(20);
      const ecs::Entity c = world.spawn_with(n);
      ecs::set_parent(world, c, l);
    }
  }
  std::size_t nodes = 0;
  bool wide = false;
  for (auto _ : state) {
    // A padding change at the root moves every node, so each pass writes them all.
    world.get_mut<Node>(r)->padding = Edges::px(wide ? 4.0f : 2.0f);
    wide = !wide;
    nodes = ui::layout::run(world).nodes;
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  // The rate is nodes per second, and inverting it gives seconds per node: 1,001 nodes over 100
  // passes in 10 ms would be about 100 ns. The last pass's count can stand for them all because
  // the tree never gains or loses a node.
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(layout_1000_nodes)->Unit(benchmark::kMicrosecond);

void text_shaping(benchmark::State& state) {
  auto font = ui::text::load_font_file(ui::text::default_font_path);
  if (!font) {
    state.SkipWithError(font.error().c_str());
    return;
  }
  const std::string text =
      "Race Day  Discipline: < Time Trial >  Car: < Hatchback >  Location: < Harbour >  Laps: < 3 >  "
      "Best lap 01:23.456  Gap +00:01.234  Position 3/8";
  std::size_t glyphs = 0;
  for (auto _ : state) {
    const auto shaped = quor_base::must(ui::text::shape(*font, text, 22.0f, 400, 400.0f));
    // Summed over all iterations, so the two figures below take the total as it is, without
    // multiplying by the iteration count.
    glyphs += shaped.glyphs.size();
    benchmark::DoNotOptimize(shaped.width);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(glyphs));
  state.counters["glyphs_per_second"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}
BENCHMARK(text_shaping)->Unit(benchmark::kMicrosecond);

}  // namespace
