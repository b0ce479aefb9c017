#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_tools/race/line.hpp"
#include "quor_tools/race/virtual_race.hpp"

// The standings of one race: how far every entrant has come along the racing line, when each of
// its laps ended, who has finished, the running order and the result lines. Distances are
// metres along the line, times race-clock seconds given by the caller.
namespace quor_tools::race {

// Why an entrant left the race.
enum class Out : std::uint8_t { Stopped, Wrecked, Retired, Disqualified };

// Racing, Finished or Estimated; an entrant out of the race carries its reason.
class Status {
 public:
  enum class Kind : std::uint8_t { Racing, Finished, Estimated, Out };

  static constexpr Status racing() noexcept { return Status(Kind::Racing, Out::Stopped); }
  static constexpr Status finished() noexcept { return Status(Kind::Finished, Out::Stopped); }
  static constexpr Status estimated() noexcept { return Status(Kind::Estimated, Out::Stopped); }
  static constexpr Status out(Out reason) noexcept { return Status(Kind::Out, reason); }

  constexpr Kind kind() const noexcept { return kind_; }
  // The reason; meaningful for Out only.
  constexpr Out reason() const noexcept { return reason_; }
  constexpr bool is(Kind kind) const noexcept { return kind_ == kind; }

  constexpr bool operator==(const Status& other) const noexcept {
    return kind_ == other.kind_ && (kind_ != Kind::Out || reason_ == other.reason_);
  }

 private:
  constexpr Status(Kind kind, Out reason) noexcept : kind_(kind), reason_(reason) {}
  Kind kind_;
  Out reason_;
};

// "Racing", "Finished", "Estimated" or "Out(Reason)", as the event records print a status.
std::string status_text(const Status& status);

// One entrant.
struct Car {
  std::optional<double> finish;   // race-clock time of the finish, actual or estimated
  std::vector<double> lap_ends;   // race-clock time at the end of each completed lap
  double distance = 0.0;          // past the start line; negative behind it on the grid
  double last_position = 0.0;     // the last sampled distance along the line
  Status status = Status::racing();
};

// x wrapped into [-L/2, L/2) for a lap of length L.
double wrap(double x, double lap_length) noexcept;

class Standings {
 public:
  // A circuit race of `race_laps` laps: every position and the start point projected onto the
  // line; each entrant's distance is its projection less the start's, wrapped into half a lap
  // either side of the line.
  static Standings make(const ai_driver::Line& line, std::uint32_t race_laps, const ai_driver::Vec3& start,
                        std::span<const ai_driver::Vec3> positions);
  // A point-to-point run of one lap from the start point to the finish point (at least 1 m).
  static Standings new_run(const ai_driver::Line& line, const ai_driver::Vec3& start, const ai_driver::Vec3& finish,
                           std::span<const ai_driver::Vec3> positions);

  // A restart: the entrants built again from the positions; the time limit, estimator and laps
  // stay.
  void reset(const ai_driver::Line& line, std::span<const ai_driver::Vec3> positions);

  // One tick: every position projected onto the line, then `step`.
  void update(const ai_driver::Line& line, std::span<const ai_driver::Vec3> positions,
              std::span<const std::size_t> line_finishers, double now);
  // One tick from distances along the line. Entrants among the line finishers finish only by
  // their own lap timing (`line_crossing`), never by distance.
  void step(std::span<const double> samples, std::span<const std::size_t> line_finishers, double now);
  // A lap-timed entrant completed `completed` laps.
  void line_crossing(std::size_t index, std::uint32_t completed, double now);
  // Closes the race: listed players still racing retire; other entrants still racing stop when
  // standing still with no player out on the track, else get an estimated finish.
  void finalize(std::span<const double> speeds, std::span<const std::size_t> players, double now);

  // The running order, leader first.
  std::vector<std::size_t> order() const;
  // 1-based place of the entrant in the order, 0 when absent.
  std::size_t position(std::size_t index) const;
  bool over() const noexcept;
  // The leader has finished or is on its last lap within 250 m of the line (never with a time
  // limit).
  bool leader_flag() const;
  // One line per entrant in running order: "1. Name  result".
  std::vector<std::string> classification(std::span<const std::string> names) const;
  // Distance gaps to the entrants ahead and behind, when both are racing.
  std::pair<std::optional<double>, std::optional<double>> neighbour_gaps(std::size_t index) const;
  // A distance along the line as the seconds it takes at the lap estimator's pace: metres over
  // the lap length, times the estimated base lap time. None without an estimator or a lap length.
  std::optional<double> gap_seconds(double metres) const;
  // Each entrant's 0-based place within its class (classes clamped to 0 .. 5).
  std::vector<std::size_t> class_positions(std::span<const std::int32_t> classes) const;
  // The order sorted again by progress, estimated entrants' progress scaled by their factor.
  std::vector<std::size_t> lemans_results_order(std::span<const double> factors) const;
  // The shortest lap (seconds, 1-based lap number), the earliest among equals.
  std::optional<std::pair<double, std::size_t>> best_lap(std::size_t index) const;
  std::vector<double> lap_times(std::size_t index) const;

  // Laps of progress; beyond the lap target folded onto the last lap when the race has 1 to 51.
  double folded_progress(std::size_t index) const;

  std::optional<double> time_limit;
  std::optional<virtual_race::LapEstimator> estimator;
  std::vector<Car> cars;
  double lap_length = 0.0;
  float start_distance = 0.0f;
  std::uint32_t race_laps = 1;
  bool ended = false;

 private:
  std::vector<Car> entrants(const ai_driver::Line& line, std::span<const ai_driver::Vec3> positions) const;
  bool laps_in_fold_range() const noexcept { return race_laps >= 1 && race_laps <= 51; }
};

// "M:SS.mmm" (minutes unpadded), e.g. 65.0424 s gives 1:05.042; negative and NaN give 0:00.000.
std::string format_time(double seconds);
// "MM:SS.hh" with hundredths, or "--:--:--" for no time.
std::string format_lemans_time(double seconds);

// The player's 0-based starting slot for a grid choice from `base` (1-based) spread over
// `range` slots of a field of `field_size`; `draw(n)` returns a whole number below n.
std::size_t grid_slot(std::uint32_t base, std::uint32_t range, std::size_t field_size,
                      const std::function<std::size_t(std::size_t)>& draw);

}  // namespace quor_tools::race
