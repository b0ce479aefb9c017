#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/database.hpp"
#include "quor_tools/career/ebay_settings.hpp"
#include "quor_tools/career/leaderboard.hpp"

// The career catalogue: every rank, tier, event, sponsor, offer, driver and vehicle a career can
// offer, read once from the record database and three game configuration documents, then shared
// unchanged by the career state, its rules and the career screen. Texts whose column ends in
// "_string_id" are keys of the language table, not displayable text.
namespace quor_tools::career::data {

// A catalogue failure: one message, shown alone.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& text() const noexcept { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

enum class Region : std::uint8_t { Europe, UnitedStates, Japan, International, LeMans };

// Database ids 1 to 5 in the order above; otherwise "career region id {}".
[[nodiscard]] Result<Region> region_from_id(std::int32_t id);
// The region's position in that order (Europe 0 .. LeMans 4): the class of a tier.
constexpr std::uint32_t position(Region region) noexcept { return static_cast<std::uint32_t>(region); }

// The four kinds of sponsor objective, database ids 1 to 4; the career screen words them.
enum class SponsorObjective : std::uint8_t { Type1 = 1, Type2, Type3, Type4 };
// Otherwise "sponsor objective type {}".
[[nodiscard]] Result<SponsorObjective> sponsor_objective_from_id(std::int32_t id);

// The objective of a driver offer, database ids 1 to 6, as the race rules judge them.
enum class OfferObjective : std::uint8_t {
  FinishingPlace = 1,
  BeatTeam = 2,
  NoDamage = 3,
  LapTime = 4,
  TopSpeed = 5,
  FinishingPlaceToo = 6,
};
// Otherwise "driver offer objective type {}".
[[nodiscard]] Result<OfferObjective> offer_objective_from_id(std::int32_t id);

struct Rank {
  std::int32_t id = 0;
  std::string name;
  std::int32_t reputation_to_unlock = 0;
};

struct Tier {
  std::int32_t id = 0;
  std::string name;
  std::int32_t rank = 0;
  std::int32_t order_index = 0;
  bool driver_offer = false;
  Region region = Region::Europe;
};

struct EventRace {
  std::int32_t id = 0;
  std::int32_t track_model_id = 0;
  std::int32_t num_laps = 0;
  std::int32_t time_limit_seconds = 0;
  std::int32_t order_index = 0;
  std::int32_t player_grid_position_base = 0;
  std::int32_t player_grid_position_range = 0;
  std::vector<std::int64_t> base_results;
};

struct EventDriver {
  std::int32_t driver_id = 0;
  std::int32_t vehicle_livery_id = 0;
};

struct SponsorOffer {
  std::int32_t id = 0;
  std::int32_t event_id = 0;
  std::int32_t sponsor_id = 0;
  SponsorObjective objective = SponsorObjective::Type1;
  std::int32_t objective_details = 0;
  std::int32_t position_to_unlock = 0;
  std::int64_t money_reward = 0;
};

struct Event {
  std::int32_t id = 0;
  std::string name;
  std::int32_t tier_id = 0;
  std::int32_t discipline = 0;
  std::int32_t competition_format_id = 0;
  bool head_to_head = false;
  bool use_lemans_selection = false;
  std::int32_t order_index = 0;
  std::int32_t num_competitions = 0;
  std::int32_t percentage_towards_completion = 0;
  std::int64_t prize_money_for_first = 0;
  std::int64_t reputation_pot = 0;
  std::int64_t reputation_pot_min = 0;
  std::int32_t points_id = 0;
  std::int32_t sponsor_id = 0;
  std::int32_t minor_sponsor_id = 0;
  std::int32_t money_string_id = 0;
  std::vector<double> money;
  std::optional<std::int32_t> player_livery_number;
  std::optional<std::int32_t> teammate_livery_number;
  std::vector<EventRace> races;
  std::vector<SponsorOffer> sponsor_offers;
  std::vector<std::int32_t> vehicles;
  std::vector<EventDriver> drivers;
};

struct Vehicle {
  std::int32_t id = 0;
  std::string file;
  std::int32_t vehicle_class_id = 0;
  bool purchasable = false;
  std::int64_t purchase_price = 0;
  std::int64_t sale_price = 0;
  bool can_enter_le_mans = false;
  std::optional<Region> region;
};

struct Sponsor {
  std::int32_t id = 0;
  std::string name;
  std::string file;
  std::int32_t sponsor_type_id = 0;
};

struct OfferLivery {
  std::int32_t vehicle_id = 0;
  std::string file;
};

struct DriverOffer {
  std::int32_t id = 0;
  std::int32_t tier_id = 0;
  std::int32_t event_id = 0;
  std::int32_t team_id = 0;
  std::int32_t order_index = 0;
  std::int64_t per_race_wage = 0;
  OfferObjective objective = OfferObjective::FinishingPlace;
  std::int32_t objective_finishing_place = 0;
  std::int32_t objective_team_id = 0;
  std::int64_t objective_money_bonus = 0;
  std::int64_t objective_reputation_bonus = 0;
  std::int32_t vehicle_livery_id = 0;
  std::optional<OfferLivery> livery;
  std::vector<EventRace> races;
  std::vector<float> target_time_secs;
  std::vector<float> target_speed_mph;
};

struct Driver {
  std::int32_t id = 0;
  std::string first_name;
  std::string surname;
  std::int32_t team_id = 0;
  float skill = 0.0f;
};

struct TeamMate {
  std::int32_t id = 0;
  std::int32_t driver_id = 0;
  std::string first_name;
  std::string surname;
  std::int32_t rank_id = 0;
  Region region = Region::Europe;
  std::int64_t signing_fee = 0;
  float skill = 0.0f;
  std::int32_t winnings_percentage = 0;
};

struct Hireable {
  std::int32_t id = 0;
  std::string first_name;
  std::string surname;
  std::int32_t rank_id = 0;
  std::int32_t region_id = 0;
  std::int64_t signing_fee = 0;
  std::int32_t winnings_percentage = 0;
  float skill = 0.0f;
  std::int32_t team_id = 0;
};

struct NamedSlot {
  std::int32_t event_track_pool_id = 0;
  std::int32_t driver_id = 0;
  std::int32_t grid_position_base = 0;
  std::int32_t grid_position_range = 0;
};

struct Difficulty {
  std::int32_t id = 0;
  std::int32_t career_rank_id = 0;
  std::int32_t star_level = 0;
  float ai_ratio = 0.0f;
  std::int32_t available_flashbacks = 0;
  std::int64_t flashback_bonus = 0;
  float rep_bonus_factor = 0.0f;
};

// The points that each driver aid given up earns, with their built-in values.
struct AssistRewards {
  std::int32_t realisticDamage = 5;
  std::int32_t fixHeadCamera = 10;
  std::int32_t proMode = 20;
  std::int32_t surfaceAssist = 5;
  std::int32_t tractionControl = 5;
  std::int32_t manualGears = 5;
  std::int32_t steeringAssist = 5;
  std::int32_t breakingAssist = 5;

