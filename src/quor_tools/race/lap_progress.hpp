#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quor_formats/track/progress.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_world/timing/lap_timing.hpp"

// A route's lap progress made ready for a race: the lap-timing course of its gates and the
// progress re-based so that gate 0 is the start (and, on a circuit, the finish). A circuit is
// timed lap after lap from its finish gate; a road run once, from its start gate to the nearest
// finish ahead of it in the subroute's direction.
namespace quor_tools::lap_progress {

struct Prepared {
  quor_world::lap_timing::Course course;
  quor_formats::progress::Progress progress;
  bool run = false;  // a point-to-point run
};

// The largest "progress_track.xml" read.
inline constexpr std::size_t max_source_bytes = 16 * 1024 * 1024;
// Every prepared course's jump limit and height tolerance, metres.
inline constexpr double max_jump = 50.0;
inline constexpr double height_tolerance = 3.0;

// The route's "progress_track.xml", at most 16 MiB, read. Errors: the file's ("{path}: {system
// error}"), the readers' ("at 0x..: ...") or "source lap progress exceeds bound".
[[nodiscard]] std::expected<quor_formats::progress::Progress, std::string> read_route(
    const std::filesystem::path& game_root, const route::Route& route);

// The progress prepared for the route's subroute; errors of the lap-timing course pass on.
[[nodiscard]] std::expected<Prepared, std::string> prepare(quor_formats::progress::Progress progress,
                                                           const route::Route& route);

// read_route, then prepare.
[[nodiscard]] std::expected<Prepared, std::string> load_route(const std::filesystem::path& game_root,
                                                              const route::Route& route);

}  // namespace quor_tools::lap_progress
