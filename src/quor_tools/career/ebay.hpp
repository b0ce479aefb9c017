#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "quor_tools/race/series.hpp"

// The used-car market's state inside a career: its two random generators with their fixed seeds,
// the cars bought on it and the player's cars on auction. The operations that draw offers,
// list cars and advance auctions build on this state.
namespace quor_tools::career::ebay {

// The fixed seeds of the offers generator and of the seed generator.
inline constexpr std::uint32_t offers_seed = 6629801;
inline constexpr std::uint32_t seeds_seed = 2235491;

// The changes that came with an owned car bought on the market; it belongs to the owned car with
// the same vehicle id.
struct Modifier {
  std::int32_t vehicle = 0;
  float first = 0.0f;
  float second = 0.0f;

  bool operator==(const Modifier&) const = default;
};

// Stored as a u8 in the save file.
enum class ListingState : std::uint8_t { Listed = 0, Bidding = 1, FixedPriceMet = 2, Sold = 3, Unsold = 4, NoBids = 5 };

// One car of the player on auction.
struct Listing {
  std::int64_t minimum = 0;
  std::int64_t fixed = 0;
  std::int64_t value = 0;
  std::int64_t bid = 0;
  std::int32_t vehicle = 0;
  std::int32_t length = 0;
  std::int32_t remaining = 0;
  std::int32_t bidder = 0;
  ListingState state = ListingState::Listed;
  bool reached = false;
  bool sold_fixed = false;

  bool operator==(const Listing&) const = default;
};

struct Ebay {
  series::Mt offers{offers_seed};
  series::Mt seed_generator{seeds_seed};
  std::map<std::int32_t, std::uint32_t> seeds;
  std::vector<Modifier> modifiers;
  std::vector<Listing> listings;
  std::int64_t earnings = 0;
  std::int64_t second_total = 0;
  std::uint32_t sales = 0;
  std::uint32_t refreshes = 0;
  // The generators and seeds are current; cleared after loading a save, so that they are
  // rebuilt from their fixed seeds before their next use.
  bool current = true;

  bool operator==(const Ebay&) const = default;
};

}  // namespace quor_tools::career::ebay