  // The first "rewards" element replaces the fields whose attributes it has: "rewards.xml has
  // no rewards element", or "rewards.xml {name}={quoted value}" for a value that is no i32.
  [[nodiscard]] static Result<AssistRewards> from_document(const quor_formats::binxml::Document& document);

  bool operator==(const AssistRewards&) const = default;
};

// What the livery designer offers: patterns, colours and race numbers, in table order.
struct LiveryChoices {
  struct Pattern {
    std::int32_t id = 0;
    std::string file;
  };
  struct Colour {
    std::int32_t id = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
  };
  std::vector<Pattern> patterns;
  std::vector<Colour> colours;
  std::vector<std::int32_t> numbers;

  // "livery_pattern" (id, file_string), "livery_colour" (id, red, green, blue: 0 to 255 each)
  // and "livery_number" (number).
  [[nodiscard]] static Result<LiveryChoices> from_database(const quor_formats::database::Database& database);

  std::optional<std::string_view> pattern_file(std::int32_t id) const;
  std::optional<Colour> colour(std::int32_t id) const;
};

// The size limit of each of the catalogue's documents, far above any real one (some KiB).
inline constexpr std::size_t max_document_bytes = 4 * 1024 * 1024;

struct Catalogue {
  std::vector<Rank> ranks;
  std::vector<Tier> tiers;  // by id
  std::vector<double> reputation_percentages;
  std::map<std::int32_t, Event> events;
  std::map<std::int32_t, Vehicle> vehicles;
  std::map<std::int32_t, Sponsor> sponsors;
  std::map<std::int32_t, DriverOffer> driver_offers;
  std::map<std::int32_t, std::string> team_names;
  std::map<std::int32_t, std::int32_t> team_types;
  std::map<std::int32_t, Driver> drivers;
  std::vector<std::pair<std::int32_t, std::uint32_t>> driver_ranks;
  std::vector<std::pair<std::int32_t, std::uint32_t>> team_ranks;
  std::vector<std::int32_t> lemans_drivers;  // at most max_lemans_drivers
  std::vector<std::int32_t> lemans_teams;    // at most max_lemans_teams
  std::map<std::int32_t, std::int32_t> track_models;
  std::vector<NamedSlot> grid_slots;
  std::map<std::int32_t, std::vector<std::int32_t>> legends;
  std::vector<TeamMate> team_mates;  // by driver id
  std::vector<Hireable> hireables;
  std::vector<std::pair<std::int64_t, std::int64_t>> team_mate_fees;  // (minimum, maximum), by index
  std::vector<Difficulty> difficulties;                               // by id
  std::map<std::int32_t, std::vector<std::int32_t>> points;
  std::map<std::int32_t, std::int64_t> team_win_rewards;
  std::map<std::int32_t, std::pair<std::int32_t, std::int64_t>> head_to_head_rewards;
  std::int32_t initial_vehicle_id = 0;
  std::int32_t start_race_team = 0;
  std::vector<double> currency;
  LiveryChoices liveries;
  AssistRewards assist_rewards;
  ebay::Settings ebay_settings;
  leaderboard::Setup leaderboard_setup;

