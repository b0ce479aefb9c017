#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// The sample installation: a folder laid out like an installed copy of the source game with the
// least content the application starts on, written with the fixture writers. It grows with each
// subsystem that reads another file, until one race can be played on it.
namespace quor_fixtures::sample_install {

// The files it holds, relative to the folder, in the order they are written.
std::vector<std::filesystem::path> files();

// Writes the installation into `folder` (created with its parents when missing); files of the
// same name are replaced, nothing else is touched.
[[nodiscard]] std::expected<void, std::string> write(const std::filesystem::path& folder);

}  // namespace quor_fixtures::sample_install
