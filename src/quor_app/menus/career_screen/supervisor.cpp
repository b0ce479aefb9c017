/*
 * Runs a career as a chain of children until the chooser names no next command. The supervise
 * function finds this executable and hands it to supervise_with, which filters the arguments once;
 * the chooser forwards that list and works in the data directory taken from it. A race start
 * deletes the old result before its command is built, and a failure there travels out through the
 * chooser's stored error.
 */
#include "quor_app/menus/career_screen/supervisor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/transition/supervisor.hpp"
#include "quor_base/env.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::career_screen {
namespace {

// Race settings files are a few hundred bytes.
constexpr std::size_t settings_limit = 1024 * 1024;

std::optional<std::int32_t> signed_number(std::string_view text) {
  const auto value = quor_base::parse::integer<std::int32_t>(text);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

Automation automation_of(std::optional<std::string_view> text) {
  if (!text || text->empty()) return {};
  if (*text == "season") return {Automation::Kind::season, 0};
  if (*text == "offer") return {Automation::Kind::offer, 0};
  // Must follow the exact match on "offer", which also starts with o and would end here as none.
  // "o-3" gives offer_choice with -3.
  if (text->front() == 'o') {
    if (const auto n = signed_number(text->substr(1))) return {Automation::Kind::offer_choice, *n};
    return {};
  }
  if (const auto n = signed_number(*text)) return {Automation::Kind::number, *n};
  return {};
}

Automation automation() {
  const auto text = quor_base::env::var("QUOR_CAREER_AUTO");
  return automation_of(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::filesystem::path data_dir_of(const std::vector<std::string>& passed_on) {
  // Walks backwards so the last option wins, and skips a trailing one without a value:
  // "--data-dir", "a", "--data-dir" gives "a".
  for (std::size_t i = passed_on.size(); i-- > 0;) {
    if (passed_on[i] == "--data-dir" && i + 1 < passed_on.size()) return passed_on[i + 1];
  }
  return settings::default_data_dir();
}

std::string_view automated_ticks(const std::filesystem::path& race_settings) {
  const auto text = quor_base::file::read_text(race_settings, settings_limit);
  if (text) {
    // The added line breaks let one search match a whole line, even the first or last, while
    // "series = le_mans2" does not match.
    const std::string framed = "\n" + *text + "\n";
    if (framed.find("\nseries = le_mans\n") != std::string::npos) return "50000";
  }
  return "36000";
}

process::Command Chooser::screen() const {
  process::Command command{exe_, {"--career-screen"}, {}};
  for (const auto& arg : passed_on_) command.arg(arg);
  return command;
}

std::optional<process::Command> Chooser::operator()(std::int32_t code) {
  if (code == 21) return screen();
  if (code != 22) return std::nullopt;
  // No stale result may be collected for the new race: only an absent one may stay unremoved.
  // A folder or anything else that cannot be unlinked there stops the career with its error.
  const std::filesystem::path result = data_dir_ / race_result_file;
  if (::unlink(result.c_str()) != 0 && errno != ENOENT) {
    error_ = result.string() + ": " + std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  const std::filesystem::path race_settings = data_dir_ / race_settings_file;
  process::Command command{exe_, passed_on_, {}};
  command.arg("--settings").arg(race_settings.string()).arg("--from-menu");
  command.arg("--career-result").arg(result.string());
  // The environment is read again at each race start, and every kind but none adds the tick count,
  // not just number.
  if (automation().kind != Automation::Kind::none) {
    command.arg("--drive-ticks").arg(std::string(automated_ticks(race_settings)));
  }
  return command;
}

Result<int> supervise_with(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  const std::vector<std::string> passed_on = event_menu::passed_on(args);
  Chooser chooser(exe, data_dir_of(passed_on), passed_on);
  // The chooser is captured by reference, so an error it stores during the run can be read
  // afterwards.
  QUOR_TRY(const std::uint8_t code,
           transition::run_supervised_from(chooser.screen(), std::nullopt, std::nullopt,
                                           [&chooser](std::int32_t c) { return chooser(c); }));
  // A refused race also ends the run, since the chooser returns no command; without this check the
  // last child's 22 would come back as an ordinary exit code.
  if (chooser.error()) return fail(*chooser.error());
  return code;
}

Result<int> supervise(const std::vector<std::string>& args) {
  QUOR_TRY(const std::filesystem::path exe, process::executable());
  return supervise_with(exe, args);
}

}  // namespace quor_app::career_screen
