#include "quor_tools/career/ebay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "quor_tools/career/data.hpp"
#include "quor_tools/career/state.hpp"

namespace quor_tools::career::ebay {
namespace {

using state::Career;
using state::OwnedCar;

constexpr double metres_per_mile = 1609.344;

// Two cars (20000 and 10000), three drivers, no currency rates, and a market without value
// variation, so that a car's value is its catalogue price as the percentages give it.
data::Catalogue catalogue() {
  data::Catalogue c;
  data::Vehicle car;
  car.id = 1;
  car.file = "lac";
  car.purchasable = true;
  car.purchase_price = 20000;
  c.vehicles[1] = car;
  car.id = 2;
  car.file = "bmw";
  car.purchase_price = 10000;
  c.vehicles[2] = car;
  for (std::int32_t id : {11, 12, 13}) c.drivers[id] = data::Driver{id, "f", "s", 0, 0.5f};
  c.ebay_settings.minPotentialAuctionValueVariationPercentage = 0;
  c.ebay_settings.maxPotentialAuctionValueVariationPercentage = 0;
  return c;
}

Career with_cars(std::vector<OwnedCar> cars) {
  Career out;
  out.cars = std::move(cars);
  return out;
}

OwnedCar car(std::int32_t vehicle, double miles = 0.0) { return OwnedCar{miles * metres_per_mile, vehicle, 0, {}}; }

// Every line of the market's records read back into a market, as a loaded save has it.
Ebay read_back(const Ebay& market) {
  std::string text;
  market.write(text);
  Ebay out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto read = out.read(line);
    EXPECT_TRUE(read && *read) << line;
  }
  out.current = false;
  return out;
}

TEST(UsedCarMarket, SeedsStayBelow65535AndFollowTheSeedGenerator) {
  data::Catalogue c = catalogue();
  for (std::int32_t id = 3; id < 300; ++id) c.vehicles[id] = data::Vehicle{id, "x", 0, true, 100, 0, false, {}};
  Ebay market;
  series::Mt seeds(seeds_seed);
  EXPECT_EQ(market.seed(c, 1), seeds.next() % 65535);  // the first asks for a refresh
  EXPECT_EQ(market.refreshes, 1u);
  EXPECT_EQ(market.seed(c, 4000), 0u);  // not in the catalogue
  for (int i = 0; i < 40; ++i) {
    market.refresh_seeds(c);
    for (const auto& [id, seed] : market.seeds) ASSERT_LT(seed, 65535u) << id;
    ASSERT_EQ(market.seeds.size(), c.vehicles.size());
  }
  EXPECT_EQ(market.refreshes, 41u);
}

TEST(UsedCarMarket, RecordsReadBackAndReplayTheirRefreshes) {
  const data::Catalogue c = catalogue();
  Career own = with_cars({car(1), car(2, 300.0)});
  own.market.refresh_seeds(c);
  own.market.refresh_seeds(c);
  ASSERT_TRUE(own.list_on_ebay(c, 1, 4000, 9000, 3));
  own.market.modifiers = {{1, 2.5f, -0.0001f}, {2, std::numeric_limits<float>::max(), 0.0f}};
  own.market.earnings = -5;
  own.market.second_total = 1234567890123;
  own.market.sales = 4;
  const std::uint32_t seed = own.market.seed(c, 2);

  Ebay loaded = read_back(own.market);
  EXPECT_EQ(loaded.listings, own.market.listings);
  EXPECT_EQ(loaded.listings[0].car, 1u);
  EXPECT_EQ(loaded.modifiers, own.market.modifiers);
  EXPECT_EQ(loaded.earnings, -5);
  EXPECT_EQ(loaded.second_total, 1234567890123);
  EXPECT_EQ(loaded.sales, 4u);
  EXPECT_EQ(loaded.refreshes, own.market.refreshes);
  EXPECT_EQ(loaded.seed(c, 2), seed);
  EXPECT_TRUE(loaded.current);
  // The seeds come back through the replay; the offers generator starts again from its seed.
  EXPECT_EQ(loaded.seeds, own.market.seeds);
  EXPECT_EQ(loaded.seed_generator, own.market.seed_generator);
  EXPECT_EQ(loaded.offers_generator, series::Mt(offers_seed));

  // A saved count of 0 still runs one refresh.
  Ebay fresh;
  fresh.current = false;
  Ebay once;
  once.refresh(c);
  EXPECT_EQ(fresh.seed(c, 1), once.seeds.at(1));
  EXPECT_EQ(fresh.refreshes, 1u);
}

TEST(UsedCarMarket, TheLineReader) {
  Ebay market;
  EXPECT_EQ(market.read("ebay_listing 1 3 2 400 900 1000 0 0 0 11 6").error(), "bad listing state");
  EXPECT_EQ(market.read("ebay_listing 1 3 2 400 900 1000 0 0 0 11 255").error(), "bad listing state");
  EXPECT_EQ(market.read("ebay 1 2 3").error(), "ebay: bad or missing number");
  EXPECT_EQ(market.read("ebay 1 2  3 4").error(), "ebay: bad or missing number");  // an empty value
  EXPECT_EQ(market.read("ebay -1 2 3 4").error(), "ebay: bad or missing number");  // u32
  EXPECT_EQ(market.read("ebay_car 1 x 2").error(), "ebay_car: bad or missing number");
  EXPECT_EQ(market.read("ebay_listing 1 3 2 400 900 1000 0 256 0 11 1").error(), "ebay_listing: bad or missing number");
  EXPECT_EQ(market.read("ebay_listing 1 3 2 400 900 1000 0 0 0 11 1 x").error(), "ebay_listing: bad or missing number");
  EXPECT_EQ(market, Ebay{});  // nothing taken from a failed line
  EXPECT_EQ(market.read("ebay_cars 1 2 3"), false);
  EXPECT_EQ(market.read("money 5"), false);

  // Eleven values: the listing stands for the first car of its model; non-zero flags are set.
  ASSERT_TRUE(market.read("ebay_listing 2 3 2 400 900 1000 450 7 0 11 1"));
  ASSERT_TRUE(market.read("ebay +3 -4 5 +6"));
  ASSERT_TRUE(market.read("ebay_car -2 1e-7 nan"));
  const Listing expected{400, 900, 1000, 450, 2, 3, 2, 11, ListingState::Bidding, true, false, unknown_car};
  EXPECT_EQ(market.listings, std::vector{expected});
  EXPECT_EQ(market.sales, 3u);
  EXPECT_EQ(market.earnings, -4);
  EXPECT_EQ(market.refreshes, 6u);
  EXPECT_EQ(market.modifiers[0].first, 1e-7f);
  EXPECT_TRUE(std::isnan(market.modifiers[0].second));
  EXPECT_EQ(market.listed_car({car(1), car(2), car(2)}, market.listings[0]), 1u);
  std::string text;
  market.write(text);
  EXPECT_EQ(text, "ebay 3 -4 5 6\nebay_car -2 1e-7 NaN\nebay_listing 2 3 2 400 900 1000 450 1 0 11 1\n");
}

TEST(UsedCarMarket, SaleValue) {
  data::Catalogue c = catalogue();
  series::Mt offers(5);
  // 100 % of 20000 at the single-precision hundredth: 19999.9995..., truncated.
  EXPECT_EQ(sale_value(c, offers, 1, 0, 0, 0.0), 19999);
  // 10 wins add 6.000000238 %, 2 crashes take 20 %, 4000 miles 2 %: 84.000000238 %.
  EXPECT_EQ(sale_value(c, offers, 1, 10, 2, 4000.0), 16799);
  EXPECT_EQ(sale_value(c, offers, 1, 0, 20, 0.0), 9999);  // floored at 50 %
  EXPECT_EQ(sale_value(c, offers, 1, 100, 0, 0.0), 23999);  // capped at 120 %
  EXPECT_EQ(sale_value(c, offers, 99, 0, 0, 0.0), 0);  // not in the catalogue
  // The variation: one draw between its two bounds, taken first.
  c.ebay_settings.minPotentialAuctionValueVariationPercentage = -10;
  c.ebay_settings.maxPotentialAuctionValueVariationPercentage = 10;
  series::Mt copy = offers;
  const double variation = -10.0 + 20.0 * copy.next() / 4294967296.0;
  EXPECT_EQ(sale_value(c, offers, 2, 0, 0, 0.0),
            static_cast<std::int64_t>((100.0 + variation) * 10000.0 * static_cast<double>(0.01f)));
  EXPECT_EQ(offers, copy);
}

TEST(UsedCarMarket, AZeroDivisorCountsAsNoChange) {
  data::Catalogue c = catalogue();
  c.ebay_settings.numOfWinsForOnePercent = 0.0f;
  c.ebay_settings.numOfCrashesForOnePercent = 0.0f;
  c.ebay_settings.numOfMilesForOnePercent = 0.0f;
  series::Mt offers(5);
  EXPECT_EQ(sale_value(c, offers, 1, 0, 0, 0.0), 19999);     // 0 / 0
  EXPECT_EQ(sale_value(c, offers, 1, 7, 3, 50000.0), 19999);  // x / 0
  c.ebay_settings.numOfMilesForOnePercent = 1000.0f;
  EXPECT_EQ(sale_value(c, offers, 1, 0, 0, std::numeric_limits<double>::infinity()), 19999);
  // Bounds the wrong way round: the lower one is still the floor.
  c.ebay_settings.numOfWinsForOnePercent = 1.0f;
  c.ebay_settings.minPotentialAuctionValuePercentage = 110.0f;
  c.ebay_settings.maxPotentialAuctionValuePercentage = 60.0f;
  EXPECT_EQ(sale_value(c, offers, 1, 0, 0, 100000.0), 11999);
  EXPECT_EQ(sale_value(c, offers, 1, 100, 0, 0.0), 21999);
  // A value beyond the integers saturates.
  c.vehicles[1].purchase_price = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(sale_value(c, offers, 1, 100, 0, 0.0), std::numeric_limits<std::int64_t>::max());
}

TEST(UsedCarMarket, RandomDriverStepsPastTheAvoidedOne) {
  data::Catalogue c = catalogue();
  series::Mt offers(77);
  for (int i = 0; i < 12; ++i) {
    series::Mt copy = offers;
    const std::uint32_t index = copy.next() % 3;
    const std::int32_t drawn = 11 + static_cast<std::int32_t>(index);
    const std::int32_t past = index == 2 ? 12 : drawn + 1;
    series::Mt twin = offers;
    EXPECT_EQ(random_driver(c, twin, false, drawn), drawn);
    EXPECT_EQ(random_driver(c, offers, true, drawn), past);
    EXPECT_EQ(offers, copy);
  }
  c.drivers.erase(12);
  c.drivers.erase(13);
  EXPECT_EQ(random_driver(c, offers, true, 11), 11);
  c.drivers.clear();
  const series::Mt before = offers;
  EXPECT_EQ(random_driver(c, offers, true, 11), 0);
  EXPECT_EQ(offers, before);  // no draw without drivers
}

TEST(UsedCarMarket, ListingACar) {
  data::Catalogue c = catalogue();
  Career own = with_cars({car(1), car(2)});
  EXPECT_EQ(own.list_on_ebay(c, 2, 100, 200, 3).error(), "no such car");
  ASSERT_TRUE(own.list_on_ebay(c, 0, 5000, 3000, 0));
  const Listing listed{5000, 5000, 19999, 0, 1, 1, 1, 0, ListingState::Listed, false, false, 0};
  EXPECT_EQ(own.market.listings, std::vector{listed});
  const Career before = own;
  EXPECT_EQ(own.list_on_ebay(c, 0, 1, 2, 3).error(), "this car is already listed");
  EXPECT_EQ(own, before);
  ASSERT_TRUE(own.list_on_ebay(c, 1, 100, 200, 99));
  EXPECT_EQ(own.market.listings[1].length, 5);  // maxAuctionLength
  EXPECT_EQ(own.market.listings[1].remaining, 5);

  const struct {
    std::int32_t length;
    std::int32_t most;
    std::int32_t kept;
  } lengths[] = {{-4, 5, 1}, {0, 5, 1}, {3, 5, 3}, {6, 5, 5}, {3, 0, 1}, {3, -2, 1}};
  for (const auto& t : lengths) {
    c.ebay_settings.maxAuctionLength = t.most;
    Career one = with_cars({car(2)});
    ASSERT_TRUE(one.list_on_ebay(c, 0, 1, 2, t.length));
    EXPECT_EQ(one.market.listings[0].length, t.kept) << t.length << " " << t.most;
  }
}

TEST(UsedCarMarket, AnOfferAtTheFixedPriceSellsAtIt) {
  const data::Catalogue c = catalogue();
  Career own = with_cars({car(2), car(1)});
  own.money = 100;
  own.market.modifiers = {{1, 1.0f, 2.0f}, {2, 3.0f, 4.0f}};
  ASSERT_TRUE(own.list_on_ebay(c, 1, 5000, 7000, 3));
  // The first offer is 40 % of 19999: 7999, above the fixed price.
  const auto outcomes = own.ebay_after_event(c);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].sold);
  EXPECT_EQ(outcomes[0].proceeds, 7000);
  EXPECT_EQ(outcomes[0].listing.state, ListingState::FixedPriceMet);
  EXPECT_EQ(outcomes[0].listing.bid, 7000);
  EXPECT_TRUE(outcomes[0].listing.sold_fixed);
  EXPECT_EQ(own.money, 7100);
  EXPECT_EQ(own.market.earnings, 7000);
  EXPECT_EQ(own.market.sales, 1u);
  EXPECT_EQ(own.cars, std::vector{car(2)});
  EXPECT_EQ(own.market.modifiers, (std::vector<Modifier>{{2, 3.0f, 4.0f}}));
  EXPECT_TRUE(own.market.listings.empty());
  EXPECT_EQ(own.market.refreshes, 1u);  // fresh offers after the event
}

