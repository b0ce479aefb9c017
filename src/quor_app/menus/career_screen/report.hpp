#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_app/menus/career_screen/page.hpp"
#include "quor_tools/career/data.hpp"
#include "quor_tools/career/rules.hpp"

// The after-race report: the lines of the bank page, the text of an offer's objective and the
// report's pages, and the event standings they show.
namespace quor_app::career_screen {

struct Screen;
struct InProgress;

// The bank lines of an event's payout; money as "$" with `thousands`. A line whose amount is
// nothing to report is left out, except the prize, the totals and the reputation.
std::vector<std::string> payout_text(const Screen& screen, const quor_tools::career::state::Payout& payout,
                                     bool head_to_head);
// The same for a driver offer's pay.
std::vector<std::string> payout_text(const Screen& screen, const quor_tools::career::state::OfferPay& pay);

// "Finish ahead of {team}", "Finish no lower than {place}", "Lap faster than {M:SS.mmm}",
// "Exceed {} mph" (the targets of the race number, above 5 those of race 5), "Finish the race
// with no damage".
std::string objective_text(const Screen& screen, const quor_tools::career::data::DriverOffer& offer,
                           std::size_t race_number);

// The report's pages. The event form: "Event Standings" (subtitle "Drivers"), "Sponsors",
// "Bank Account", "Team News"; the offer form puts "Driver Offers" with the objective lines
// before "Bank Account". `further` is the objective's lines (offer form) or the news lines; a
// news page with no line is left out.
struct ReportLines {
  std::vector<std::string> standings;
  std::vector<std::string> sponsors;
  std::vector<std::string> bank;
  std::vector<std::string> objective;  // offer form only
  std::vector<std::string> news;
};
std::vector<RewardPage> reward_pages(const Screen& screen, const ReportLines& lines, bool offer);

// The event standings of the event under way, "{position} - {name}", first place first.
std::vector<std::string> standings_lines(const Screen& screen, const InProgress& event);

}  // namespace quor_app::career_screen
