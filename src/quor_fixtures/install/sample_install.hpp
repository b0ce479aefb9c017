#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/install/owned_folder.hpp"

// The sample installation: a folder laid out like an installed copy of the source game with the
// least content the application starts on, written with the fixture writers. It grows with each
// subsystem that reads another file, until one race can be played on it.
namespace quor_fixtures::sample_install {

// The files it holds, relative to the folder, in the order they are written.
std::vector<std::filesystem::path> files();

// The file that marks a folder as a sample installation this tool wrote.
inline constexpr std::string_view marker = ".quor-sample-install";

// The contact-direction record ("CD01") that a race of several cars on the sample runs with,
// relative to the folder: a private parameters file (`--body-contacts PATH`). The record is not
// derived from an executable: derivation takes it only from the one supported build, proven by
// that file's digest, which no written file can stand in for.
inline constexpr std::string_view body_contacts_file = "private/cd01.bin";
// The deformation parameters ("DF01") a race of deforming cars on the sample runs with
// (`--deformation PATH`), private for the same reason.
inline constexpr std::string_view deformation_file = "private/df01.bin";

// The sample track's night route: the course of route_0 with its headlights on (a forced night).
inline constexpr std::string_view night_route = "route_1";

// The world-record lap of the sample route with the sample car, seconds.
inline constexpr float sample_world_record = 95.5f;

// Writes the installation as `folder` (made with its parents when missing): built in a fresh
// folder beside it and renamed into place when complete. A folder that holds anything but a
// former sample installation (one with the marker) is refused and left as it is, and so is a
// link; a former sample installation is replaced, keeping (and naming) what the user added to it.
[[nodiscard]] std::expected<owned_folder::Written, std::string> write(const std::filesystem::path& folder);

}  // namespace quor_fixtures::sample_install