TEST(UsedCarMarket, AnAuctionWithoutAValidBidEndsUnsold) {
  const data::Catalogue c = catalogue();
  Career own = with_cars({car(1)});
  ASSERT_TRUE(own.list_on_ebay(c, 0, 20000, 30000, 3));
  for (const ListingState state : {ListingState::NoBids, ListingState::NoBids}) {
    const auto outcomes = own.ebay_after_event(c);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].sold);
    EXPECT_EQ(outcomes[0].listing.state, state);
    EXPECT_EQ(outcomes[0].listing.bid, 0);
    EXPECT_NE(outcomes[0].listing.bidder, 0);
  }
  EXPECT_EQ(own.market.listings[0].remaining, 1);
  const auto last = own.ebay_after_event(c);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_FALSE(last[0].sold);
  EXPECT_EQ(last[0].listing.state, ListingState::Unsold);
  EXPECT_TRUE(own.market.listings.empty());
  EXPECT_EQ(own.cars, std::vector{car(1)});
  EXPECT_EQ(own.money, 0);
  EXPECT_EQ(own.market.sales, 0u);
}

TEST(UsedCarMarket, AReachedBidStandsUntilAHigherOffer) {
  const data::Catalogue c = catalogue();
  Career own = with_cars({car(1)});
  ASSERT_TRUE(own.list_on_ebay(c, 0, 7000, 100000, 3));
  auto outcomes = own.ebay_after_event(c);
  EXPECT_EQ(outcomes[0].listing.state, ListingState::Bidding);
  EXPECT_EQ(outcomes[0].listing.bid, 7999);
  const std::int32_t bidder = outcomes[0].listing.bidder;
  // The car's miles halve its value: the next offers (55 % and 70 % of 9999) stay below the
  // minimum, and the standing bid with its bidder is kept.
  own.cars[0].distance = 100000.0 * metres_per_mile;
  outcomes = own.ebay_after_event(c);
  EXPECT_EQ(outcomes[0].listing.value, 9999);
  EXPECT_EQ(outcomes[0].listing.state, ListingState::Bidding);
  EXPECT_EQ(outcomes[0].listing.bid, 7999);
  EXPECT_EQ(outcomes[0].listing.bidder, bidder);
  outcomes = own.ebay_after_event(c);
  EXPECT_TRUE(outcomes[0].sold);
  EXPECT_EQ(outcomes[0].listing.state, ListingState::Sold);
  EXPECT_EQ(outcomes[0].proceeds, 7999);
  EXPECT_EQ(own.money, 7999);
  EXPECT_TRUE(own.cars.empty());

  // A higher offer replaces the standing bid: 40, 55 then 70 % of 19999.
  Career rising = with_cars({car(1)});
  ASSERT_TRUE(rising.list_on_ebay(c, 0, 100, 100000, 3));
  EXPECT_EQ(rising.ebay_after_event(c)[0].listing.bid, 7999);
  EXPECT_EQ(rising.ebay_after_event(c)[0].listing.bid, 10999);
  const auto end = rising.ebay_after_event(c);
  EXPECT_EQ(end[0].proceeds, 13999);
  EXPECT_EQ(end[0].listing.state, ListingState::Sold);
}

