#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "quor_app/menus/career_screen/race_result.hpp"
#include "quor_app/menus/career_screen/report.hpp"
#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/menus/career_screen/supervisor.hpp"
#include "quor_base/file.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

// Taking a finished career race into the career.
namespace quor_app::career_screen {
namespace {

namespace rules = quor_tools::career::rules;
namespace data = quor_tools::career::data;
namespace state = quor_tools::career::state;
using quor_base::text::plain;
using quor_base::trace::line;

// Far above any result a race writes (a line per car).
constexpr std::size_t result_limit = 1 << 20;

std::string flag(bool value) { return value ? "true" : "false"; }

// The entrants of the race in the order of its opponent cars, as `go` wrote them.
std::vector<const Entrant*> race_entrants(const Screen& s, const InProgress& event, const Race& race) {
  std::vector<const Entrant*> rest;
  for (const Entrant& e : event.entrants) {
    if (e.kind != Entrant::Kind::player) rest.push_back(&e);
  }
  const data::Event* entry = s.catalogue.event(event.event);
  if (entry != nullptr && std::ranges::find(solo_disciplines, entry->discipline) != std::end(solo_disciplines)) return {};
  if (event.field.empty() || race.starters.empty()) return rest;
  std::vector<const Entrant*> out;
  for (const std::uint32_t k : race.starters) {
    if (k < rest.size()) out.push_back(rest[k]);
  }
  return out;
}

// The race knows its opponents by their 1-based grid number ("a{n}.0"): the n-th entrant of
// the race stands for it. A car the event has no entrant for (the race fills its grid with
// cars of its own) stays an anonymous field driver -n of its own team -n, so that it takes its
// place in the standings without joining anyone's team.
rules::RaceResult mapped(const rules::RaceResult& order, const std::vector<const Entrant*>& entrants) {
  rules::RaceResult out = order;
  for (rules::Classified& l : out.lines) {
    if (l.entrant.kind != rules::Entrant::Kind::Field) continue;
    const std::int32_t n = l.entrant.driver_id;
    if (n >= 1 && static_cast<std::size_t>(n) <= entrants.size()) {
      l.entrant = entrants[static_cast<std::size_t>(n) - 1]->rules();
    } else if (n > 0) {
      l.entrant = rules::Entrant::field(-n, -n);
    }  // a grid number below 1 is none the race writes: it stays as it came
  }
  return out;
}

// The catalogue difficulty of the race's star level; none when the catalogue has none.
std::optional<std::int32_t> difficulty_of(const data::Catalogue& catalogue, const DriverSettings& settings) {
  const auto found = std::ranges::find(catalogue.difficulties, settings.star, &data::Difficulty::star_level);
  if (found == catalogue.difficulties.end()) return std::nullopt;
  return found->id;
}

state::EventInputs inputs_of(const Screen& s, const InProgress& event) {
  state::EventInputs inputs;
  if (event.settings) inputs.difficulty_id = difficulty_of(s.catalogue, *event.settings);
  if (event.flashbacks && event.flashbacks->allowed > event.flashbacks->used) {
    inputs.flashbacks_unused = event.flashbacks->allowed - event.flashbacks->used;
  }
  return inputs;
}

void remove_file(const Screen& s, std::string_view name) {
  std::error_code ignored;  // a failed delete is no error: the next race writes afresh
  std::filesystem::remove(s.data_dir / std::string(name), ignored);
}

// The result is in the saved career: it must not be collected again. Only its absence is no
// error.
Result<> remove_result(const Screen& s) {
  const auto path = s.data_dir / std::string(race_result_file);
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(path.string() + ": " + error.message());
  return {};
}

// The sponsors' lines of the report: each paying slot of the event's races, then the reputation.
std::vector<std::string> sponsor_lines(const Screen& s, const InProgress& event, std::int64_t reputation) {
  std::vector<std::string> out;
  std::map<std::size_t, std::pair<std::int32_t, std::int64_t>> slots;
  for (const auto& result : event.results) {
    for (const state::SponsorPay& pay : s.career.sponsor_pay(s.catalogue, result)) {
      auto& [sponsor, amount] = slots[pay.slot];
      sponsor = pay.sponsor_id;
      amount += pay.amount;
    }
  }
  for (const auto& [slot, paid] : slots) out.push_back(s.sponsor_name(paid.first) + " - $" + thousands(paid.second));
  out.push_back(s.text("eos_rep_earned_header", "Reputation Earned:") + " " + thousands(reputation));
  return out;
}

}  // namespace

Result<> Screen::collect() {
  // 1. The result file; none, nothing to collect.
  auto read = quor_base::file::read_text(data_dir / std::string(race_result_file), result_limit);
  if (!read) {
    if (read.error().not_found()) return {};
    return fail((data_dir / std::string(race_result_file)).string() + ": " + read.error().message());
  }
  QUOR_TRY(const ResultFile file, read_result(*read));

  // 2. A result of the event under way, with its settings and the player in it.
  if (!event || event->race_index() >= event->races.size()) return fail("not a career race result");
  if (!file.settings) return fail("no settings");
  const auto player = file.order ? file.order->position(rules::Entrant::player()) : std::nullopt;
  if (!player) return fail("the player is not classified");
  const std::size_t position = *player + 1;

  InProgress next = *event;
  const std::size_t race_number = next.race_index() + 1;
  next.results.push_back(mapped(*file.order, race_entrants(*this, next, next.races[next.race_index()])));
  next.settings = file.settings;
  next.flashbacks = file.flashbacks;
  next.best = file.best;
  next.top = file.top;
  const bool last = next.race_index() == next.races.size();

  // 3. A driver offer is settled on its last race, by the objective of that race.
  const data::DriverOffer* offer = nullptr;
  if (next.offer) {
    const auto found = catalogue.driver_offers.find(*next.offer);
    if (found == catalogue.driver_offers.end()) return fail("driver offer " + plain(*next.offer) + " absent");
    offer = &found->second;
    const bool needs_lap = offer->objective == data::OfferObjective::LapTime;
    const bool needs_speed = offer->objective == data::OfferObjective::TopSpeed;
    if ((needs_lap && !file.best) || (needs_speed && !file.top)) return fail("driver offer without a result");
  }

  if (offer != nullptr && last) {
    const std::optional<float> lap = file.best ? std::optional<float>(static_cast<float>(*file.best)) : std::nullopt;
    const bool met = rules::offer_objective_met(*offer, next.results.back(), race_number, lap, file.top);
    state::Career changed = career;
    QUOR_TRY(const state::OfferPay pay,
             state::apply_driver_offer(changed, catalogue, *next.offer, met, inputs_of(*this, next)));
    const auto settled = changed.ebay_after_event(catalogue);
    career = std::move(changed);
    const InProgress done = std::move(next);
    event.reset();
    QUOR_TRY(save());
    QUOR_TRY(remove_result(*this));
    remove_file(*this, event_file);
    remove_file(*this, race_settings_file);
    line("drive_career version=1 event=offer_paid offer=" + plain(*done.offer) + " met=" + flag(met) +
         " position=" + plain(position) + " best_lap=" + plain(file.best.value_or(0.0)) +
         " top_mph=" + plain(file.top.value_or(0.0f)) + " wages=" + plain(pay.wages) + " bonus=" + plain(pay.bonus) +
         " flashback=" + plain(pay.flashback) + " reputation=" + plain(pay.reputation) +
         " money=" + plain(career.money) + " team_founded=" + flag(pay.team_founded));
    ReportLines lines;
    lines.standings = standings_lines(*this, done);
    lines.sponsors = {text("eos_rep_earned_header", "Reputation Earned:") + " " + thousands(pay.reputation)};
    lines.objective = {"Objective: " + objective_text(*this, *offer, race_number), met ? "achieved" : "failed"};
    lines.bank = payout_text(*this, pay);
    lines.news = ebay_lines(settled);
    page = Page::rewards_page(reward_pages(*this, lines, true), 0);
    return {};
  }

  // 4. A race of an event: counted; with races left the event goes on.
  state::Career changed = career;
  changed.count_race(next.event);
  const std::string added = "drive_career version=1 event=race_added event_id=" + plain(next.event) +
                            " race=" + plain(race_number) + " position=" + plain(position);
  if (!last) {
    line(added);
    career = std::move(changed);
    event = next;
    QUOR_TRY(save());
    if (auto written = quor_base::save::file(data_dir / std::string(event_file), next.write()); !written) {
      return fail(written.error());
    }
    QUOR_TRY(remove_result(*this));
    page = Page::of(Page::Kind::Event);
    return {};
  }

  // 5. The event's last race: the event is paid and the market settles.
  const data::Event* entry = catalogue.event(next.event);
  if (entry == nullptr) return fail("event " + plain(next.event) + " absent");
  QUOR_TRY(const state::Payout payout,
           state::apply_event_in_classes(changed, catalogue, next.event, next.results,
                                         [](const rules::Entrant&) { return std::optional<std::int32_t>(); },
                                         inputs_of(*this, next)));
  line(added);
  const auto settled = changed.ebay_after_event(catalogue);
  // The sponsors of the report are those of the career that raced.
  const auto sponsors = sponsor_lines(*this, next, payout.reputation);
  career = std::move(changed);
  event.reset();
  QUOR_TRY(save());
  QUOR_TRY(remove_result(*this));
  remove_file(*this, event_file);
  remove_file(*this, race_settings_file);
  const auto at = [](std::optional<std::size_t> p) { return p ? plain(*p + 1) : std::string("0"); };
  line("drive_career version=1 event=paid event_id=" + plain(next.event) + " position=" + at(payout.position) +
       " prize=" + plain(payout.prize) + " team_mate=" + plain(payout.team_mate_prize) +
       " team_win=" + plain(payout.team_win) + " flashback=" + plain(payout.flashback) +
       " sponsors=" + plain(payout.sponsors) + " reputation=" + plain(payout.reputation) +
       " money=" + plain(career.money) + " total_reputation=" + plain(career.total_reputation()));
  ReportLines lines;
  lines.standings = standings_lines(*this, next);
  lines.sponsors = sponsors;
  lines.bank = payout_text(*this, payout, entry->head_to_head);
  lines.news = ebay_lines(settled);
  page = Page::rewards_page(reward_pages(*this, lines, false), 0);
  return {};
}

}  // namespace quor_app::career_screen
