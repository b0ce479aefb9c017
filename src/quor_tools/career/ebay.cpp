/*
 * Runs a career's used-car market: it draws used cars for sale, values the player's cars, moves
 * their auctions on at each event, and reads and writes the save lines. One generator gives every
 * catalogue vehicle a seed at each refresh; the other is restarted from such a seed to draw used
 * cars, and also supplies the draws for values and bidders. Both must be rebuilt by
 * bring_up_to_date after a load, before anything is drawn. Results depend on the order and number
 * of draws, so an added or moved draw changes later ones. Listings find their car by garage index
 * through listed_car.
 */
#include "quor_tools/career/ebay.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_tools/career/data.hpp"
#include "quor_tools/career/record.hpp"
#include "quor_tools/career/state.hpp"

namespace quor_tools::career::ebay {
namespace {

// A seed is a draw modulo 65535, not 65536: no seed reaches 65535.
constexpr std::uint32_t seed_modulus = 65535;
// Cars store their distance in metres while the settings count miles, so 1000 miles are held as
// 1609344 metres.
constexpr double metres_per_mile = 1609.344;
constexpr double two_to_32 = 4294967296.0;
// The single-precision constants of the value and offer rules, widened as they are used.
constexpr double win_weight = static_cast<double>(0.6f);
// The float nearest to 0.01 lies slightly below it: 100 percent of 20000 comes to about
// 19999.9996, so a plain double 0.01 here could change a converted amount by one.
constexpr double percent = static_cast<double>(0.01f);
// The listing a sale took its car from: its garage index never comes back.
constexpr std::uint32_t gone_car = unknown_car - 1;
// Far above any real document (a handful per model): a document asking for millions of offers
// would only exhaust memory.
constexpr std::int32_t max_offers = 100;

// One draw as a fraction in [0, 1).
double unit(series::Mt& offers) { return static_cast<double>(offers.next()) / two_to_32; }

// The bounds are widened before the subtraction, so the arithmetic runs in double. With 500 and
// 30000, a unit draw of 0.5 gives 15250.
double between(series::Mt& offers, float low, float high) {
  return static_cast<double>(low) + (static_cast<double>(high) - static_cast<double>(low)) * unit(offers);
}

// One term of the value percentage; a divisor of 0 (or a term that is no number) counts as 0
// rather than making the whole value infinite or NaN.
double term(double count, double weight, float divisor) {
  if (divisor == 0.0f) return 0.0;
  // Three crashes at weight 10 and a divisor of 2 make 15 percentage points.
  const double out = count * weight / static_cast<double>(divisor);
  return std::isfinite(out) ? out : 0.0;
}

// Offers are whole multiples of max(50000 / g, 1), g the greatest common divisor of the
// currency rates in hundredths; none without rates (or with rates that are all 0).
std::optional<std::int64_t> offer_multiple(const data::Catalogue& catalogue) {
  std::int64_t g = 0;
  for (const double rate : catalogue.currency) {
    // A rate of 0 leaves g unchanged, since gcd(g, 0) is g. Rates 1.0 and 1.5 become 100 and 150,
    // so g is 50 and the multiple 1000.
    g = std::gcd(g, quor_base::saturating_cast<std::int64_t>(std::round(std::fabs(rate) * 100.0)));
  }
  if (g <= 0) return std::nullopt;
  return std::max<std::int64_t>(50000 / g, 1);
}

// Rounds towards minus infinity, not towards zero: with a multiple of 500, 1234 becomes 1000 and
// -1 becomes -500. The second remainder brings a negative one into range. The multiple must be
// above 0, which offer_multiple ensures by its lower limit of 1.
std::int64_t round_down(std::int64_t value, std::int64_t multiple) {
  const std::int64_t rest = ((value % multiple) + multiple) % multiple;
  return value - rest;
}

// The final state of an auction with no events left or with its fixed price met. The fixed price
// is tested first because such a listing has reached its minimum too.
ListingState ended(const Listing& listing) {
  if (listing.sold_fixed) return ListingState::FixedPriceMet;
  return listing.reached ? ListingState::Sold : ListingState::Unsold;
}

}  // namespace

void Ebay::refresh(const data::Catalogue& catalogue) {
  // The count is what the save keeps in place of the seeds: replaying as many refreshes brings the
  // seed generator to the same point.
  refreshes = quor_base::saturating_add(refreshes, 1u);
  seeds.clear();
  // One draw is taken per catalogue vehicle, so a replay yields the same seeds only with a
  // catalogue holding the same vehicle ids.
  for (const auto& [id, vehicle] : catalogue.vehicles) seeds[id] = seed_generator.next() % seed_modulus;
}

void Ebay::bring_up_to_date(const data::Catalogue& catalogue) {
  if (current) return;
  offers_generator = series::Mt(offers_seed);
  seed_generator = series::Mt(seeds_seed);
  seeds.clear();
  current = true;
  // A save with a count of 0 still gets one refresh, so that the vehicles have seeds.
  const std::uint32_t replay = std::max(refreshes, 1u);
  // refresh counts itself, so the count restarts from 0 and ends where it was: a saved 7 is
  // replayed seven times and is 7 again. Without the reset it would end at 14. Each pass
  // overwrites the seeds, but the earlier ones are needed to advance the generator.
  refreshes = 0;
  for (std::uint32_t i = 0; i < replay; ++i) refresh(catalogue);
}

void Ebay::refresh_seeds(const data::Catalogue& catalogue) {
  bring_up_to_date(catalogue);
  refresh(catalogue);
}

std::uint32_t Ebay::seed(const data::Catalogue& catalogue, std::int32_t vehicle) {
  bring_up_to_date(catalogue);
  // A new career starts as current with no refresh done, so its first seeds are drawn here on
  // demand.
  if (seeds.empty() || refreshes == 0) refresh(catalogue);
  const auto found = seeds.find(vehicle);
  return found == seeds.end() ? 0 : found->second;
}

std::vector<UsedCar> Ebay::offers(const data::Catalogue& catalogue, std::int32_t vehicle, float miles_scale,
                                  float price_scale) {
  // Restarting the generator from the vehicle's seed makes repeated calls within one refresh give
  // the same cars. Setting the lowest bit makes the seed odd: 10 and 11 both start from 11, and a
  // vehicle without a seed starts from 1. The shared generator stays where the last car left it,
  // so later values and bidders continue from there.
  offers_generator = series::Mt(seed(catalogue, vehicle) | 1u);
  // A negative setting gives an empty market.
  const std::int32_t count = std::clamp(catalogue.ebay_settings.maxNumOfCarsOnAuction, 0, max_offers);
  std::vector<UsedCar> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) out.push_back(generate(catalogue, offers_generator, vehicle, miles_scale, price_scale));
  return out;
}

