#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// A folder that a tool writes whole, for a user who names it on the command line: the tool's
// own files go into a fresh folder beside it, which is renamed into place only once complete.
// A folder the tool did not make (one without its marker file) is never written into, unless it
// is empty, and no link is followed: the named folder itself may not be one, and the new tree is
// made from nothing.
namespace quor_fixtures::owned_folder {

// Fills a fresh folder with the tool's files.
using Fill = std::function<std::expected<void, std::string>(const std::filesystem::path& root)>;

// Makes `folder` hold exactly what `fill` writes plus the file `marker` (a name of the tool's
// own). `folder` may be missing (its parents are made), empty, or a folder with `marker` at its
// top that a former run made, which is replaced whole. Anything else is refused and left as it
// is, and so is `folder` when `fill` fails: the half-made tree is removed.
std::expected<void, std::string> write(const std::filesystem::path& folder, std::string_view marker, const Fill& fill);

}  // namespace quor_fixtures::owned_folder
