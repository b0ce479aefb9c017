/*
 * Fetches a private parameter block, either extracted from the game's executable or read from a
 * file of the user's. from_cli picks the source, bytes fetches the block and traces its digest,
 * and option_bytes wraps bytes to give a failed derivation a message that fits the command line.
 * Nothing is cached, so each call reads its source again.
 */
#include "quor_app/settings/private.hpp"

#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/file.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/install/install.hpp"
#include "quor_tools/vehicle/private_parameters.hpp"

namespace quor_app::settings {

namespace fs = std::filesystem;
namespace pp = quor_tools::private_parameters;

namespace {

// A failed read of the executable: the system's error text as it stands; a refusal of what the
// path names (a folder, a FIFO, a file too large) names the file.
std::string executable_error(const fs::path& path, const quor_base::file::Error& error) {
  return error.from_system() ? error.message() : path.string() + ": " + error.message();
}

// The executable under the root, in whatever letter case it is stored.
std::expected<std::vector<std::uint8_t>, std::string> read_executable(const fs::path& root) {
  // The plain name is tried first, which spares listing the root. Whatever the failure, the
  // indexed lookup follows, and the error reported is that of the lookup or of the second read.
  if (auto bytes = quor_base::file::read(root / "quor.exe", max_executable_bytes)) return *std::move(bytes);
  QUOR_TRY(const auto index, quor_tools::install::FileIndex::build(root));
  const fs::path path = index.resolve("quor.exe");
  auto bytes = quor_base::file::read(path, max_executable_bytes);
  if (!bytes) return std::unexpected(executable_error(path, bytes.error()));
  return *std::move(bytes);
}

}  // namespace

Private Private::from_cli(std::string_view text) {
  // The whole text must match, so "derive.bin" and " derive" are file names.
  if (quor_base::ascii::iequals(text, "derive")) return derive();
  return file(fs::path(text));
}

std::expected<std::vector<std::uint8_t>, std::string> Private::bytes(const fs::path& root,
                                                                     std::string_view tag) const {
  std::vector<std::uint8_t> block;
  std::string_view source;
  if (kind == Kind::derive) {
    QUOR_TRY(const auto executable, read_executable(root));
    auto extracted = tag == "BP01"   ? pp::body_impact(executable)
                     : tag == "CD01" ? pp::contact_directions(executable)
                                     : pp::deformation(executable);
    if (!extracted) return std::unexpected(std::move(extracted).error());
    block = *std::move(extracted);
    source = "derived-from-quor.exe";
  } else {
    // The root plays no part for a file source, and the content is not checked against the tag.
    auto read = quor_base::file::read(path, max_block_file_bytes);
    if (!read) {
      return std::unexpected("private " + std::string(tag) + " file " + path.string() + ": " + read.error().message());
    }
    block = *std::move(read);
    source = "file";
  }
  // Reached only once the block is in hand, so a failure prints no trace line.
  quor_base::trace::line("drive_private_parameters kind=" + std::string(tag) + " source=" + std::string(source) +
                         " sha256=" + pp::hex(pp::sha256(block)));
  return block;
}

std::expected<std::vector<std::uint8_t>, std::string> Private::option_bytes(const fs::path& root,
                                                                            std::string_view tag) const {
  auto block = bytes(root, tag);
  // Only a failed derivation is reworded; a block or a file's own error passes through.
  if (block || kind != Kind::derive) return block;
  const std::string option = tag == "BP01" ? "--body-events" : tag == "CD01" ? "--body-contacts" : "--deformation";
  std::string error = std::move(block).error();
  // Adds the path only where the error lacks it: "No such file or directory" gains
  // "{root}/quor.exe: ", while a message that already mentions quor.exe is kept.
  if (error.find("quor.exe") == std::string::npos) error = (root / "quor.exe").string() + ": " + error;
  return std::unexpected(option + " derive: " + error + "; derive reads the " + std::string(tag) +
                         " parameters from the game's executable, so give their file instead (" + option + " PATH)");
}

}  // namespace quor_app::settings
