/*
 * Keeps encoded records in order of their ticks, packed into chunks of bytes that begin in memory
 * and, past a memory budget, move to a spool file or, without one, are dropped. `push` appends to
 * the newest chunk and then calls `evict`, which works from the oldest chunk on; `read` finds a
 * record through its entry and fetches its chunk from memory or the file. Entries of dropped
 * chunks stay in the list, so indices remain stable, and `first_valid_` marks where readable ones
 * begin. Once `full_` is set, pushes are refused until `truncate` or `clear`.
 */
#include "quor_app/replay/stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace quor_app::replay::stream {

namespace {

// Makes each missing folder of `folder` private to the user.
bool make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  // The root is its own parent, which ends the recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder && !make_folders(folder.parent_path())) return false;
  // EEXIST counts as success, since another process may make the folder between the check and this
  // call.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// One call may write less than asked, so the loop goes on from where it stopped; a signal only
// repeats the call.
bool write_all(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t at) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool read_all(int fd, std::uint8_t* data, std::size_t length, std::uint64_t at) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, data, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ends before `length` bytes, which counts as a failure.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

// Each early return leaves a stream that works from memory alone.
Stream::Stream(Limits limits, const std::optional<std::filesystem::path>& spool) : limits_(limits) {
  if (!spool) return;
  if (spool->has_parent_path() && !make_folders(spool->parent_path())) return;
  // The lock comes before the open because O_TRUNC would empty a file that another holder is still
  // using.
  auto lock = quor_base::save::Lock::try_take(*spool);
  if (!lock || !*lock) return;
  int fd;
  do {
    fd = ::open(spool->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  lock_.emplace(std::move(**lock));
  fd_ = fd;
}

Stream::Stream(Stream&& other) noexcept
    : limits_(other.limits_),
      chunks_(std::move(other.chunks_)),
      entries_(std::move(other.entries_)),
      first_valid_(other.first_valid_),
      memory_bytes_(other.memory_bytes_),
      full_(other.full_),
      next_id_(other.next_id_),
      lock_(std::move(other.lock_)),
      fd_(other.fd_),
      write_position_(other.write_position_),
      cached_id_(other.cached_id_),
      cache_(std::move(other.cache_)),
      spool_reads_(other.spool_reads_) {
  // The descriptor has one owner; without this both destructors would close it.
  other.fd_ = -1;
  // A moved-from optional still holds a value, so it is emptied explicitly.
  other.lock_.reset();
}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  limits_ = other.limits_;
  chunks_ = std::move(other.chunks_);
  entries_ = std::move(other.entries_);
  first_valid_ = other.first_valid_;
  memory_bytes_ = other.memory_bytes_;
  full_ = other.full_;
  next_id_ = other.next_id_;
  lock_.reset();
  if (other.lock_) lock_.emplace(std::move(*other.lock_));
  other.lock_.reset();
  fd_ = std::exchange(other.fd_, -1);
  write_position_ = other.write_position_;
  cached_id_ = other.cached_id_;
  cache_ = std::move(other.cache_);
  spool_reads_ = other.spool_reads_;
  return *this;
}

Stream::~Stream() {
  if (fd_ >= 0) ::close(fd_);
}

// Chunk ids are consecutive, so the distance from the front id is the index: with a front id of 3,
// id 5 is at index 2.
const Stream::Chunk* Stream::chunk(std::uint32_t id) const {
  if (chunks_.empty() || id < chunks_.front().id) return nullptr;
  const std::size_t at = id - chunks_.front().id;
  return at < chunks_.size() ? &chunks_[at] : nullptr;
}

bool Stream::fits_in_newest(std::size_t length) const {
  return !chunks_.empty() && chunks_.back().bytes && chunks_.back().length + length <= limits_.chunk_size;
}

// A record is never split: with chunks of 4096 bytes and 4000 used, one of 200 opens a new chunk
// at offset 0. One larger than a chunk makes the stream full. Ticks must not decrease, as
// `at_or_before` searches them by halves.
bool Stream::push(std::uint64_t tick, std::span<const std::uint8_t> bytes) {
  if (full_ || bytes.size() > limits_.chunk_size) {
    full_ = true;
    return false;
  }
  if (!fits_in_newest(bytes.size())) {
    Chunk fresh;
    fresh.id = next_id_++;
    fresh.bytes.emplace();
    fresh.bytes->reserve(std::min<std::size_t>(limits_.chunk_size, 65'536));
    chunks_.push_back(std::move(fresh));
  }
  Chunk& newest = chunks_.back();
  const auto offset = static_cast<std::uint32_t>(newest.length);
  newest.bytes->insert(newest.bytes->end(), bytes.begin(), bytes.end());
  newest.length += bytes.size();
  memory_bytes_ += bytes.size();
  entries_.push_back(Entry{tick, newest.id, offset, static_cast<std::uint32_t>(bytes.size())});
  evict();
  return true;
}

void Stream::evict() {
  while (memory_bytes_ > limits_.memory_budget) {
    const auto oldest = std::find_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.bytes.has_value(); });
    // The newest chunk is still being appended to and stays in memory, even if it alone exceeds
    // the budget.
    if (oldest == chunks_.end() || std::next(oldest) == chunks_.end()) return;
    if (fd_ >= 0) {
      if (write_position_ + oldest->length > limits_.spool_cap ||
          !write_all(fd_, oldest->bytes->data(), oldest->length, write_position_)) {
        // The chunk keeps its bytes, so nothing already recorded is lost; the push that led here
        // still succeeds and the next one is refused.
        full_ = true;
        return;
      }
      oldest->spooled = true;
      oldest->offset = write_position_;
      write_position_ += oldest->length;
      memory_bytes_ -= oldest->length;
      oldest->bytes.reset();
    } else {
      const std::uint32_t id = oldest->id;
      memory_bytes_ -= oldest->length;
      chunks_.erase(oldest);
      const auto lost = static_cast<std::size_t>(
          std::upper_bound(entries_.begin(), entries_.end(), id, [](std::uint32_t v, const Entry& e) { return v < e.chunk; }) -
          entries_.begin());
      // Entries up to the last one of the dropped chunk are no longer readable.
      first_valid_ = std::max(first_valid_, lost);
    }
  }
}

std::optional<std::vector<std::uint8_t>> Stream::read(std::size_t index) {
  if (index < first_valid_ || index >= entries_.size()) return std::nullopt;
  const Entry& entry = entries_[index];
  const Chunk* c = chunk(entry.chunk);
  if (c == nullptr) return std::nullopt;
  const std::vector<std::uint8_t>* source = nullptr;
  if (c->bytes) {
    source = &*c->bytes;
  } else if (c->spooled && fd_ >= 0) {
    // One spooled chunk is cached, so neighbouring records cost a single file read. The id is set
    // only after a complete read, so a failed one leaves the earlier cache usable.
    if (cached_id_ != c->id) {
      std::vector<std::uint8_t> bytes(c->length);
      ++spool_reads_;
      if (!read_all(fd_, bytes.data(), bytes.size(), c->offset)) return std::nullopt;
      cache_ = std::move(bytes);
      cached_id_ = c->id;
    }
    source = &cache_;
  } else {
    return std::nullopt;
  }
  // Subtracting after the first test avoids the overflow that offset plus length could cause.
  if (entry.offset > source->size() || entry.length > source->size() - entry.offset) return std::nullopt;
  const auto begin = source->begin() + entry.offset;
  return std::vector<std::uint8_t>(begin, begin + entry.length);
}

// With ticks 10, 20 and 30, a search for 25 gives b = 2 and so index 1; among equal ticks the last
// wins. Nothing is returned if that entry is before `first_valid_`.
std::optional<std::size_t> Stream::at_or_before(std::uint64_t tick) const {
  const auto b = static_cast<std::size_t>(
      std::upper_bound(entries_.begin(), entries_.end(), tick, [](std::uint64_t t, const Entry& e) { return t < e.tick; }) -
      entries_.begin());
  if (first_valid_ < b) return b - 1;
  return std::nullopt;
}

// Chunks leave memory oldest first, so one index divides the entries; it is the entry count when
// no chunk is in memory.
std::size_t Stream::memory_start() const {
  const auto in_memory = std::find_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.bytes.has_value(); });
  if (in_memory == chunks_.end()) return entries_.size();
  const std::uint32_t id = in_memory->id;
  const auto at = static_cast<std::size_t>(
      std::lower_bound(entries_.begin(), entries_.end(), id, [](const Entry& e, std::uint32_t v) { return e.chunk < v; }) -
      entries_.begin());
  return std::max(at, first_valid_);
}

