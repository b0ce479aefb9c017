#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_tools/race/series/series.hpp"

namespace quor_tools::career::data {
struct Catalogue;
}
namespace quor_tools::career::state {
struct OwnedCar;
}

// The used-car market inside a career: its two random generators with their fixed seeds, the
// offers of used cars drawn from them, the cars bought on it and the player's cars on auction.
// Everything is deterministic: after loading, the generators are rebuilt from their fixed seeds
// and replay the saved number of refreshes.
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

// The garage index of a listing whose own car is not known (a listing saved without it): it
// stands for the first garage car of the listed model.
inline constexpr std::uint32_t unknown_car = std::numeric_limits<std::uint32_t>::max();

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
  // The garage index of the listed car: a sale takes only this car, and only this car is
  // refused by a plain sale while it is on auction.
  std::uint32_t car = unknown_car;

  bool operator==(const Listing&) const = default;
};

// A used car the market offers at its buy-it-now price, with the history it comes with.
struct UsedCar {
  std::int32_t vehicle = 0;
  std::int64_t price = 0;
  double distance = 0.0;  // driven, in metres
  std::uint32_t events = 0;
  std::uint32_t wins = 0;
  std::uint32_t crashes = 0;
  float performance = 0.0f;    // percent gained (lost when negative) by its history
  float damageability = 0.0f;  // percent more damage it takes

  bool operator==(const UsedCar&) const = default;
};

// What one event did to one listing.
struct Outcome {
  bool sold = false;
  std::int64_t proceeds = 0;
  Listing listing;

  bool operator==(const Outcome&) const = default;
};

struct Ebay {
  series::Mt offers_generator{offers_seed};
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

  // Draws a fresh seed below 65535 for every catalogue vehicle, in ascending id.
  void refresh(const data::Catalogue& catalogue);
  void refresh_seeds(const data::Catalogue& catalogue);
  // The vehicle's seed of the running refresh, 0 for a vehicle that has none.
  std::uint32_t seed(const data::Catalogue& catalogue, std::int32_t vehicle);
  // The used cars of the vehicle on offer, drawn afresh from its seed; the two scales multiply
  // the mileage and the price of each (1.0 for the market as it stands).
  std::vector<UsedCar> offers(const data::Catalogue& catalogue, std::int32_t vehicle, float miles_scale,
                              float price_scale);
  // After loading: rebuilds the generators from their fixed seeds and replays the saved
  // refreshes (at least one). Nothing when they are current.
  void bring_up_to_date(const data::Catalogue& catalogue);

  // The garage index of the listing's own car, none when the garage no longer holds it.
  std::optional<std::size_t> listed_car(const std::vector<state::OwnedCar>& cars, const Listing& listing) const;
  // Whether the garage car at `index` is on auction.
  bool listed(const std::vector<state::OwnedCar>& cars, std::size_t index) const;
  // The garage car at `index` is about to go: every listing keeps pointing at its own car.
  void car_removed(const std::vector<state::OwnedCar>& cars, std::size_t index);

  // The save file's market records: true for a line of "ebay", "ebay_car" or "ebay_listing"
  // taken in, false for a key that is not the market's; "{key}: bad or missing number" or
  // "bad listing state".
  [[nodiscard]] std::expected<bool, std::string> read(std::string_view line);
  // The market records, each line ended by "\n": "ebay", then one "ebay_car" per modifier and
  // one "ebay_listing" per listing.
  void write(std::string& out) const;

  bool operator==(const Ebay&) const = default;
};

// The car's value on the market from its catalogue price, its wins, crashes and miles, and one
// draw of the offers generator.
std::int64_t sale_value(const data::Catalogue& catalogue, series::Mt& offers, std::int32_t vehicle, std::uint32_t wins,
                        std::uint32_t crashes, double miles);

// A driver of the catalogue drawn as a bidder, past `avoided` when `avoid` is set; 0 without
// drivers.
std::int32_t random_driver(const data::Catalogue& catalogue, series::Mt& offers, bool avoid, std::int32_t avoided);

// One used car of the vehicle drawn from the offers generator and the market's settings.
UsedCar generate(const data::Catalogue& catalogue, series::Mt& offers, std::int32_t vehicle, float miles_scale,
                 float price_scale);

}  // namespace quor_tools::career::ebay
