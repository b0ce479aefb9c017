/*
 * Keeps the best trial results in a tab-separated text file and merges finished runs into it.
 * Loading checks size, UTF-8, header and final newline before the lines are split and parsed; a
 * missing file gives an empty map. Recording validates the run, converts its seconds to
 * nanoseconds, locks the folder, reads the file again, merges and replaces the file. The lock has
 * to be taken before that second read and held past the rename, or another run's record could be
 * lost. The map in memory changes only once the write has succeeded.
 */
#include "quor_tools/events/time_trial.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"

namespace quor_tools::time_trial {
namespace {

// The order must match the enumerators of Mode: mode_name uses the enumerator's value as an index
// and parse_mode casts an index back. The names are also the file's text, so renaming one makes
// stored records unreadable.
constexpr std::array<std::string_view, 4> mode_names{"wheels", "body", "events", "deformation"};

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

std::string system_error(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::error_code(error, std::generic_category()).message();
}

template <class T>
std::expected<T, std::string> whole(std::string_view field) {
  const auto value = quor_base::parse::integer<T>(field);
  if (!value) return std::unexpected(std::string(value.error().message()));
  return *value;
}

// The record of one line, or why the line is refused.
std::expected<std::pair<Key, Best>, std::string> line_record(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  while (true) {
    const std::size_t tab = line.find('\t', from);
    // A trailing tab yields a last, empty field, so "2\tevents\t1000\t2000\t" has five fields and
    // fails on its revision, while an empty line has one field and fails on the count.
    fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  if (fields.size() != 5) return refuse("trial record fields");
  QUOR_TRY(auto laps, whole<std::uint32_t>(fields[0]));
  const auto mode = parse_mode(fields[1]);
  if (!mode) return refuse("invalid trial mode");
  QUOR_TRY(auto best_lap, whole<std::uint64_t>(fields[2]));
  QUOR_TRY(auto event_time, whole<std::uint64_t>(fields[3]));
  const std::string_view revision = fields[4];
  if (laps < 1 || laps > 99 || best_lap == 0 || event_time < best_lap || event_time > max_event_nanoseconds ||
      !valid_revision(revision)) {
    return refuse("invalid/duplicate trial record");
  }
  return std::pair{Key{laps, *mode}, Best{std::string(revision), best_lap, event_time}};
}

// Seconds as whole nanoseconds: finite, above 0 and at most a day, and not rounding to 0.
std::expected<std::uint64_t, std::string> nanoseconds(double seconds) {
  // The range is checked before the cast below, because converting a double that does not fit the
  // integer type is undefined.
  if (!std::isfinite(seconds) || !(seconds > 0.0) || seconds > 86'400.0) return refuse("invalid trial record duration");
  const auto ns = static_cast<std::uint64_t>(std::round(seconds * 1e9));  // at most 8.64e13
  if (ns == 0) return refuse("trial duration rounds to zero");
  return ns;
}

// An exclusive lock on the folder that holds the records, held while a record re-reads the file
// and renames its new text into place: two runs finishing at once then apply one after the other
// rather than the later rename dropping the other's record. The folder is locked rather than the
// file, which every save replaces, so no file is added beside the records.
class FolderLock {
 public:
  static std::expected<FolderLock, std::string> take(const std::filesystem::path& file) {
    // A bare file name has an empty parent path, which open would refuse, so the current folder
    // stands in.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    int fd;
    do {
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(system_error(folder, errno));
    int locked;
    do {
      // Waits as long as another holder has the lock. A flock lock belongs to the open file
      // description, so two threads that each open the folder exclude each other just as two
      // processes do.
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_error(folder, error));
    }
    return FolderLock(fd);
  }
  // The source gives up its descriptor; otherwise its destructor would close it and release the
  // lock while the new object still counts on it.
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

std::string_view mode_name(Mode mode) noexcept { return mode_names[static_cast<std::size_t>(mode)]; }

std::optional<Mode> parse_mode(std::string_view name) noexcept {
  for (std::size_t k = 0; k < mode_names.size(); ++k) {
    if (mode_names[k] == name) return static_cast<Mode>(k);
  }
  return std::nullopt;
}

bool valid_revision(std::string_view revision) noexcept {
  if (revision.empty() || revision.size() > 80) return false;
  for (char c : revision) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<Map, std::string> read(const std::filesystem::path& path) {
  const auto bytes = quor_base::file::read(path, max_file_bytes);
  if (!bytes) {
    // Only nothing there means no records yet.
    if (bytes.error().not_found()) return Map{};
    if (bytes.error().kind() == quor_base::file::Error::Kind::too_large) return refuse("trial records exceed bound");
    return std::unexpected(path.string() + ": " + bytes.error().message());
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!quor_base::utf8::valid(text)) return refuse("stream did not contain valid UTF-8");
  if (!text.starts_with(header)) return refuse("trial record header");
  // With the last line known to end in a newline, the search in the loop below always finds one
  // and needs no check for npos.
  if (text.size() != header.size() && !text.ends_with('\n')) return refuse("truncated trial record");

  Map records;
  for (std::size_t at = header.size(); at < text.size();) {
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Lines ending in "\r\n" are accepted too, but the header is compared exactly and must end in
    // a bare newline.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Checked before the line is parsed: 99 lap counts times 4 modes fill the map, so a further
    // line is refused for the count even if it is a duplicate.
    if (records.size() == max_records) return refuse("too many trial records");
    QUOR_TRY(auto record, line_record(line));
    if (!records.emplace(record.first, std::move(record.second)).second) {
      return refuse("invalid/duplicate trial record");
    }
  }
  return records;
}

std::string text_of(const Map& records) {
  std::string text(header);
  for (const auto& [key, best] : records) {
    text += std::to_string(key.laps);
    text += '\t';
    text += mode_name(key.mode);
    text += '\t' + std::to_string(best.best_lap) + '\t' + std::to_string(best.event_time) + '\t' + best.revision + '\n';
  }
  return text;
}

std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return error;
}

std::expected<void, std::string> write_whole(const std::filesystem::path& target, std::string_view text,
                                             const Rename& rename) {
  if (!target.has_filename()) return refuse("trial record filename");
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string name = quor_base::utf8::lossy(target.filename().string()) + "." + std::to_string(::getpid()) + "." +
                           std::to_string(since_epoch.count()) + ".partial";
  // The temporary file goes into the target's own folder, since a rename cannot move a file across
  // file systems.
  const std::filesystem::path temporary = target.parent_path() / name;

  int fd;
  do {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(system_error(temporary, errno));
  // Removes the temporary file but does not close it, so callers close the descriptor first. They
  // save errno before that close, which may overwrite it, and a failed removal does not hide the
  // original error.
  const auto abandon = [&](std::string error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(std::move(error));
  };
  for (std::size_t done = 0; done < text.size();) {
    // A write may take fewer bytes than asked, so the loop goes on from what was taken. A result
    // of 0 counts as an I/O error, or the loop could spin forever.
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : EIO;
      ::close(fd);
      return abandon(system_error(temporary, error));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The contents are flushed before the rename, so that a crash does not leave the target's name
  // on text that had not reached the disk.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return abandon(system_error(temporary, error));
  }
  if (::close(fd) != 0) return abandon(system_error(temporary, errno));
  if (const std::error_code error = rename(temporary, target)) {
    return abandon(target.string() + ": " + error.message());
  }
  return {};
}

std::expected<Records, std::string> Records::load(std::filesystem::path path) {
  QUOR_TRY(auto records, time_trial::read(path));
  Records out;
  out.path_ = std::move(path);
  out.records_ = std::move(records);
  return out;
}

std::optional<Best> Records::best(std::uint32_t laps, Mode mode) const {
  const auto found = records_.find(Key{laps, mode});
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

std::expected<void, std::string> Records::record(std::uint32_t laps, Mode mode,
                                                 const quor_world::time_trial::Results& results,
                                                 std::string_view revision, const Rename& rename) {
  // Together with laps >= 1, the size comparison ensures that best_lap() below is asked of a run
  // with at least one lap.
  const bool sound = laps >= 1 && laps <= 99 && results.laps.size() == laps && valid_revision(revision) &&
                     std::ranges::all_of(results.laps, [](const auto& lap) { return lap.valid && !lap.missed_gate; });
  if (!sound) return refuse("invalid completed trial record");
  QUOR_TRY(auto best_lap, nanoseconds(results.best_lap()));
  QUOR_TRY(auto event_time, nanoseconds(results.event_time));
  if (event_time < best_lap) return refuse("trial event shorter than its best lap");
  double sum = 0.0;
  for (const auto& lap : results.laps) {
    QUOR_TRY(nanoseconds(lap.seconds));
    sum += lap.seconds;
  }
  // The slack of 1e-7 s absorbs floating-point error in the sum: laps of 50 s and 51 s are refused
  // for an event of 100.5 s, but not for one of 101 s.
  if (!std::isfinite(sum) || sum > results.event_time + 1e-7) return refuse("trial lap sum exceeds event time");

  QUOR_TRY(const auto lock, FolderLock::take(path_));
  // What is merged and written comes from this fresh read, not from records_, which may predate
  // records saved by other runs.
  QUOR_TRY(auto stored, time_trial::read(path_));
  const Key key{laps, mode};
  // The two times are merged separately and may come from different runs; the revision follows the
  // event time alone. A stored 60.25 s lap and 122 s event, met by a run of 59.5 s and 124 s,
  // become 59.5 s and 122 s with the old revision. An equal event time also keeps the old
  // revision.
  if (auto found = stored.find(key); found != stored.end()) {
    Best& best = found->second;
    best.best_lap = std::min(best.best_lap, best_lap);
    if (event_time < best.event_time) {
      best.event_time = event_time;
      best.revision = std::string(revision);
    }
  } else {
    stored.emplace(key, Best{std::string(revision), best_lap, event_time});
  }
  if (auto written = write_whole(path_, text_of(stored), rename); !written) return written;
  records_ = std::move(stored);
  return {};
}

}  // namespace quor_tools::time_trial
