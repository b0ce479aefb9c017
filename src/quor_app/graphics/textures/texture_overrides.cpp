/*
 * Swaps loaded textures for user-supplied DDS images named in a manifest. apply_with reads the
 * manifest, then for each row reads the source and the override through read_private, compares the
 * source with the loaded texture, checks the override with validate and lets the optional
 * transform edit it. Accepted rows wait in a local list, and the texture map is written only after
 * the last row has passed, so an error return partway leaves it untouched.
 */
#include "quor_app/graphics/textures/texture_overrides.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_app::texture_overrides {

namespace {

namespace fs = std::filesystem;

// The envelope's header words, as byte offsets into the file (the magic included), and the
// values version 1 requires.
struct Word {
  std::size_t at;
  std::uint32_t value;
};
// The last fixed word, at 124, ends exactly here, so one size check against this covers every
// header read in validate.
constexpr std::size_t header_size = 128;
constexpr std::size_t height_at = 12;
constexpr std::size_t width_at = 16;
constexpr std::size_t pitch_at = 20;
constexpr std::size_t mips_at = 28;
constexpr std::uint32_t magic = 0x20534444u;  // "DDS "
constexpr std::array<Word, 16> fixed_words{{
    {4, 124},            // header size
    {8, 0x2100F},        // caps, height, width, pitch, pixel format, mip count
    {24, 0},             // depth
    {76, 32},            // pixel format size
    {80, 0x41},          // RGB with alpha
    {84, 0},             // no four-character code
    {88, 32},            // bits per pixel
    {92, 0x00FF0000u},   // red
    {96, 0x0000FF00u},   // green
    {100, 0x000000FFu},  // blue
    {104, 0xFF000000u},  // alpha
    {108, 0x401008},     // complex, texture, mip map
    {112, 0},            // caps2
    {116, 0},            // caps3
    {120, 0},            // caps4
    {124, 0},            // reserved
}};
// The four words that vary from image to image lie in ascending order ahead of the pixel format
// words.
static_assert(height_at < width_at && width_at < pitch_at && pitch_at < mips_at && mips_at < 76);

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 is 8. Zero would pass that test
// too, hence the lower limit.
constexpr bool power_of_two_up_to_8192(std::uint32_t v) { return v >= 1 && v <= 8192 && (v & (v - 1)) == 0; }

// Counts the halvings down to 1: 256 gives 8, 6 gives 2, and both 0 and 1 give 0.
std::uint32_t floor_log2(std::uint32_t v) {
  std::uint32_t out = 0;
  while (v > 1) {
    v >>= 1;
    ++out;
  }
  return out;
}

// Returns a view into the caller's text, so it must not outlive it. Tabs count as space, so a row
// whose first or last field is empty loses that separator here and then fails the field count.
std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct Row {
  std::size_t line = 0;
  std::string key;
  std::string source;
  std::string override_file;
};

// The three tab-separated non-empty fields of a row, or none.
std::optional<Row> fields(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Neighbouring tabs produce an empty part rather than being merged, so "key", two tabs and
  // "file" split into three parts and are refused for the empty middle one.
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (parts.size() != 3 || std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); })) {
    return std::nullopt;
  }
  return Row{0, std::string(parts[0]), std::string(parts[1]), std::string(parts[2])};
}

