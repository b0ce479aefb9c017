#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"
#include "quor_formats/container/jpk.hpp"
#include "seeds.hpp"

namespace {

namespace writer = quor_fixtures::jpk;

std::vector<std::vector<std::uint8_t>> seeds() {
  return {writer::write({}),
          writer::write(writer::Archive{{{"race.pssg", {1, 2, 3, 4}, {7, 8, 9, 10}, {}}, {"empty", {}, {}, {}}},
                                        {1, 2, 3, 4, 5}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A header, 100,000 entries and one more, a 4 KiB name.
  quor_fuzz::bound_input(argc, argv, 32 * (100'000 + 2) + 4 * quor_fuzz::kib + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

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