// Resolves a listing to its car in the garage as it is now. A listing without an index takes the
// first car of its model.
std::optional<std::size_t> Ebay::listed_car(const std::vector<state::OwnedCar>& cars, const Listing& listing) const {
  if (listing.car == unknown_car) {
    const auto first = std::ranges::find(cars, listing.vehicle, &state::OwnedCar::vehicle);
    if (first == cars.end()) return std::nullopt;
    return static_cast<std::size_t>(first - cars.begin());
  }
  // The model must match as well as the index, so a listing does not pass to a different model
  // that has moved into its place. The index marking a sold car fails the size test.
  if (listing.car < cars.size() && cars[listing.car].vehicle == listing.vehicle) return listing.car;
  return std::nullopt;
}

bool Ebay::listed(const std::vector<state::OwnedCar>& cars, std::size_t index) const {
  // An empty result from listed_car equals no index, so a listing without a car matches nothing.
  return std::ranges::any_of(listings, [&](const Listing& listing) { return listed_car(cars, listing) == index; });
}

// Must run while the car is still in the vector, because listed_car resolves the indices against
// the garage as it was. With listings on cars 1 and 3, removing car 1 marks the first as gone and
// moves the second to 2.
void Ebay::car_removed(const std::vector<state::OwnedCar>& cars, std::size_t index) {
  for (Listing& listing : listings) {
    const auto own = listed_car(cars, listing);
    if (!own) continue;
    if (*own == index) {
      listing.car = gone_car;
    } else {
      // This also writes a definite index into a listing that had none, so it stays with the car
      // it stood for and does not slide to another of the same model.
      listing.car = static_cast<std::uint32_t>(*own > index ? *own - 1 : *own);
    }
  }
}

