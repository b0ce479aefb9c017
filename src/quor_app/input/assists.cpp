/*
 * Splits the driver-aid file into its two section texts, then has each parsed by the parser of its
 * own settings. Splitting looks only at section headers; other lines pass through unjudged, so
 * their syntax and comments are left to those parsers. The first error met is returned as text.
 */
#include "quor_app/input/assists.hpp"

#include <string_view>

#include "quor_app/input/settings.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/file.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_app::assists {

namespace {
// A file of exactly this many bytes is still read.
constexpr std::size_t kLimit = 65'536;
}  // namespace

std::expected<Texts, std::string> read_texts(const std::filesystem::path& path) {
  const auto text = quor_base::file::read_text(path, kLimit);
  if (!text) {
    if (text.error().kind() == quor_base::file::Error::Kind::too_large) {
      return std::unexpected(std::string("assists settings file exceeds 64 KiB"));
    }
    // The system's error text alone; what the path holds instead of a file is named with it.
    if (text.error().from_system() || text.error().kind() == quor_base::file::Error::Kind::not_utf8) {
      return std::unexpected(text.error().message());
    }
    return std::unexpected(path.string() + ": " + text.error().message());
  }

  Texts texts;
  // Lines before any header land in the aids text. A section that appears again appends to the
  // same text.
  std::string* current = &texts.assists;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line feed ends the loop by leaving nothing to read.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Unlike in the settings files, a "#" anywhere starts a comment, but only for this test.
    const std::string_view content = quor_base::unicode::trim(line.substr(0, line.find('#')));
    // The size test keeps a lone "[" or "]" from being taken as a header.
    if (content.size() >= 2 && content.front() == '[' && content.back() == ']') {
      const std::string_view between = content.substr(1, content.size() - 2);
      // Case and inner spaces are dropped for matching only; the error shows the name as written.
      const std::string name = quor_base::ascii::lower(quor_base::unicode::trim(between));
      if (name == "input") {
        current = &texts.input;
      } else if (name == "assists") {
        current = &texts.assists;
      } else {
        return std::unexpected("unknown settings section [" + std::string(between) + "]");
      }
      continue;
    }
    current->append(line).append("\n");
  }
  return texts;
}

std::expected<File, std::string> read_file(const std::filesystem::path& path) {
  auto texts = read_texts(path);
  if (!texts) return std::unexpected(std::move(texts.error()));
  // The aids go first, so their error is the one reported when both texts are bad.
  auto aids = quor_tools::source_vehicle::assists::Assists::parse(texts->assists);
  if (!aids) return std::unexpected(std::move(aids.error()));
  auto input = input::Settings::parse(texts->input);
  if (!input) return std::unexpected(std::move(input.error()));
  return File{*aids, *input};
}

}  // namespace quor_app::assists
