#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quor_world/timing/time_trial.hpp"

// The best time-trial results kept on disk: for each lap count and physics mode, the shortest
// lap and the shortest event time with the revision of the build that set it. The file
// "time-trial-records.tsv" is a tab-separated table under a fixed header line, rewritten whole
// through a temporary file and a rename on every record.
namespace quor_tools::time_trial {

// The physics level a trial ran with.
enum class Mode : std::uint8_t { wheels, body, events, deformation };

// "wheels", "body", "events", "deformation".
std::string_view mode_name(Mode mode) noexcept;
std::optional<Mode> parse_mode(std::string_view name) noexcept;

struct Key {
  std::uint32_t laps = 1;  // 1 .. 99
  Mode mode = Mode::wheels;

  auto operator<=>(const Key&) const = default;
};

struct Best {
  std::string revision;          // 1 .. 80 of A-Z, a-z, 0-9, "-", "." and "_"
  std::uint64_t best_lap = 0;    // nanoseconds, above 0
  std::uint64_t event_time = 0;  // nanoseconds, from the best lap up to a day

  bool operator==(const Best&) const = default;
};

using Map = std::map<Key, Best>;

// The file's first line, exactly.
inline constexpr std::string_view header = "QUOR_TRIAL_BESTS\t1\tlac\tdonington-route0\tassisted-auto\trules1\n";
static_assert(header.size() == 61);
inline constexpr std::size_t max_file_bytes = 65'536;
inline constexpr std::size_t max_records = 396;  // 99 lap counts, 4 modes
inline constexpr std::uint64_t max_event_nanoseconds = 86'400'000'000'000;

// Whether the text is a revision as a record keeps it.
bool valid_revision(std::string_view revision) noexcept;

// The records of the file; a file that is not there holds none. Errors: the file's ("{path}:
// {system error}"), "trial records exceed bound", the UTF-8 check's, "trial record header",
// "truncated trial record", "too many trial records", "trial record fields", the number
// parser's, "invalid trial mode" and "invalid/duplicate trial record".
[[nodiscard]] std::expected<Map, std::string> read(const std::filesystem::path& path);

// The header and one line per record in key order.
std::string text_of(const Map& records);

// How the finished temporary file is moved over the target; the system's rename unless a test
// says otherwise.
using Rename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `text` to a new temporary file beside `target` ("{name}.{process id}.{nanoseconds since
// 1970}.partial"), flushes it to disk and renames it over the target. Whatever fails after the
// temporary file exists, it is removed again and the target left as it was.
[[nodiscard]] std::expected<void, std::string> write_whole(const std::filesystem::path& target, std::string_view text,
                                                           const Rename& rename = system_rename);

class Records {
 public:
  // The records of the file at `path`, or the reader's error.
  [[nodiscard]] static std::expected<Records, std::string> load(std::filesystem::path path);

  std::optional<Best> best(std::uint32_t laps, Mode mode) const;

  // Keeps a finished run of `laps` valid laps: the key's best lap becomes the shorter of the two,
  // and a shorter event time replaces the stored one with its revision. The file is read again
  // and rewritten whole while its folder is locked, so records made by several runs at once are
  // all kept; on any failure neither the file nor these records change.
  [[nodiscard]] std::expected<void, std::string> record(std::uint32_t laps, Mode mode,
                                                        const quor_world::time_trial::Results& results,
                                                        std::string_view revision,
                                                        const Rename& rename = system_rename);

  const Map& records() const noexcept { return records_; }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  Map records_;
};

}  // namespace quor_tools::time_trial