TEST(UsedCarMarket, OffersRoundDownToTheCurrencyMultiple) {
  data::Catalogue c = catalogue();
  const struct {
    std::vector<double> rates;
    std::int64_t bid;
  } cases[] = {
      {{}, 7999},
      {{1.0}, 7500},         // g 100: multiples of 500
      {{1.0, 0.5}, 7000},    // g 50: of 1000
      {{0.0}, 7999},         // g 0: as it stands
      {{1000.0}, 7999},      // g 100000: of 1
      {{1.0, 0.013}, 0},     // g 1: of 50000, so 0, below the minimum
  };
  for (const auto& t : cases) {
    c.currency = t.rates;
    Career own = with_cars({car(1)});
    ASSERT_TRUE(own.list_on_ebay(c, 0, 100, 100000, 3));
    EXPECT_EQ(own.ebay_after_event(c)[0].listing.bid, t.bid) << t.rates.size();
  }
}

TEST(UsedCarMarket, AListingKeepsToItsOwnCar) {
  data::Catalogue c = catalogue();
  // Two cars of model 1: the second, with many miles, is listed.
  Career own = with_cars({car(1), car(2), car(1, 100000.0)});
  own.market.modifiers = {{1, 1.0f, 1.0f}};
  ASSERT_TRUE(own.list_on_ebay(c, 2, 100, 3000, 3));
  EXPECT_EQ(own.market.listings[0].value, 9999);  // the listed car's value, not the first's
  EXPECT_EQ(own.sell_car(c, 2).error(), "this car is listed on the market");
  // Selling the other car of the model is fine, and the listing follows its car down the garage.
  ASSERT_TRUE(own.sell_car(c, 0));
  EXPECT_EQ(own.market.listings[0].car, 1u);
  EXPECT_EQ(own.sell_car(c, 1).error(), "this car is listed on the market");
  EXPECT_EQ(own.market.modifiers.size(), 1u);  // a car of model 1 is still there

  own.money = 20000;
  ASSERT_TRUE(own.buy_car(c, 1));  // another of the model, after the listed one
  const auto outcomes = own.ebay_after_event(c);
  ASSERT_TRUE(outcomes[0].sold);
  EXPECT_EQ(outcomes[0].proceeds, 3000);  // 40 % of the listed car's 9999 reaches it
  EXPECT_EQ(own.money, 3000);
  EXPECT_EQ(own.cars, (std::vector{car(2), car(1)}));  // only the listed car left
  EXPECT_EQ(own.market.modifiers.size(), 1u);          // the model is still owned

  // A listed car that is gone by the end pays nothing.
  Career gone = with_cars({car(1)});
  ASSERT_TRUE(gone.list_on_ebay(c, 0, 100, 5000, 3));
  gone.cars.clear();
  const auto lost = gone.ebay_after_event(c);
  EXPECT_FALSE(lost[0].sold);
  EXPECT_EQ(lost[0].proceeds, 0);
  EXPECT_EQ(gone.money, 0);
  EXPECT_EQ(gone.market.sales, 0u);
  EXPECT_TRUE(gone.market.listings.empty());
}

