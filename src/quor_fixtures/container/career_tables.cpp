/*
 * Turns the plain rows of CareerTables into database tables, each a name, a column list and rows
 * of cells. Cells match columns by position, so a column and its cell must be added, moved or
 * removed together. Columns without a member in the structs get fixed values here, and some tables
 * get a fixed row or none. A caller can adjust the result through table_named before it is
 * written.
 */
#include "quor_fixtures/container/career_tables.hpp"

#include <algorithm>
#include <cstdlib>

namespace quor_fixtures::database {
namespace {

using I = std::int32_t;

// The column makers keep the type names in one place; the cell in each row must have the matching
// C++ type.
Field integer(std::string name) { return {std::move(name), "int", 0}; }
Field real(std::string name) { return {std::move(name), "float", 0}; }
Field string(std::string name) { return {std::move(name), "string", 64}; }

// Gives a flag the same std::int32_t type as the other integer cells. The constants in the rows
// are spelled I{0} for that reason too.
I flag(bool value) { return value ? 1 : 0; }

}  // namespace

// Returns the first match as a reference into the vector, so it lasts until the vector grows or is
// destroyed.
Table& table_named(std::vector<Table>& tables, std::string_view name) {
  const auto found = std::ranges::find(tables, name, &Table::name);
  // A wrong name ends the process at once, in builds without assertions too.
  if (found == tables.end()) std::abort();
  return *found;
}

// Each call builds all tables anew from the current members; changing the result does not change
// this object. Ids that link rows are copied without a check that the row they name exists.
std::vector<Table> CareerTables::tables() const {
  std::vector<Table> out;
  // There are 31 tables below, so there is room for one more. A 33rd would move the storage and
  // leave the earlier references dangling, so raise this number first.
  out.reserve(32);  // every table below, so the references `add` gives stay valid
  const auto add = [&](std::string name, std::vector<Field> fields) -> Table& {
    // The rows start empty. A table that nothing fills is still returned with its columns.
    out.push_back(Table{std::move(name), std::move(fields), {}});
    return out.back();
  };

  auto& rank = add("career_rank", {integer("id"), string("name_string_id"), integer("reputation_to_unlock")});
  for (const auto& r : ranks) rank.rows.push_back({r.id, r.name, r.reputation_to_unlock});

  auto& tier = add("tier", {integer("id"), integer("career_id"), string("name_string_id"), integer("career_rank_id"),
                            integer("order_index"), integer("is_driver_offer_tier"), integer("career_region_id")});
  for (const auto& t : tiers) {
    // The cells follow the column list, not the struct: career_id comes before the name here and
    // after it in Tier.
    tier.rows.push_back({t.id, t.career_id, t.name, t.rank, t.order_index, flag(t.driver_offer), t.region});
  }

  auto& money = add("event_money_reward", {integer("id"), string("money_string")});
  // The id is the position plus one, so an event's default money_string_id of 1 picks
  // money_lists[0]. Inserting a list at the front shifts the ids of all the others.
  for (std::size_t i = 0; i < money_lists.size(); ++i) money.rows.push_back({static_cast<I>(i + 1), money_lists[i]});

  // One row with id 1 is written even if the text is empty.
  add("event_reputation_reward", {integer("id"), string("percentage_string")}).rows.push_back({I{1}, reputation_percentages});

  auto& pool = add("event_track_pool",
                   {integer("id"), integer("event_id"), integer("track_model_id"), integer("num_laps"),
                    integer("time_limit_seconds"), integer("order_index"), integer("player_grid_position_base"),
                    integer("player_grid_position_range"), string("base_result_list")});
  for (const auto& r : races) {
    // Each race has a time limit of 0, a grid position base of 1 and a range of 2.
    pool.rows.push_back({r.id, r.event_id, r.track_model_id, r.num_laps, I{0}, r.order_index, I{1}, I{2}, r.base_results});
  }

  auto& vehicle_of_event = add("event_vehicle", {integer("event_id"), integer("vehicle_id")});
  // This table and the next have no id of their own; a row only ties an event to a vehicle or a
  // driver.
  for (const auto& v : event_vehicles) vehicle_of_event.rows.push_back({v.event_id, v.vehicle_id});

  auto& driver_of_event = add("event_driver", {integer("event_id"), integer("driver_id"), integer("vehicle_livery_id")});
  for (const auto& d : event_drivers) driver_of_event.rows.push_back({d.event_id, d.driver_id, d.vehicle_livery_id});

  auto& offer = add("event_sponsor_offer", {integer("id"), integer("event_id"), integer("sponsor_id"),
                                            integer("sponsor_objective_type_id"), integer("objective_details"),
                                            integer("position_to_unlock"), integer("money_reward")});
  // The two constants are objective_details and position_to_unlock, both 3 for each offer.
  for (const auto& o : sponsor_offers) offer.rows.push_back({o.id, o.event_id, o.sponsor_id, o.objective, I{3}, I{3}, o.money_reward});

  auto& event = add("event", {integer("id"),
                              string("name_string_id"),
                              integer("tier_id"),
                              integer("discipline"),
                              integer("competition_format_id"),
                              integer("head_to_head"),
                              integer("use_lemans_selection"),
                              integer("order_index"),
                              integer("num_competitions"),
                              integer("percentage_towards_completion"),
                              integer("prize_money_for_first"),
                              integer("reputation_pot"),
                              integer("reputation_pot_min"),
                              integer("points_id"),
                              integer("sponsor_id"),
                              integer("minor_sponsor_id"),
                              integer("money_string_id"),
                              integer("player_livery_number"),
                              integer("teammate_livery_number")});
  for (const auto& e : events) {
    // Nineteen cells for nineteen columns. Fixed here are discipline, competition format and
    // number of competitions at 1, completion at 5, the reputation pot at 100 with a minimum of
    // 10, and Le Mans selection, both sponsors and the teammate's livery number at 0.
    event.rows.push_back({e.id, e.name, e.tier_id, I{1}, I{1}, flag(e.head_to_head), I{0}, e.order_index, I{1}, I{5},
                          e.prize_money_for_first, I{100}, I{10}, e.points_id, I{0}, I{0}, e.money_string_id,
                          e.player_livery_number, I{0}});
  }

  auto& vehicle = add("vehicle", {integer("id"), string("file_string"), integer("vehicle_class_id"), integer("purchasable"),
                                  integer("purchase_price"), integer("sale_price"), integer("can_enter_le_mans"),
                                  integer("career_region_id")});
  for (const auto& v : vehicles) {
    // The class is 1 for each vehicle. The Le Mans flag comes before the region here, the other
    // way round from the struct.
    vehicle.rows.push_back({v.id, v.file, I{1}, flag(v.purchasable), v.purchase_price, v.sale_price,
                            flag(v.can_enter_le_mans), v.region});
  }

  auto& sponsor = add("sponsor", {integer("id"), string("name_string_id"), string("file_string"), integer("sponsor_type_id")});
  // No sponsors exist by default, while an offer's sponsor_id defaults to 1, so a test that needs
  // the link must add a sponsor with that id.
  for (const auto& s : sponsors) sponsor.rows.push_back({s.id, s.name, s.file, s.type});

  auto& offer_track = add("driver_offer_track", {integer("id"), integer("driver_offer_id"), integer("track_model_id"),
                                                 integer("num_laps"), integer("time_limit_seconds"), integer("order_index"),
                                                 integer("player_grid_position_base"),
                                                 integer("player_grid_position_range")});
  for (const auto& r : offer_races) {
    // Like the event races, but with a grid position range of 0 instead of 2, and no result list.
    offer_track.rows.push_back({r.id, r.driver_offer_id, r.track_model_id, r.num_laps, I{0}, r.order_index, I{1}, I{0}});
  }

  auto& livery = add("vehicle_livery", {integer("id"), integer("vehicle_id"), string("file_string"),
                                        string("number_on_livery"), string("file_stringid"), integer("driver_suit_id")});
  for (const auto& l : liveries) {
    // The name goes into "file_stringid", after the number. That number is a text column, which
    // lets it hold "-1" or nothing.
    livery.rows.push_back({l.id, l.vehicle_id, l.file, l.number_on_livery, l.name, l.driver_suit_id});
  }
  auto& suit = add("driver_suit", {integer("id"), string("tint1"), string("tint2"), string("tint3")});
  for (const auto& t : suits) suit.rows.push_back({t.id, t.tint1, t.tint2, t.tint3});

  auto& driver_offer =
      add("driver_offer", {integer("id"), integer("tier_id"), integer("event_id"), integer("team_id"),
                           integer("order_index"), integer("per_race_wage"), integer("objective_type_id"),
                           integer("objective_finishing_place"), integer("objective_team_id"),
                           integer("objective_money_bonus"), integer("objective_reputation_bonus"),
                           integer("vehicle_livery_id"), string("target_time_secs"), string("target_speed_mph")});
  for (const auto& o : driver_offers) {
    // The objective goes into objective_type_id. The target time and speed are text and stay empty
    // unless set.
    driver_offer.rows.push_back({o.id, o.tier_id, o.event_id, o.team_id, o.order_index, o.per_race_wage, o.objective,
                                 o.finishing_place, o.objective_team_id, o.money_bonus, o.reputation_bonus,
                                 o.vehicle_livery_id, o.target_time, o.target_speed});
  }

  auto& team = add("team", {integer("id"), string("name_string_id"), integer("team_type_id"), integer("leaderboard_rank")});
  for (const auto& t : teams) team.rows.push_back({t.id, t.name, t.type, t.leaderboard_rank});

  auto& driver = add("driver", {integer("id"), string("first_name_string_id"), string("surname_string_id"),
                                integer("team_id"), real("skill"), integer("leaderboard_rank"), integer("can_be_hired"),
                                integer("rank_id"), integer("region_id"), integer("signing_fee"),
                                integer("winnings_percentage")});
  for (const auto& d : drivers) {
    // The skill is the one float cell of this row, for the one real column.
    driver.rows.push_back({d.id, d.first_name, d.surname, d.team_id, d.skill, d.leaderboard_rank, flag(d.can_be_hired),
                           d.rank_id, d.region, d.signing_fee, d.winnings_percentage});
  }

  auto& model = add("track_model", {integer("id"), integer("track_id")});
  // The single track model has id 1, the default track_model_id of both kinds of race. A race with
  // another id needs its row added to the returned table.
  model.rows.push_back({I{1}, I{1}});
  // No member feeds this table or the next, so both come out without rows; a test fills them
  // through table_named.
  add("event_driver_grid_position",
      {integer("event_track_pool_id"), integer("driver_id"), integer("grid_position_base"), integer("grid_position_range")});
  add("event_legend", {integer("event_id"), integer("driver_id")});

  auto& mate = add("team_mate", {integer("driver_id")});
  for (const I id : team_mates) mate.rows.push_back({id});

  // One fixed row: index 0 with fees from 1000 to 5000.
  add("team_mate_fee_range", {integer("index"), integer("teammate_fee_min"), integer("teammate_fee_max")})
      .rows.push_back({I{0}, I{1000}, I{5000}});
  // One fixed row, for career rank 1. The f suffixes make the two real cells float, the type that
  // the skill cell has.
  add("difficulty", {integer("id"), integer("career_rank_id"), integer("star_level"), real("ai_ratio"),
                     integer("available_flashbacks"), integer("flashback_bonus"), real("rep_bonus_factor")})
      .rows.push_back({I{1}, I{1}, I{2}, 0.8f, I{3}, I{500}, 1.0f});

  auto& point = add("points", {integer("id"), string("points")});
  // The default list has id 1, which is also the default points_id of an event. Replacing the
  // lists without keeping an id 1 leaves such events without a match.
  for (const auto& p : points) point.rows.push_back({p.id, p.points});

  // Only rank 1 has a reward here; the head-to-head table after it has columns but no rows.
  add("team_win_rewards", {integer("rank_id"), integer("reward")}).rows.push_back({I{1}, I{2000}});
  add("head_to_head_rewards", {integer("event_id"), integer("vehicle_id"), integer("alt_reward_amount")});

  auto& global = add("career_global_settings", {integer("initial_vehicle_id"), integer("start_race_team")});
  // Either one row or none. The table itself is there in both cases, so a test can cover missing
  // settings.
  if (global_settings) global.rows.push_back({initial_vehicle_id, start_race_team});

  auto& rate = add("currency", {real("conversion_rate")});
  // One row per rate, with no id, so the order of the member is the only thing that tells the
  // rates apart.
  for (const float r : currency) rate.rows.push_back({r});

  auto& pattern = add("livery_pattern", {integer("id"), string("file_string")});
  // Ids count from 1 as for the money lists: the default "stripes" gets id 1. Colours, in
  // contrast, carry their own ids.
  for (std::size_t i = 0; i < patterns.size(); ++i) pattern.rows.push_back({static_cast<I>(i + 1), patterns[i]});
  auto& colour = add("livery_colour", {integer("id"), integer("red"), integer("green"), integer("blue")});
  for (const auto& c : colours) colour.rows.push_back({c.id, c.red, c.green, c.blue});
  auto& number = add("livery_number", {integer("number")});
  for (const I n : numbers) number.rows.push_back({n});
  return out;
}

}  // namespace quor_fixtures::database
