#include "quor_app/settings/writers.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "quor_app/menus/front_end/video.hpp"
#include "quor_app/input/settings.hpp"
#include "quor_app/menus/pause_menu/options.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/file.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

namespace quor_app::settings {
namespace {

using quor_base::unicode::trim;

// One line of a settings text, with what the loader sees of it.
struct Line {
  std::string_view raw;
  std::string_view content;  // without the comment, trimmed
  std::optional<std::string> header;
};

std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    if (end != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view content = trim(without_comment(raw));
    out.push_back({raw, content, header(content)});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// The comment of a line, from its "#", when it has one by the loader's rule.
std::optional<std::string_view> comment_of(std::string_view raw) {
  const std::string_view content = without_comment(raw);
  if (content.size() == raw.size()) return std::nullopt;
  return raw.substr(content.size());
}

// Walks the lines of `text` section by section. For each line inside `section` that is not its
// header, `edit` returns the replacement lines (none drops it) and whether the insertion point
// moves after it. `extra()`, asked after the walk, gives what goes at the insertion point, or
// into a new section at the end.
template <class Edit, class Extra>
std::string rewrite(std::string_view text, std::string_view section, Edit edit, Extra extra_lines) {
  std::vector<std::string> out;
  std::string current = "assists";
  std::optional<std::size_t> insert_at;
  for (const Line& line : lines_of(text)) {
    if (line.header) {
      current = *line.header;
      out.emplace_back(line.raw);
      if (current == section) insert_at = out.size();
      continue;
    }
    if (current != section) {
      out.emplace_back(line.raw);
      continue;
    }
    auto [replacement, moves] = edit(line);
    for (auto& r : replacement) out.push_back(std::move(r));
    if (moves) insert_at = out.size();
  }
  // Lines before the first header are [assists]: when that section was never named by a
  // header, edits still happened there and the insertion point follows them.
  const std::vector<std::string> extra = extra_lines();
  if (insert_at) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*insert_at), extra.begin(), extra.end());
  } else if (!extra.empty()) {
    out.push_back("[" + std::string(section) + "]");
    out.insert(out.end(), extra.begin(), extra.end());
  }
  return joined_lines(out);
}

}  // namespace

std::string with_keys(std::string_view text, std::string_view section, const std::vector<KeyValue>& keys) {
  std::vector<bool> written(keys.size(), false);
  auto edit = [&](const Line& line) -> std::pair<std::vector<std::string>, bool> {
    const std::size_t equals = line.content.find('=');
    if (equals != std::string_view::npos) {
      const std::string key = quor_base::ascii::lower(trim(line.content.substr(0, equals)));
      const auto found = std::ranges::find(keys, key, &KeyValue::first);
      if (found != keys.end()) {
        const std::size_t index = static_cast<std::size_t>(found - keys.begin());
        if (found->second && !written[index]) {
          written[index] = true;
          // The tail is everything after the content: its blanks and comment.
          const std::size_t content_end =
              static_cast<std::size_t>(line.content.data() - line.raw.data()) + line.content.size();
          return {{key + " = " + *found->second + std::string(line.raw.substr(content_end))}, true};
        }
        return {{}, false};
      }
    }
    const bool blank = trim(line.raw).empty();
    return {{std::string(line.raw)}, !blank};
  };
  auto left_over = [&] {
    std::vector<std::string> extra;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].second && !written[i]) extra.push_back(keys[i].first + " = " + *keys[i].second);
    }
    return extra;
  };
  return rewrite(text, section, edit, left_over);
}

