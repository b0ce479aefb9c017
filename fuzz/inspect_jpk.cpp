#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_formats/jpk.hpp"

// Any bytes given to the JPAK inspector: no crash, and every name and payload range it returns
// lies inside the archive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  const auto index = quor_formats::jpk::inspect(archive);
  if (!index) return 0;
  const auto* first = reinterpret_cast<const char*>(data);
  for (const auto& entry : index->entries) {
    if (entry.start > entry.end || entry.end > size) __builtin_trap();
    if (entry.name.data() < first || entry.name.data() + entry.name.size() >= first + size) __builtin_trap();
    (void)archive.subspan(entry.start, entry.end - entry.start);
  }
  return 0;
}