  static constexpr std::size_t max_lemans_drivers = 64;
  static constexpr std::size_t max_lemans_teams = 32;

  // The database under `root`, then "gameconfig/rewards.xml", "gameconfig/ebay.xml" and
  // "gameconfig/season_leaderboards_setup.xml", each read whole when it is there (only an absent
  // file keeps the defaults; anything else at the path that is no regular file is refused with
  // its name). The message of the database, the catalogue, a file or a document reader.
  [[nodiscard]] static std::expected<Catalogue, std::string> load(const std::filesystem::path& root);

  [[nodiscard]] static Result<Catalogue> from_database(const quor_formats::database::Database& database);

  // The first tier with that id.
  const Tier* tier(std::int32_t id) const;
  const Event* event(std::int32_t id) const;
  // The tier's events, by (order_index, id).
  std::vector<const Event*> tier_events(std::int32_t tier_id) const;
  // Whether the tier has nothing to enter: no event and no driver offer of the catalogue belongs
  // to it.
  bool tier_closed(std::int32_t tier_id) const;
  // The first sponsor offer with that id, in event-id order.
  const SponsorOffer* sponsor_offer(std::int32_t id) const;
};

// Column and table helpers: the value, or "database column {} absent" when the column is
// missing or holds another kind of value; "database table {} absent".
[[nodiscard]] Result<std::int32_t> int_(const quor_formats::database::Row& row, std::string_view column);
[[nodiscard]] Result<std::string> text(const quor_formats::database::Row& row, std::string_view column);
[[nodiscard]] Result<float> float_(const quor_formats::database::Row& row, std::string_view column);
[[nodiscard]] Result<const quor_formats::database::Table*> table(const quor_formats::database::Database& database,
                                                                 std::string_view name);

// A comma-separated list: pieces trimmed, empty pieces skipped, each parsed as T; the first that
// does not parse fails with "list item {piece} in {text}", both quoted.
template <class T>
[[nodiscard]] Result<std::vector<T>> parse_list(std::string_view text);

}  // namespace quor_tools::career::data