std::string with_items(std::string_view text, std::string_view section, const std::vector<std::string>& remove,
                       std::string_view new_line) {
  auto edit = [&](const Line& line) -> std::pair<std::vector<std::string>, bool> {
    const std::string normalised = joined_item(line.content);
    std::vector<std::string_view> kept;
    bool removed = false;
    std::string_view rest = normalised;
    while (!rest.empty()) {
      const std::size_t cut = rest.find_first_of(", \t;");
      const std::string_view item = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
      if (item.empty()) continue;
      const std::string key = quor_base::ascii::lower(item.substr(0, item.find('=')));
      if (std::ranges::find(remove, key) != remove.end()) {
        removed = true;
      } else {
        kept.push_back(item);
      }
    }
    const auto comment = comment_of(line.raw);
    if (!removed) return {{std::string(line.raw)}, !trim(line.raw).empty()};
    if (!kept.empty()) {
      std::string out;
      for (std::string_view item : kept) {
        if (!out.empty()) out += ' ';
        out += item;
      }
      if (comment) out += " " + std::string(trim(*comment));
      return {{out}, true};
    }
    if (comment) return {{std::string(trim(*comment))}, true};
    return {{}, false};
  };
  return rewrite(text, section, edit, [&] { return std::vector<std::string>{std::string(new_line)}; });
}

namespace {

// The file's text without its byte-order marks, or an empty text when nothing is there. Only
// "not found" means no file: a folder, a FIFO or a dangling link in its place fails the save,
// and so does a file the loader would refuse as too large (saving it would cut it).
std::expected<std::string, std::string> read_existing(const std::filesystem::path& path) {
  auto text = quor_base::file::read_text(path, max_file_size);
  if (!text) {
    if (text.error().not_found()) return std::string();
    if (text.error().kind() == quor_base::file::Error::Kind::too_large) {
      return std::unexpected("settings file " + path.string() + " exceeds 64 KiB");
    }
    return std::unexpected(path.string() + ": " + text.error().message());
  }
  return std::string(without_bom(*text));
}

// The common frame of the savers: read, rebuild, check by loading the new text into fresh
// settings, and only then write. The first pass touches nothing on disk; the second runs under
// the file's lock, on the file as it is then, so concurrent saves apply one after the other and
// the file always holds one whole save. The new text replaces the file by rename, never in place.
template <class Build, class Check>
std::expected<void, std::string> save(const std::filesystem::path& path, Build build, Check check) {
  const auto rebuilt = [&]() -> std::expected<std::string, std::string> {
    auto text = read_existing(path);
    if (!text) return std::unexpected(std::move(text.error()));
    std::string updated = build(*text);
    // The loader refuses larger files; the old file is kept rather than replaced by one.
    if (updated.size() > max_file_size) {
      return std::unexpected("settings file " + path.string() + " would exceed 64 KiB");
    }
    Settings read_back;
    const std::filesystem::path base = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (auto applied = read_back.apply(updated, base); !applied) return std::unexpected(std::move(applied.error()));
    if (auto checked = check(read_back); !checked) return std::unexpected(std::move(checked.error()));
    return updated;
  };
  if (auto checked = rebuilt(); !checked) return std::unexpected(std::move(checked.error()));

  const auto failed = [&](const std::error_code& error) { return std::unexpected(path.string() + ": " + error.message()); };
  const auto file = quor_base::save::target(path);
  if (!file) return failed(file.error());
  std::error_code error;
  std::filesystem::create_directories(file->has_parent_path() ? file->parent_path() : std::filesystem::path("."), error);
  if (error) return std::unexpected(error.message());
  const auto lock = quor_base::save::Lock::take(*file);
  if (!lock) return failed(lock.error());
  auto updated = rebuilt();
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (auto replaced = quor_base::save::replace(*lock, *file, *updated); !replaced) return failed(replaced.error());
  return {};
}

}  // namespace

std::expected<void, std::string> save_video(const std::filesystem::path& path, const front_end::Video& video) {
  return save(
      path,
      [&](const std::string& text) {
        std::string out = with_keys(text, "osd", {{"fps", video.fps_counter ? "on" : "off"}});
        out = with_keys(out, "video", video.keys());
        return with_keys(out, "camera", video.camera_keys());
      },
      [&](const Settings& read_back) -> std::expected<void, std::string> {
        if (front_end::Video::from_settings(read_back) != video) {
          return std::unexpected("saved video settings do not read back");
        }
        return {};
      });
}