// Records are appended to modifiers and listings, so a load has to start from an empty market.
// `current` is left untouched here; the loader must clear it for the generators to be rebuilt.
std::expected<bool, std::string> Ebay::read(std::string_view text) {
  const record::Line line(text);
  if (line.key == "ebay") {
    QUOR_TRY(const auto read_sales, line.n<std::uint32_t>(0));
    QUOR_TRY(const auto read_earnings, line.n<std::int64_t>(1));
    QUOR_TRY(const auto read_second, line.n<std::int64_t>(2));
    QUOR_TRY(const auto read_refreshes, line.n<std::uint32_t>(3));
    // Assigned together once all four numbers have been read, so a bad line leaves the totals as
    // they were.
    std::tie(sales, earnings, second_total, refreshes) = std::tuple(read_sales, read_earnings, read_second, read_refreshes);
    return true;
  }
  if (line.key == "ebay_car") {
    QUOR_TRY(const auto vehicle, line.n<std::int32_t>(0));
    QUOR_TRY(const auto first, line.n<float>(1));
    QUOR_TRY(const auto second, line.n<float>(2));
    modifiers.push_back(Modifier{vehicle, first, second});
    return true;
  }
  if (line.key == "ebay_listing") {
    Listing listing;
    QUOR_TRY(listing.vehicle, line.n<std::int32_t>(0));
    QUOR_TRY(listing.length, line.n<std::int32_t>(1));
    QUOR_TRY(listing.remaining, line.n<std::int32_t>(2));
    QUOR_TRY(listing.minimum, line.n<std::int64_t>(3));
    QUOR_TRY(listing.fixed, line.n<std::int64_t>(4));
    QUOR_TRY(listing.value, line.n<std::int64_t>(5));
    QUOR_TRY(listing.bid, line.n<std::int64_t>(6));
    QUOR_TRY(const auto reached, line.n<std::uint8_t>(7));
    QUOR_TRY(const auto sold_fixed, line.n<std::uint8_t>(8));
    QUOR_TRY(listing.bidder, line.n<std::int32_t>(9));
    QUOR_TRY(const auto state, line.n<std::uint8_t>(10));
    // Checked before the cast below, so that a number above the last state does not become an enum
    // value with no name.
    if (state > static_cast<std::uint8_t>(ListingState::NoBids)) return std::unexpected(std::string("bad listing state"));
    listing.reached = reached != 0;
    listing.sold_fixed = sold_fixed != 0;
    listing.state = static_cast<ListingState>(state);
    // The garage index came later: a line without it stands for the first car of the model.
    if (line.values.size() > 11) {
      QUOR_TRY(listing.car, line.n<std::uint32_t>(11));
    }
    listings.push_back(listing);
    return true;
  }
  return false;
}

void Ebay::write(std::string& out) const {
  out += fmt::format("ebay {} {} {} {}\n", sales, earnings, second_total, refreshes);
  for (const Modifier& m : modifiers) {
    out += fmt::format("ebay_car {} {} {}\n", m.vehicle, quor_base::text::debug(m.first), quor_base::text::debug(m.second));
  }
  for (const Listing& l : listings) {
    // The order of the fields must match the positions that read uses, 0 to 10, with the garage
    // index as an optional 11.
    out += fmt::format("ebay_listing {} {} {} {} {} {} {} {} {} {} {}", l.vehicle, l.length, l.remaining, l.minimum, l.fixed,
                       l.value, l.bid, l.reached ? 1 : 0, l.sold_fixed ? 1 : 0, l.bidder, static_cast<int>(l.state));
    // Left out when unknown, so it reads back as unknown. The mark of a sold car is written as a
    // number and survives a save.
    if (l.car != unknown_car) out += fmt::format(" {}", l.car);
    out += '\n';
  }
}

