// The results art's per-frame update on a shown page that did not change (the lights pulse,
// nothing else is written) against a frame whose page changed (the board and every instance's
// material, placement, text and visibility rebuilt). "unchanged_of_rebuilt" is the unchanged
// frame's time as a share of the rebuilding one's, from one run. Each rebuild prints its trace
// record; send standard output elsewhere and read the figures from --benchmark_out.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_app/osd/results_art/update.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"
#include "ratio.hpp"

namespace {

namespace ra = quor_app::results_art;

// The sample's art, spawned, showing a results page of twelve rows.
struct Art {
  quor_fixtures::TempDir dir;
  quor_engine::App app;
  quor_app::post_race::View view;

  Art() {
    const auto write = [&](const auto& files) {
      for (const auto& [path, bytes] : files) {
        dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
    };
    write(quor_fixtures::sample_front_end::files());
    write(quor_fixtures::osd_dial::files());
    ra::install(app, dir.path(), ra::Switches{}, [](std::function<void()> job) {
      job();
      return true;
    });
    app.world().spawn_with(quor_app::ViewerCamera{});
    ra::spawn(app.world());
    app.world().insert_resource(quor_engine::time::RealTime{std::nullopt, std::nullopt, quor_engine::time::from_seconds(1.0 / 60.0), {}});
    view.heading = {"RACE RESULTS", "SAMPLE CIRCUIT"};
    view.rows.push_back({"POS", "DRIVER", "TIME", "", "", ""});
    for (int i = 1; i <= 12; ++i) view.rows.push_back({std::to_string(i), "DRIVER " + std::to_string(i), "1:01.234", "", "", ""});
    view.lines = {"CONTINUE", "REPLAY"};
    view.highlighted = 1;
    view.screen = ra::Screen::Results;
    show();
    ra::update(app.world());
  }
  void show() { app.world().resource_mut<ra::Shown>()->view = view; }
  // The highlighted row moves, so the page differs from the last one.
  void change() {
    view.highlighted = *view.highlighted % 12 + 1;
    show();
  }
};

void UnchangedAgainstRebuilt(benchmark::State& state) {
  Art unchanged;
  Art rebuilt;
  const auto totals = quor_bench::time_against(
      state, [&] { ra::update(unchanged.app.world()); },
      [&] {
        rebuilt.change();
        ra::update(rebuilt.app.world());
      });
  state.counters["unchanged_of_rebuilt"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
}
BENCHMARK(UnchangedAgainstRebuilt)->UseManualTime();

}  // namespace