namespace {

std::string on_off(bool on) { return on ? "on" : "off"; }

// A whole percentage as the fraction the input settings read, in its shortest form.
std::string fraction(std::uint8_t percent) { return quor_base::text::plain(static_cast<float>(percent) / 100.0f); }

constexpr std::array<std::array<std::string_view, 2>, 3> tune_keys{{
    {"steering_deadzone", "steering_saturation"},
    {"accelerate_deadzone", "accelerate_saturation"},
    {"brake_deadzone", "brake_saturation"},
}};

}  // namespace

std::expected<void, std::string> save_options(const std::filesystem::path& path, const pause_menu::Options& options,
                                              bool controls) {
  const auto build = [&](const std::string& text) {
    std::string out = with_keys(text, "sound",
                                {{"effects", std::to_string(options.effects)},
                                 {"speech", std::to_string(options.speech)},
                                 {"music", std::to_string(options.music)}});
    out = with_keys(out, "osd",
                    {{"lap_timer", on_off(options.lap_timer)},
                     {"position", on_off(options.position)},
                     {"minimap", on_off(options.minimap)},
                     {"dials", on_off(options.dials)},
                     {"speed_units", options.mph ? "mph" : "kph"}});
    if (!controls) return out;
    std::vector<std::string> keys;
    std::string line;
    for (std::size_t pair = 0; pair < 3; ++pair) {
      for (std::size_t end = 0; end < 2; ++end) {
        keys.emplace_back(tune_keys[pair][end]);
        if (!line.empty()) line += ' ';
        line += std::string(tune_keys[pair][end]) + "=" + fraction(options.tunes[pair][end]);
      }
    }
    out = with_items(out, "input", keys, line);
    return with_items(out, "assists", {"linearity", "response"}, "linearity=" + fraction(options.linearity));
  };
  const auto check = [&](const Settings& read_back) -> std::expected<void, std::string> {
    QUOR_TRY(auto input, input::Settings::parse(read_back.input));
    pause_menu::Options back = pause_menu::initial_options(read_back, &input);
    if (controls) {
      const std::array<std::array<const std::optional<float>*, 2>, 3> given{{
          {&input.steering_deadzone, &input.steering_saturation},
          {&input.accelerate_deadzone, &input.accelerate_saturation},
          {&input.brake_deadzone, &input.brake_saturation},
      }};
      for (const auto& pair : given) {
        for (const auto* value : pair) {
          if (!*value) return std::unexpected("saved options do not read back");
        }
      }
    } else {
      back.tunes = options.tunes;
    }
    if (back != options) return std::unexpected("saved options do not read back");
    return {};
  };
  return save(path, build, check);
}

std::expected<void, std::string> save_driver_aids(const std::filesystem::path& path,
                                                  const quor_tools::source_vehicle::assists::Assists& aids) {
  const auto build = [&](const std::string& text) {
    return with_items(text, "assists",
                      {"tcs", "traction", "traction_control", "stability", "stability_control", "scs", "esp",
                       "braking", "braking_assist", "brake", "abs", "gearbox", "transmission", "gears"},
                      "tcs=" + aids.traction.text() + " stability=" + on_off(aids.stability) +
                          " braking=" + aids.braking.text() +
                          " gearbox=" + (aids.manual_gearbox ? "manual" : "automatic"));
  };
  const auto check = [&](const Settings& read_back) -> std::expected<void, std::string> {
    QUOR_TRY(auto back, quor_tools::source_vehicle::assists::Assists::parse(read_back.assists));
    if (back.traction != aids.traction || back.braking != aids.braking || back.stability != aids.stability ||
        back.manual_gearbox != aids.manual_gearbox) {
      return std::unexpected("saved driver aids do not read back");
    }
    return {};
  };
  return save(path, build, check);
}

}  // namespace quor_app::settings
