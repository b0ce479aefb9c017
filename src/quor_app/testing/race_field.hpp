#pragma once

// Test support for the race field's tests and benchmarks: the sample installation with a grid
// for a field, and a scripted race of the player and AI opponents set out on it as the drive's
// build sets one out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/field_track.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/track/progress_writer.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::test {

// Where the sample route's progress file lies, relative to the installation folder.
inline constexpr std::string_view route_progress_file = "tracks/europe/donington/route_0/progress_track.xml";

// The progress file of a road run of four gates 20 m apart across pole's straight, ahead of its
// grid slot: the first is its start, the last its finish.
inline std::vector<std::uint8_t> straight_run_progress() {
  namespace px = quor_fixtures::progress;
  px::Progress run;
  run.type = "point_to_point";
  for (int k = 0; k < 4; ++k) {
    const float x = 10.0f + 20.0f * static_cast<float>(k);
    run.gates.push_back({20.0f * static_cast<float>(k), {x, 0.0f, -40.0f}, {x, 0.0f, -54.0f}});
    run.points.push_back({20.0f * static_cast<float>(k), {x, 0.0f, -47.0f}});
  }
  run.total_distance = 60.0f;
  px::Route forwards;
  forwards.splits.push_back({"start", 0});
  forwards.splits.push_back({"finish", 3});
  run.routes.push_back(forwards);
  const auto bytes = px::write(run);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The sample installation and a grid of `slots` slots with the cars' loose parts.
inline std::expected<void, std::string> write_field_install(quor_fixtures::TempDir& dir, std::uint32_t slots) {
  if (auto written = quor_fixtures::sample_install::write(dir.path()); !written) {
    return std::unexpected(written.error());
  }
  for (const auto& [path, bytes] : quor_fixtures::sample_install::field_files(slots)) {
    dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return {};
}

// A scripted race of one lap for the player on pole and `opponents` AI opponents behind it, with
// a tick limit and a steady throttle. The build's start-up lines go to standard output.
inline std::expected<Driving, std::string> race_field(const std::filesystem::path& root, std::size_t opponents,
                                                      std::uint64_t limit, float throttle) {
  FieldRequest request;
  request.game_root = root;
  request.opponents = opponents;
  request.scripted = true;
  BodyRecords records;
  const auto cd01 = quor_fixtures::car_collision::cd01();
  records.sampling = std::vector<std::uint8_t>(cd01.begin(), cd01.end());
  request.laps = 1u;
  auto field = build_opponents(request, records);
  if (!field) return std::unexpected(field.error());
  auto line = quor_tools::ai_driver::Line::load_route(request.game_root, request.route);
  if (!line) return std::unexpected(line.error());

  Driving d(std::move(*field));
  d.line = std::move(*line);
  Script script;
  script.tick_limit = limit;
  script.throttle = throttle;
  d.script = script;
  return d;
}

}  // namespace quor_app::test