// Keeps the entry at `index` and removes all after it. Only entries still in memory can be the
// cut, because the kept chunk's bytes are shortened in place.
bool Stream::truncate(std::size_t index) {
  if (index >= entries_.size() || index < std::max(memory_start(), first_valid_)) return false;
  const Entry entry = entries_[index];
  while (!chunks_.empty() && chunks_.back().id > entry.chunk) {
    if (chunks_.back().bytes) memory_bytes_ -= chunks_.back().length;
    chunks_.pop_back();
  }
  Chunk& kept = chunks_.back();
  const std::size_t end = static_cast<std::size_t>(entry.offset) + entry.length;
  // If the entry ends at byte 150 of a chunk holding 400, 250 bytes leave the count.
  memory_bytes_ -= kept.length - end;
  kept.length = end;
  kept.bytes->resize(end);
  entries_.resize(index + 1);
  // The next chunk must follow the kept one directly, or the index arithmetic in `chunk` would
  // fail.
  next_id_ = kept.id + 1;
  full_ = false;
  cached_id_.reset();
  cache_.clear();
  return true;
}

void Stream::clear() {
  chunks_.clear();
  entries_.clear();
  first_valid_ = 0;
  memory_bytes_ = 0;
  full_ = false;
  next_id_ = 0;
  // Ids start at 0 again, so a cached chunk could otherwise be taken for a new one with the same
  // id.
  cached_id_.reset();
  cache_.clear();
  // The file stays open and locked, and is filled again from its start.
  if (fd_ >= 0) {
    write_position_ = 0;
    (void)::ftruncate(fd_, 0);
  }
}

}  // namespace quor_app::replay::stream
