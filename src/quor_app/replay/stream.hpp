#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "quor_base/save.hpp"

// The replay's records in the order they are made, one entry each, keyed by tick. Records are
// packed into chunks; the newest chunks stay in memory and older ones go to a spool file, read
// back on demand. Without a spool the oldest chunks are dropped: the stream is a rolling window.
namespace quor_app::replay::stream {

struct Limits {
  std::size_t memory_budget = 0x380000;  // bytes of chunk data allowed in memory
  std::size_t chunk_size = 0x100000;     // the largest chunk
  std::uint64_t spool_cap = 0x7D000000;  // the largest spool file
};

struct Entry {
  std::uint64_t tick = 0;
  std::uint32_t chunk = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

class Stream {
 public:
  // A stream with a spool file at `spool` when one is given and can be had: the folder is made
  // private to the user, the file is private, opened without following a link and truncated,
  // and only while its lock beside it is ours, so two runs never share one spool. Otherwise the
  // stream keeps memory only.
  explicit Stream(Limits limits, const std::optional<std::filesystem::path>& spool = std::nullopt);
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  [[nodiscard]] bool push(std::uint64_t tick, std::span<const std::uint8_t> bytes);
  std::optional<std::vector<std::uint8_t>> read(std::size_t index);
  std::optional<std::size_t> at_or_before(std::uint64_t tick) const;
  std::size_t memory_start() const;
  [[nodiscard]] bool truncate(std::size_t index);
  void clear();

  bool spooled() const noexcept { return fd_ >= 0; }
  bool full() const noexcept { return full_; }
  std::size_t size() const noexcept { return entries_.size(); }
  std::size_t first_valid() const noexcept { return first_valid_; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t memory_bytes() const noexcept { return memory_bytes_; }
  std::uint64_t spooled_bytes() const noexcept { return fd_ >= 0 ? write_position_ : 0; }
  // Whether the stream holds a chunk whose newest one is in memory with room for `length` more.
  bool fits_in_newest(std::size_t length) const;
  // Reads of the spool file so far (each reads one chunk whole).
  std::uint64_t spool_reads() const noexcept { return spool_reads_; }

 private:
  struct Chunk {
    std::uint32_t id = 0;
    bool spooled = false;
    std::uint64_t offset = 0;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::size_t length = 0;
  };
  const Chunk* chunk(std::uint32_t id) const;
  void evict();

  Limits limits_;
  std::deque<Chunk> chunks_;
  std::vector<Entry> entries_;
  std::size_t first_valid_ = 0;
  std::size_t memory_bytes_ = 0;
  bool full_ = false;
  std::uint32_t next_id_ = 0;
  std::optional<quor_base::save::Lock> lock_;
  int fd_ = -1;
  std::uint64_t write_position_ = 0;
  std::optional<std::uint32_t> cached_id_;
  std::vector<std::uint8_t> cache_;
  std::uint64_t spool_reads_ = 0;
};

}  // namespace quor_app::replay::stream