TEST(UsedCarMarket, UsedCarOffersAndBuyingOne) {
  const data::Catalogue c = catalogue();
  Ebay market;
  const auto offers = market.offers(c, 1, 1.0f, 1.0f);
  ASSERT_EQ(offers.size(), 6u);  // maxNumOfCarsOnAuction
  EXPECT_EQ(market.offers(c, 1, 1.0f, 1.0f), offers);  // drawn afresh from the same seed
  EXPECT_NE(market.offers(c, 2, 1.0f, 1.0f), offers);
  for (const UsedCar& used : offers) {
    EXPECT_EQ(used.vehicle, 1);
    EXPECT_GE(used.distance, 500.0 * metres_per_mile);
    EXPECT_LE(used.distance, 30000.0 * metres_per_mile);
    EXPECT_GE(used.events, 1u);
    EXPECT_LE(used.events, 20u);
    EXPECT_LE(used.wins, used.events);
    EXPECT_GT(used.price, 0);
    EXPECT_LT(used.price, 20000 * 1.3);
  }
  const auto doubled = market.offers(c, 1, 2.0f, 2.0f);
  EXPECT_DOUBLE_EQ(doubled[0].distance, offers[0].distance * 2.0);

  Career own = with_cars({car(2)});
  UsedCar used = offers[0];
  own.money = used.price - 1;
  const Career poor = own;
  EXPECT_EQ(own.buy_used(c, used).error(), "insufficient funds");
  EXPECT_EQ(own, poor);
  own.money = used.price + 5;
  ASSERT_TRUE(own.buy_used(c, used));
  EXPECT_EQ(own.money, 5);
  EXPECT_EQ(own.cars.back(), (OwnedCar{used.distance, 1, 0, {used.wins, used.events, used.crashes}}));
  EXPECT_EQ(own.market.modifiers, (std::vector<Modifier>{{1, used.performance, used.damageability}}));
  EXPECT_EQ(own.buy_used(c, used).error(), "you already own this model");
  used.vehicle = 77;
  used.price = own.money;
  EXPECT_EQ(own.buy_used(c, used).error(), "vehicle 77 absent");
  // Short of money, the player hears of the money whatever the offer names.
  used.price = own.money + 1;
  EXPECT_EQ(own.buy_used(c, used).error(), "insufficient funds");

  data::Catalogue none = c;
  none.ebay_settings.maxNumOfCarsOnAuction = -3;
  EXPECT_TRUE(market.offers(none, 1, 1.0f, 1.0f).empty());
}

}  // namespace
}  // namespace quor_tools::career::ebay
