#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"

// The career tables of the record database from plain rows: ranks, tiers, events with their
// races, drivers, sponsor offers and vehicles, the drivers and teams, driver offers, the rule
// tables and the livery tables. Flags are written as "int" fields; a text list is written as
// given. Every table a catalogue reads is written, empty when it has no rows here.
namespace quor_fixtures::database {

struct CareerTables {
  struct Rank {
    std::int32_t id = 0;
    std::string name;
    std::int32_t reputation_to_unlock = 0;
  };
  struct Tier {
    std::int32_t id = 0;
    std::string name;
    std::int32_t career_id = 1;
    std::int32_t rank = 1;
    std::int32_t order_index = 0;
    bool driver_offer = false;
    std::int32_t region = 1;
  };
  struct Event {
    std::int32_t id = 0;
    std::int32_t tier_id = 0;
    std::string name;
    std::int32_t order_index = 0;
    bool head_to_head = false;
    std::int32_t points_id = 1;
    std::int32_t money_string_id = 1;
    std::int32_t prize_money_for_first = 10000;
    std::int32_t player_livery_number = 0;  // 0 or below: none
  };
  struct Race {
    std::int32_t id = 0;
    std::int32_t event_id = 0;
    std::int32_t track_model_id = 1;
    std::int32_t num_laps = 3;
    std::int32_t order_index = 0;
    std::string base_results;
  };
  struct EventDriver {
    std::int32_t event_id = 0;
    std::int32_t driver_id = 0;
    std::int32_t vehicle_livery_id = 1;
  };
  struct EventVehicle {
    std::int32_t event_id = 0;
    std::int32_t vehicle_id = 0;
  };
  struct SponsorOffer {
    std::int32_t id = 0;
    std::int32_t event_id = 0;
    std::int32_t sponsor_id = 1;
    std::int32_t objective = 1;
    std::int32_t money_reward = 5000;
  };
  struct Vehicle {
    std::int32_t id = 0;
    std::string file;
    bool purchasable = true;
    std::int32_t purchase_price = 0;
    std::int32_t sale_price = 0;
    std::int32_t region = 1;
    bool can_enter_le_mans = false;
  };
  struct Livery {
    std::int32_t id = 0;
    std::int32_t vehicle_id = 0;
    std::string file;
    std::string name;                     // "file_stringid"
    std::int32_t driver_suit_id = -1;     // no driver_suit row has it
    std::string number_on_livery = "-1";  // "-1" or "": no number painted on
  };
  // A row of "driver_suit": three "R,G,B" tints.
  struct Suit {
    std::int32_t id = 0;
    std::string tint1;
    std::string tint2;
    std::string tint3;
  };
  struct Team {
    std::int32_t id = 0;
    std::string name;
    std::int32_t type = 1;
    std::int32_t leaderboard_rank = 0;
  };
  struct Driver {
    std::int32_t id = 0;
    std::string first_name;
    std::string surname;
    std::int32_t team_id = 0;
    float skill = 0.5f;
    std::int32_t leaderboard_rank = 0;
    bool can_be_hired = false;
    std::int32_t rank_id = 1;
    std::int32_t region = 1;
    std::int32_t signing_fee = 0;
    std::int32_t winnings_percentage = 10;
  };
  struct Sponsor {
    std::int32_t id = 0;
    std::string name;
    std::string file;
    std::int32_t type = 1;
  };
  struct Points {
    std::int32_t id = 0;
    std::string points;
  };
  // A drive for another team: its event, team, wage and objective, with the car's livery.
  struct DriverOffer {
    std::int32_t id = 0;
    std::int32_t tier_id = 0;
    std::int32_t event_id = 0;
    std::int32_t team_id = 0;
    std::int32_t order_index = 0;
    std::int32_t per_race_wage = 0;
    std::int32_t objective = 1;
    std::int32_t finishing_place = 3;
    std::int32_t objective_team_id = 0;
    std::int32_t money_bonus = 0;
    std::int32_t reputation_bonus = 0;
    std::int32_t vehicle_livery_id = 0;
    std::string target_time;
    std::string target_speed;
  };
  // A race of a driver offer ("driver_offer_track").
  struct OfferRace {
    std::int32_t id = 0;
    std::int32_t driver_offer_id = 0;
    std::int32_t track_model_id = 1;
    std::int32_t num_laps = 1;
    std::int32_t order_index = 0;
  };
  struct Colour {
    std::int32_t id = 0;
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
  };

  std::vector<Rank> ranks;
  std::vector<Tier> tiers;
  std::vector<Event> events;
  std::vector<Race> races;
  std::vector<EventDriver> event_drivers;
  std::vector<EventVehicle> event_vehicles;
  std::vector<SponsorOffer> sponsor_offers;
  std::vector<Vehicle> vehicles;
  std::vector<Livery> liveries;
  std::vector<Suit> suits;
  std::vector<Team> teams;
  std::vector<Driver> drivers;
  std::vector<std::int32_t> team_mates;  // driver ids
  std::vector<Sponsor> sponsors;
  std::vector<DriverOffer> driver_offers;
  std::vector<OfferRace> offer_races;
  std::vector<Points> points{{1, "10, 8, 6, 5, 4, 3, 2, 1"}};
  std::vector<std::string> money_lists{"10000, 5000, 2500"};  // ids from 1
  std::string reputation_percentages = "100, 50, 25";
  std::vector<float> currency{1.0f};
  std::int32_t initial_vehicle_id = 1;
  std::int32_t start_race_team = 1;
  bool global_settings = true;  // false: "career_global_settings" without a row
  std::vector<std::string> patterns{"stripes"};
  std::vector<Colour> colours{{1, 200, 16, 16}, {2, 240, 240, 240}};
  std::vector<std::int32_t> numbers{7};

  std::vector<Table> tables() const;
};

// The table of that name in `tables`; the name must be there.
Table& table_named(std::vector<Table>& tables, std::string_view name);

}  // namespace quor_fixtures::database
