#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bounds.hpp"
#include "quor_tools/career/save.hpp"
#include "seeds.hpp"

namespace {

namespace save = quor_tools::career::save;
using quor_tools::career::state::Career;
using quor_tools::career::state::SeasonEntry;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::vector<std::uint8_t>> seeds() {
  Career c;
  c.money = -5;
  c.team_name = "a b";
  c.team_livery = quor_tools::career::state::TeamLivery{1, {2, 3, 4}, 5};
  c.cars = {{1e-5, 3, 1, {1, 2, 3}}, {1e16, 4, 0, {}}};
  c.team_mate = std::pair(6, 7);
  c.sponsor_slots[0] = 8;
  c.sponsor_slots[7] = 9;
  c.reputation_pot[1] = 2;
  c.completed_offers = {3};
  c.event_results[4] = 5;
  c.season = {SeasonEntry::event(1), SeasonEntry::offer(2)};
  c.previous_season = {SeasonEntry::offer(3)};
  c.head_to_head = {4};
  c.layout_races[5] = 6;
  c.lb_drivers = {{1, 2, 3, -4}};
  c.lb_teams = {{5, 6, 7, 8}};
  c.market.modifiers = {{3, 1.5f, -2.0f}};
  c.market.listings = {{1, 2, 3, 4, 3, 5, 6, 7, quor_tools::career::ebay::ListingState::Bidding, true, false, 0}};
  const std::string whole = *save::write(c);
  // Without its checksum line too: the target seals every input before reading it again.
  return {bytes(whole), bytes(std::string_view(whole).substr(0, whole.rfind("checksum ")))};
}

// A career read back must write, and its text must be a fixed point of reading and writing.
void check(std::string_view text) {
  const auto career = save::read(text);
  if (!career) {
    if (career.error().message().empty()) __builtin_trap();
    return;
  }
  const auto written = save::write(*career);
  if (!written) __builtin_trap();
  const auto again = save::read(*written);
  if (!again) __builtin_trap();
  const auto rewritten = save::write(*again);
  if (!rewritten || *rewritten != *written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, save::max_file_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes, as they stand and closed by their own checksum, so that the records behind the
// checksum are reached too: no crash, and every career read writes and reads back alike.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(fmt::format("{}checksum {:016x}\n", text, save::checksum(text)));
  return 0;
}