std::int64_t sale_value(const data::Catalogue& catalogue, series::Mt& offers, std::int32_t vehicle, std::uint32_t wins,
                        std::uint32_t crashes, double miles) {
  const Settings& s = catalogue.ebay_settings;
  // Drawn before anything else and even for a vehicle missing from the catalogue, so each call
  // moves the generator by exactly one draw.
  const std::uint32_t draw = offers.next();
  // Bounds given the wrong way round still bound the value: the lower one is the floor.
  const auto [low, high] = std::minmax(s.minPotentialAuctionValuePercentage, s.maxPotentialAuctionValuePercentage);
  // With all three divisors at 1, 1 and 1000, 10 wins, 1 crash and 4000 miles give 100 + 6 - 10 -
  // 2 = 94 percent.
  double percentage = 100.0 + term(wins, win_weight, s.numOfWinsForOnePercent) -
                      term(crashes, 10.0, s.numOfCrashesForOnePercent) - term(miles, 0.5, s.numOfMilesForOnePercent);
  if (percentage < low) percentage = low;
  if (percentage > high) percentage = high;
  const double low_variation = s.minPotentialAuctionValueVariationPercentage;
  // Added after the percentage was bounded, so the sum may pass the bounds: a floor of 50 with a
  // variation of -10 values the car at 40 percent. The upper variation itself is not quite
  // reached, as the draw stays below 2^32.
  const double variation =
      low_variation + (s.maxPotentialAuctionValueVariationPercentage - low_variation) * draw / two_to_32;
  const auto found = catalogue.vehicles.find(vehicle);
  const double price = found == catalogue.vehicles.end() ? 0.0 : static_cast<double>(found->second.purchase_price);
  return quor_base::saturating_cast<std::int64_t>((percentage + variation) * price * percent);
}

// Takes one draw, or none when there are no drivers. An avoided driver is replaced by the next in
// id order, or by the previous one if last: of three drivers, index 2 becomes 1. A sole driver is
// returned even if avoided.
std::int32_t random_driver(const data::Catalogue& catalogue, series::Mt& offers, bool avoid, std::int32_t avoided) {
  const auto& drivers = catalogue.drivers;
  if (drivers.empty()) return 0;
  std::size_t index = offers.next() % drivers.size();
  const auto at = [&](std::size_t i) { return std::next(drivers.begin(), static_cast<std::ptrdiff_t>(i))->first; };
  if (avoid && at(index) == avoided) {
    if (drivers.size() == 1) {
      index = 0;
    } else {
      index = index + 1 < drivers.size() ? index + 1 : index - 1;
    }
  }
  return at(index);
}

UsedCar generate(const data::Catalogue& catalogue, series::Mt& offers, std::int32_t vehicle, float miles_scale,
                 float price_scale) {
  const Settings& s = catalogue.ebay_settings;
  UsedCar car;
  car.vehicle = vehicle;
  // Ten draws whatever the history turns out to be, so every offer moves the generator alike.
  const double miles = between(offers, s.minMillage, s.maxMillage) * miles_scale;
  car.distance = std::isfinite(miles) && miles > 0.0 ? miles * metres_per_mile : 0.0;

  const std::int64_t fewest = std::max(s.minNumOfEvents, 0);
  const std::int64_t most = std::max<std::int64_t>(s.maxNumOfEvents, fewest);
  // The width is computed in 64 bits and is at least 1, so the remainder is defined even when the
  // maximum is below the minimum. With 1 to 20 events, a draw of 47 gives 47 % 20 = 7, hence 8
  // events.
  car.events = static_cast<std::uint32_t>(fewest + static_cast<std::int64_t>(offers.next() % static_cast<std::uint64_t>(most - fewest + 1)));

  // A unit draw stays below 1, so a chance of 100 holds every time and a chance of 0 never does.
  const bool successful = unit(offers) * 100.0 < s.winningChancePercentage;
  const double wins_fraction = successful ? between(offers, s.minSuccesWinsFraction, s.maxSuccesWinsFraction)
                                          : between(offers, s.minUnSuccesWinsFraction, s.maxUnSuccesWinsFraction);
  const double performance = successful ? between(offers, s.minPerformanceIncPercentage, s.maxPerformanceIncPercentage)
                                        : -between(offers, s.minPerformanceDecPercentage, s.maxPerformanceDecPercentage);
  const bool major = unit(offers) * 100.0 < s.majorCrashChancePercentage;
  const double damage_fraction = between(offers, s.minMajorDamageFraction, s.maxMajorDamageFraction);
  const double damageability = between(offers, s.minDamagabilityIncPercentage, s.maxDamagabilityIncPercentage);
  const bool minor = unit(offers) * 100.0 < s.minorCrashChancePercentage;
  const double price_percentage = between(offers, s.minBuyItNowPricePercentage, s.maxBuyItNowPricePercentage);

  // The fraction is limited to 0 to 1 so that a car cannot have won more events than it entered.
  car.wins = quor_base::saturating_cast<std::uint32_t>(car.events * std::clamp(wins_fraction, 0.0, 1.0));
  car.crashes = major ? quor_base::saturating_cast<std::uint32_t>(car.events * std::clamp(damage_fraction, 0.0, 1.0)) : 0u;
  if (minor) car.crashes = quor_base::saturating_add(car.crashes, 1u);
  car.performance = quor_base::round_to_f32(performance);
  car.damageability = major ? quor_base::round_to_f32(damageability) : 0.0f;

  const auto found = catalogue.vehicles.find(vehicle);
  const double list_price = found == catalogue.vehicles.end() ? 0.0 : static_cast<double>(found->second.purchase_price);
  // A list price of 20000 at 90 percent is 18000; a 5 percent performance gain makes it 18900, and
  // 10 percent more damage taken brings it to 17010 before the scale.
  const double price = list_price * price_percentage / 100.0 * (1.0 + car.performance / 100.0) *
                       (1.0 - car.damageability / 100.0) * price_scale;
  car.price = std::max<std::int64_t>(quor_base::saturating_cast<std::int64_t>(price), 0);
  return car;
}

}  // namespace quor_tools::career::ebay

