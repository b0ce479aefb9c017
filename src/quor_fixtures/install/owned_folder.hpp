#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A folder that a tool writes whole, for a user who names it on the command line: the tool's
// own files go into a fresh folder beside it, which is renamed into place only once complete.
// A folder the tool did not make (one without its marker file) is never written into, unless it
// is empty, and no link is followed: the named folder itself may not be one, and the new tree is
// made from nothing.
namespace quor_fixtures::owned_folder {

// Fills a fresh folder with the tool's files.
using Fill = std::function<std::expected<void, std::string>(const std::filesystem::path& root)>;

// What a write kept of a former tree: the paths (relative to the folder) of what the user had
// added to it, moved into the new tree as they were.
struct Written {
  std::vector<std::filesystem::path> kept;

  bool operator==(const Written&) const = default;
};

// Makes `folder` hold what `fill` writes plus the file `marker` (a name of the tool's own, which
// lists what the tool wrote). `folder` may be missing (its parents are made), empty, or a folder
// with `marker` at its top that a former run made, which is replaced; what the user added to that
// tree (anything the former run did not write and this one does not write) is kept and named, and
// the folder keeps its permissions. Anything else is refused and left as it is, and so is `folder`
// when `fill` fails: the half-made tree is removed. The hidden work folders of earlier runs that
// died ('.{name}.XXXXXX' beside `folder`) are removed; those of runs still going are not.
std::expected<Written, std::string> write(const std::filesystem::path& folder, std::string_view marker, const Fill& fill);

}  // namespace quor_fixtures::owned_folder
