/*
 * Runs a reset as a state machine stepped once per update: no job, a job waiting for its
 * placement, then a placed job running out. While no job exists, the car is followed along the
 * line and checked for rest. Once one does, the motion passed in is not looked at and only the
 * job's progress counts.
 */
#include "quor_tools/vehicle/source_vehicle/player_reset.hpp"

#include <algorithm>

namespace quor_tools::source_vehicle::player_reset {

namespace rl = quor_world::reset_lines;

std::optional<rl::TrackerLine> line_of(const quor_formats::progress::Progress& progress, bool backward) {
  std::vector<rl::LinePoint> points;
  points.reserve(progress.points.size());
  for (const auto& p : progress.points) points.push_back({p.position[0], p.position[1], p.position[2], p.distance});
  const bool closed = progress.kind == quor_formats::progress::Kind::circuit;
  return rl::TrackerLine::make(points, closed, backward, progress.total_distance);
}

void PlayerReset::restart() noexcept {
  tracker_ = {};
  detector_ = {};
  job_.reset();
  requested_ = false;
}

std::expected<Place, std::string> PlayerReset::put_back(Car& car, float target) const {
  for (std::uint64_t retries = 0; retries < max_retries; ++retries) {
    // Each try is measured from the same target, so the offsets are 0, 5, 10 and so on up to 75 m
    // and do not add up.
    const float distance = line_->step(target, static_cast<float>(retries) * retry_step);
    const auto [point, heading] = line_->point_at(distance);
    if (auto placed = car.place(point, heading); !placed) return std::unexpected(placed.error());
    // Overlap is asked of the car where it now stands, so the placement has to come first.
    auto taken = car.overlaps();
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return Place{retries, point, heading, distance};
  }
  return std::unexpected("no free place on the reset line");
}

std::expected<std::vector<Event>, std::string> PlayerReset::update(const Motion& motion, Car& car, bool detect) {
  std::vector<Event> steps;
  if (!line_) return steps;
  if (!job_) {
    tracker_.update(*line_, motion.position);
    const bool stopped =
        detect && detector_.update(motion.angular_velocity, motion.velocity, motion.speed, tick_seconds);
    if (!requested_ && !stopped) return steps;
    const bool automatic = !requested_;
    requested_ = false;
    // A car left at rest where it was put back is not reset again until it moves.
    detector_.timer = 3.0f;
    rl::Job job;
    job.duration = reset_seconds;
    job.target = rl::target(*line_, motion.position, tracker_.distance, motion.speed, false, line_->length());
    job_ = job;
    steps.push_back(Start{automatic, job.target});
    return steps;
  }
  job_->progress = std::min(job_->progress + tick_seconds / job_->duration, 1.0f);
  if (job_->state == 0 && job_->progress >= 0.5f) {
    auto placed = put_back(car, job_->target);
    if (!placed) {
      // The job is dropped before the error goes out, so the next update begins idle instead of
      // trying again.
      job_.reset();
      return std::unexpected(placed.error());
    }
    job_->state = 1;
    // The tracker was not fed during the job, so it is moved to the new spot here.
    tracker_.update(*line_, placed->point);
    steps.push_back(*placed);
  }
  if (job_->progress >= 1.0f) {
    job_.reset();
    steps.push_back(End{});
  }
  return steps;
}

}  // namespace quor_tools::source_vehicle::player_reset
