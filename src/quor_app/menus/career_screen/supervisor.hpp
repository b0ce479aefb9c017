#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/platform/process.hpp"

// The career supervisor: runs the career screen and each career race as child processes of this
// executable, one at a time, and picks the next child from the code the last one leaves with.
// The children hand each other their state only through files in the data directory.
namespace quor_app::career_screen {

// The career automation setting, QUOR_CAREER_AUTO.
struct Automation {
  enum class Kind : std::uint8_t { none, season, offer, offer_choice, number };
  Kind kind = Kind::none;
  std::int32_t value = 0;  // offer_choice and number
  bool operator==(const Automation&) const = default;
};

// The setting's text, unchanged: "season", "offer", "o" and a signed 32-bit number (an offer
// choice), a signed 32-bit number (race automation); anything else, an empty text or none is
// none.
Automation automation_of(std::optional<std::string_view> text);
// The setting as the environment holds it now (`auto` of the career's automation).
Automation automation();

inline constexpr std::string_view race_settings_file = "career-race.ini";
inline constexpr std::string_view race_result_file = "career-race.result";
inline constexpr std::string_view event_file = "career-event.txt";

// The data directory the children use: the value after the last "--data-dir" that has one
// among the passed-on arguments, else the default one.
std::filesystem::path data_dir_of(const std::vector<std::string>& passed_on);

// The ticks an automated race drives: 50000 for a Le Mans race (a line "series = le_mans" in the
// race settings file), else 36000; a file that cannot be read counts as no such line.
std::string_view automated_ticks(const std::filesystem::path& race_settings);

// The supervisor's child chooser over one executable, data directory and passed-on arguments.
class Chooser {
 public:
  Chooser(std::filesystem::path exe, std::filesystem::path data_dir, std::vector<std::string> passed_on)
      : exe_(std::move(exe)), data_dir_(std::move(data_dir)), passed_on_(std::move(passed_on)) {}

  // The career screen's command.
  process::Command screen() const;
  // The next child for a code: 21 the career screen, 22 a race, else none. A race whose old
  // result cannot be deleted (anything but its absence) is not started: the chooser gives none
  // and keeps the error.
  std::optional<process::Command> operator()(std::int32_t code);
  const std::optional<std::string>& error() const noexcept { return error_; }

 private:
  std::filesystem::path exe_;
  std::filesystem::path data_dir_;
  std::vector<std::string> passed_on_;
  std::optional<std::string> error_;
};

// The supervisor over the arguments after "--career", with `exe` as every child's program;
// the last child's exit code, or the first error.
[[nodiscard]] Result<int> supervise_with(const std::filesystem::path& exe, const std::vector<std::string>& args);
// The same with this program as every child.
[[nodiscard]] Result<int> supervise(const std::vector<std::string>& args);

}  // namespace quor_app::career_screen
