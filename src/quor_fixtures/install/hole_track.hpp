#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

// A test installation's track with a hole: written over the sample installation's route_0 and
// its track package, a straight course far out on +x, past the edge of the ground plane the
// program lays under every track, so that nothing but the track's own ground is drawn below the
// horizon there. The ground is a flat field round the course with one square hole in it, 8 m
// across, on the road ahead of the second of four sweep points. The collision ground under the
// course is flat at height 0.
namespace quor_fixtures::hole_track {

using Bytes = std::vector<std::uint8_t>;

// The course: gates across the road every 10 m along z = 0 from x = start_x.
inline constexpr float start_x = 6000.0f;
inline constexpr std::size_t gates = 25;
inline constexpr float gate_spacing = 10.0f;
// The hole's centre along the course (x, on z = 0) and its half side.
inline constexpr float hole_x = start_x + 100.0f;
inline constexpr float patch_half = 4.0f;

// The files, relative to the installation folder, that replace the sample's.
std::vector<std::pair<std::filesystem::path, Bytes>> files();

}  // namespace quor_fixtures::hole_track