// One checked row, waiting for the batch to pass.
struct Accepted {
  std::string key;
  Envelope envelope;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

Result<std::vector<std::uint8_t>> read_private(const fs::path& path, const fs::path& directory, std::size_t bound) {
  std::error_code error;
  // Resolving links and ".." first lets the purely textual comparison below show where the file
  // really lies.
  const fs::path resolved = fs::canonical(path, error);
  if (error) return fail(error.message());
  const fs::path relative = resolved.lexically_relative(directory);
  // An empty result means no relative path exists, "." is the directory itself, and a leading ".."
  // lies outside it. Whole components are compared, so a file whose name merely starts with two
  // dots is not caught.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return fail(containment);
  auto bytes = quor_base::file::read_beneath(directory, relative, bound);
  if (!bytes) {
    using Kind = quor_base::file::Error::Kind;
    // Refusals about place, kind or size share one message; other read errors keep their own text.
    switch (bytes.error().kind()) {
      case Kind::outside:
      case Kind::not_regular:
      case Kind::too_large:
      case Kind::dangling_link:
        return fail(containment);
      default:
        return fail(bytes.error().message());
    }
  }
  return std::move(*bytes);
}

Result<Envelope> validate(std::span<const std::uint8_t> dds) {
  // Dereferences without a check, so it may be called only for offsets already known to lie inside
  // the data. The size test that comes first on the next line ensures that.
  const auto word = [&](std::size_t at) { return *quor_formats::load_u32_le(dds, at); };
  if (dds.size() < header_size || word(0) != magic) return fail("override is not a DDS envelope");
  for (const Word& w : fixed_words) {
    if (word(w.at) != w.value) return fail("override v1 requires complete opaque BGRA8 mip envelope");
  }
  Envelope e{word(width_at), word(height_at), word(mips_at)};
  // Width is limited to 8192 before it is multiplied, so width * 4 cannot overflow 32 bits.
  if (!power_of_two_up_to_8192(e.width) || !power_of_two_up_to_8192(e.height) ||
      word(pitch_at) != e.width * 4) {
    return fail("invalid override texture dimensions or pitch");
  }
  // A full chain halves the longer side down to 1: 256 x 128 needs floor_log2(256) + 1 = 9 levels.
  // This also keeps the shifts below well under 32.
  if (e.mips != floor_log2(std::max(e.width, e.height)) + 1) return fail("override mip chain must be complete");
  std::size_t payload = 0;
  // The shorter side stays at 1 once it gets there. A 4 x 2 image takes 32 + 8 + 4 = 44 bytes, so
  // its file must be exactly 172 bytes long.
  for (std::uint32_t level = 0; level < e.mips; ++level) {
    payload += std::size_t{std::max<std::uint32_t>(1, e.width >> level)} * std::max<std::uint32_t>(1, e.height >> level) * 4;
  }
  if (dds.size() != header_size + payload) return fail("override mip payload size mismatch");
  // Alpha is the fourth byte of each texel, so the scan starts at byte 131 and covers every mip
  // level.
  for (std::size_t at = header_size + 3; at < dds.size(); at += 4) {
    if (dds[at] != 255) return fail("override v1 is opaque diffuse only");
  }
  return e;
}

Result<std::set<std::string>> apply_with(const fs::path& manifest, const fs::path& directory, Textures& textures,
                                         const std::set<std::string>& overridable, std::string_view tag,
                                         const Transform& transform) {
  // An empty path, "/" and a path ending in a separator have no file name.
  if (manifest.empty() || !manifest.has_filename()) return fail("override manifest parent missing");
  const fs::path folder = manifest.has_parent_path() ? manifest.parent_path() : fs::path(".");
  std::error_code error;
  // read_private compares paths textually, so the directory has to be canonical before it is
  // passed on.
  const fs::path root = fs::canonical(directory, error);
  if (error) return fail(error.message());

  QUOR_TRY(const auto bytes, read_private(manifest, root, manifest_bound));
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!quor_base::utf8::valid(text)) return fail("texture override manifest is not UTF-8 text");
  // The byte order mark has to go before the tag is compared, as the tag must match from the first
  // character.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first_end = text.find('\n');
  std::string_view version = text.substr(0, first_end);
  // Only a carriage return is forgiven on the tag line; a space before or after the tag makes the
  // version unknown.
  if (version.ends_with('\r')) version.remove_suffix(1);
  if (version != tag) return fail("unknown texture override manifest version");

  // Every row is checked, and kept, before anything changes.
  std::vector<Accepted> accepted;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  std::size_t line_number = 1;
  std::size_t at = first_end == std::string_view::npos ? text.size() : first_end + 1;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = trimmed(text.substr(at, end - at));
    ++line_number;
    at = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    auto row = fields(line);
    // The limit counts accepted rows, so the 64th passes and a 65th is refused even if it is well
    // formed.
    if (!row || accepted.size() == most_rows) return fail("invalid/bounded override row " + std::to_string(line_number));
    // The insert happens only for an overridable key, and it fails when an earlier row used the
    // same key.
    if (!overridable.contains(row->key) || !seen.insert(row->key).second) {
      return fail("duplicate or unbound diffuse override key " + row->key);
    }
    // Joining an absolute path discards the folder, but read_private still refuses the result if
    // it lies outside the root.
    QUOR_TRY(const auto source, read_private(folder / row->source, root, file_bound));
    const auto current = textures.find(row->key);
    // A key may be overridable and yet have no loaded texture, which is refused like a differing
    // source.
    if (current == textures.end() || current->second != source) {
      return fail("override source DDS does not exactly match purchased texture " + row->key);
    }
    QUOR_TRY(auto replacement, read_private(folder / row->override_file, root, file_bound));
    QUOR_TRY(const Envelope envelope, validate(replacement));
    // Runs after validation, so the transform receives a well-formed image. The total below counts
    // the size it leaves behind.
    if (transform) QUOR_TRY(transform(source, replacement));
    total += replacement.size();
    if (total > batch_bound) return fail("override batch exceeds v1 byte bound");
    accepted.push_back({row->key, envelope, std::move(replacement)});
  }
  if (accepted.empty()) return fail("texture override manifest has no entries");

  std::set<std::string> applied;
  for (Accepted& a : accepted) {
    quor_base::trace::line("texture_override key=" + quor_base::text::quoted(a.key) +
                           " source_match=exact-bytes format=BGRA8srgb width=" + std::to_string(a.envelope.width) +
                           " height=" + std::to_string(a.envelope.height) + " mips=" + std::to_string(a.envelope.mips) +
                           " bytes=" + std::to_string(a.bytes.size()) + " upload=shared contract=" + std::string(tag));
    // The key was found in the map during the checks, so this replaces an entry and adds none.
    textures[a.key] = std::move(a.bytes);
    applied.insert(a.key);
  }
  quor_base::trace::line("texture_overrides active=" + std::to_string(accepted.size()) + " bytes=" +
                         std::to_string(total) + " manifest=" + quor_base::text::quoted(manifest.string()) +
                         " Steam_writes=false");
  return applied;
}

}  // namespace quor_app::texture_overrides
