#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The front end's soak mode (QUOR_MENU_LOOPS): the menu and the race run a fixed number of
// loops unattended, a sample of the process is taken at every return to the menu, and the run
// ends with a verdict on whether anything grew.
namespace quor_app::front_end_host::loops {

// One sample, taken at a menu attach.
struct Sample {
  double private_mb = 0.0;          // the process's private memory in MiB
  std::uint64_t host_entities = 0;  // entities in the host's world
  std::uint32_t handles = 0;        // open file descriptors (handles)
  std::uint32_t threads = 0;        // threads of the process
};

// QUOR_MENU_LOOPS read as an unsigned 32-bit decimal number with an optional "+": the loop
// count, or none when loop mode is off (absent, empty, not a number, or 0).
std::optional<std::uint32_t> limit(std::optional<std::string_view> value);

// What this process holds now: private memory, descriptors and threads (from procfs; 0 where
// the platform has none), with the host's entity count.
Sample measure(std::uint64_t host_entities);
// The parts of measure that read the system, from the texts of /proc/self/smaps_rollup and
// /proc/self/status (Linux).
double private_mb_of(std::string_view smaps_rollup);
std::uint32_t threads_of(std::string_view status);

// "front_end_loops version=1 event=menu races={} private_mb={:.0} handles={} threads={}
// host_entities={} names= handle_types="
std::string menu_record(std::uint32_t races, const Sample& sample);

// The verdict on the samples: its record and whether it passed.
struct Verdict {
  std::string record;
  bool pass = false;
};
Verdict verdict(const std::vector<Sample>& samples);

// The four lists of the verdict record, each the samples' values joined with ",".
std::string private_mb_list(const std::vector<Sample>& samples);
std::string handles_list(const std::vector<Sample>& samples);
std::string threads_list(const std::vector<Sample>& samples);
std::string host_entities_list(const std::vector<Sample>& samples);

}  // namespace quor_app::front_end_host::loops