namespace quor_tools::career::state {

std::expected<void, std::string> Career::list_on_ebay(const data::Catalogue& catalogue, std::size_t index,
                                                      std::int64_t minimum, std::int64_t fixed, std::int32_t length) {
  if (index >= cars.size()) return std::unexpected(std::string("no such car"));
  // Must come before sale_value draws: a later rebuild would restart the offers generator and lose
  // that draw.
  market.bring_up_to_date(catalogue);
  const OwnedCar& car = cars[index];
  // The test goes by model, so a second car of a listed model is refused too.
  if (std::ranges::any_of(market.listings, [&](const ebay::Listing& l) { return l.vehicle == car.vehicle; })) {
    return std::unexpected(std::string("this car is already listed"));
  }
  ebay::Listing listing;
  listing.minimum = minimum;
  // A fixed price below the minimum is raised to it: minimum 5000 and fixed 3000 give 5000.
  listing.fixed = std::max(fixed, minimum);
  listing.value = ebay::sale_value(catalogue, market.offers_generator, car.vehicle, car.counters[0], car.counters[2],
                                   car.distance / ebay::metres_per_mile);
  listing.vehicle = car.vehicle;
  // The inner limit of at least 1 keeps the upper bound from falling below the lower one, which
  // std::clamp requires.
  listing.length = std::clamp(length, 1, std::max(catalogue.ebay_settings.maxAuctionLength, 1));
  listing.remaining = listing.length;
  listing.car = static_cast<std::uint32_t>(index);
  market.listings.push_back(listing);
  return {};
}

std::vector<ebay::Outcome> Career::ebay_after_event(const data::Catalogue& catalogue) {
  using ebay::ListingState;
  market.bring_up_to_date(catalogue);
  const ebay::Settings& s = catalogue.ebay_settings;
  const auto multiple = ebay::offer_multiple(catalogue);
  const bool avoid = team_mate.has_value();
  const std::int32_t avoided = team_mate ? team_mate->second : 0;

  for (ebay::Listing& l : market.listings) {
    if (const auto own = market.listed_car(cars, l)) {
      const OwnedCar& car = cars[*own];
      l.car = static_cast<std::uint32_t>(*own);
      // Valued anew at each event, as wins, crashes and distance may have changed. A listing whose
      // car is gone keeps its last value and takes no draw for it.
      l.value = ebay::sale_value(catalogue, market.offers_generator, car.vehicle, car.counters[0], car.counters[2],
                                 car.distance / ebay::metres_per_mile);
    }
    if (l.remaining <= 0) {
      l.remaining = 0;
      l.state = ebay::ended(l);
      continue;
    }
    const std::int32_t before = l.remaining;
    l.remaining = before - 1;
    // The share of the value offered grows with each event: with a start of 40, a step of 15 and a
    // length of 5 it runs 40, 55, 70, 85, 100. The sum is done in 64 bits and saturates.
    const std::int64_t share =
        quor_base::saturating_add(quor_base::saturating_mul<std::int64_t>(s.auctionProgressPercentageStep,
                                                                          std::int64_t{l.length} - before),
                                  std::int64_t{s.startingPotentialAuctionValuePercentageBet});
    std::int64_t offer = quor_base::saturating_cast<std::int64_t>(static_cast<double>(share) *
                                                                  static_cast<double>(l.value) * ebay::percent);
    if (multiple) offer = ebay::round_down(offer, *multiple);
    // Drawn whether or not the offer counts, so the generator's path does not depend on the bids.
    const std::int32_t bidder = ebay::random_driver(catalogue, market.offers_generator, avoid, avoided);
    // A valid bid stands until a higher offer comes in, so an auction that reached its
    // minimum never ends below it.
    if (offer >= l.minimum && (!l.reached || offer > l.bid)) {
      l.bid = offer;
      l.bidder = bidder;
      l.reached = true;
    } else if (!l.reached) {
      l.bid = 0;
      l.bidder = bidder;
    }
    if (l.reached && l.bid >= l.fixed) {
      l.sold_fixed = true;
      // The seller gets the fixed price, not the higher offer: an offer of 12000 against a fixed
      // 10000 is cut to 10000.
      l.bid = l.fixed;
      l.state = ListingState::FixedPriceMet;
    } else if (l.sold_fixed || before == 1) {
      l.state = ebay::ended(l);
    } else {
      l.state = l.reached ? ListingState::Bidding : ListingState::NoBids;
    }
  }

  // Settled in listing order; a sale moves the garage, and with it the other listings' ties.
  std::vector<ebay::Outcome> outcomes;
  std::vector<std::size_t> going_on;
  for (std::size_t i = 0; i < market.listings.size(); ++i) {
    // A copy taken at its turn: it sees index changes from earlier sales, and the outcome keeps
    // the listing as it was before its own sale.
    const ebay::Listing listing = market.listings[i];
    ebay::Outcome outcome{false, 0, listing};
    const bool sale = listing.state == ListingState::FixedPriceMet || listing.state == ListingState::Sold;
    if (sale) {
      // Only the listed car goes, and only a car still in the garage pays.
      if (const auto own = market.listed_car(cars, listing)) {
        const std::int64_t proceeds = listing.state == ListingState::FixedPriceMet ? listing.fixed : listing.bid;
        remove_car(*own);
        money = quor_base::saturating_add(money, proceeds);
        market.earnings = quor_base::saturating_add(market.earnings, proceeds);
        market.sales = quor_base::saturating_add(market.sales, 1u);
        outcome.sold = true;
        outcome.proceeds = proceeds;
      }
    } else if (listing.state != ListingState::Unsold) {
      // Unsold listings are dropped, as are sold ones whose car had already left; the latter
      // report sold as false and pay nothing.
      going_on.push_back(i);
    }
    outcomes.push_back(outcome);
  }
  std::vector<ebay::Listing> kept;
  // Copied only after all sales are settled, so the listings that go on carry their latest garage
  // index.
  for (const std::size_t i : going_on) kept.push_back(market.listings[i]);
  market.listings = std::move(kept);

  // New seeds after each event put different used cars on offer.
  market.refresh_seeds(catalogue);
  return outcomes;
}

std::expected<void, std::string> Career::buy_used(const data::Catalogue& catalogue, const ebay::UsedCar& car) {
  if (std::ranges::any_of(cars, [&](const OwnedCar& owned) { return owned.vehicle == car.vehicle; })) {
    return std::unexpected(std::string("you already own this model"));
  }
  if (money < car.price) return std::unexpected(std::string("insufficient funds"));
  // The market's own two refusals come first; an offer of a model the catalogue lacks is a
  // caller's mistake, checked last.
  if (!catalogue.vehicles.contains(car.vehicle)) {
    return std::unexpected("vehicle " + std::to_string(car.vehicle) + " absent");
  }
  // Every refusal comes before this line, so a refused purchase changes neither money nor garage.
  money -= car.price;
  // The counters are ordered wins, events, crashes; the auction code reads wins at 0 and crashes
  // at 2.
  cars.push_back(OwnedCar{car.distance, car.vehicle, 0, {car.wins, car.events, car.crashes}});
  market.modifiers.push_back(ebay::Modifier{car.vehicle, car.performance, car.damageability});
  return {};
}

}  // namespace quor_tools::career::state
