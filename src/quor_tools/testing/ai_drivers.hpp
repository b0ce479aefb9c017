#pragma once

// Test support for the AI driver's control law: an AI data set built in memory on the square
// test loop, a tuning set whose values each test can change, and cars placed on the line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quor_formats/track/ai_config.hpp"
#include "quor_tools/ai/ai_driver/ai_data.hpp"
#include "quor_tools/ai/ai_driver/driver.hpp"
#include "quor_tools/ai/ai_driver/parameters.hpp"
#include "quor_tools/testing/race_lines.hpp"

namespace quor_tools::test {

// Braking and cruising distances that grow with speed; the cruise tables twice the brake ones.
inline std::vector<quor_formats::ai::GripTable> grip_tables(float scale) {
  return {{1.0f, {{10.0f, 10.0f * scale}, {30.0f, 56.0f * scale}, {60.0f, 200.0f * scale}}},
          {1.5f, {{10.0f, 8.0f * scale}, {30.0f, 45.0f * scale}, {60.0f, 160.0f * scale}}}};
}

// The 800 m square loop (20 gates a side) with a brake line at the start of each side. Its
// normals are turned inwards, to the right of travel, as the line's smoothed normals point.
inline ai_driver::AiData square_data() {
  auto track = square_loop(200.0f, 20);
  for (auto& gate : track.gates) {
    gate.normal[0] = -gate.normal[0];
    gate.normal[2] = -gate.normal[2];
  }
  track.brake_lines.clear();
  for (std::size_t side = 0; side < 4; ++side) {
    track.brake_lines.push_back({side * 20, quor_formats::ai::BrakeData{30.0f, 12.0f, 25.0f, 1.0f, 1.0f}});
  }
  ai_driver::AiData data;
  data.line = *ai_driver::Line::make(track);
  for (const auto& [gate, brake] : track.brake_lines) {
    data.brake_lines.emplace_back(data.line.distances()[data.line.slot_of_gate()[gate]], brake);
  }
  data.brake_grip = grip_tables(1.0f);
  data.cruise_grip = grip_tables(2.0f);
  return data;
}

// The traffic group's values, which the sample installation leaves at 0: cars see, follow,
// pass and avoid each other with these.
inline void fill_traffic(ai_driver::Parameters& p) {
  p.tgOffsetMergeFactor = 1.0f;
  p.brTargetSpeedBig = 3.0f;
  p.avStoppedSpeed = 1.0f;
  p.avSimilarDirectionMaxAngle = 0.5f;
  p.avBufferZone = 1.0f;
  p.avBufferZoneBaseSpeed = 20.0f;
  p.safe_separation_distance_small = 2.0f;
  p.safe_separation_distance_large = 6.0f;
  p.avSlowSpeed = 20.0f;
  p.avSeparationSpeedDiff = 10.0f;
  p.avPercentagePedalPushDistance = 1.0f;
  p.brake_for_vehicle_cruise_speed = 5.0f;
  p.braking_buffer_distance = 6.0f;
  p.avETAReactionTime = 0.5f;
  p.avMinRacingSpeed = 5.0f;
  p.avMaxRacingAngleFromTrack = 30.0f;
  p.avPassAngle = 0.3f;
  p.avPassSideSpeedNear = 1.0f;
  p.avPassSideSpeedFar = 3.0f;
  p.avPassMaxSpareRoom = 3.0f;
  p.avPassMaxRelativeSpeed = 10.0f;
  p.avOffsetMergeFactor = 2.0f;
  p.ovSpeedDifference = 1.0f;
  p.ovContinueSpeedDifference = -2.0f;
  p.ovRejectDistance = 60.0f;
  p.ovSideRejectDistance = 3.0f;
  p.ovAutoAcceptDistance = 10.0f;
  p.ovTime = 6.0f;
  p.ovFollowDistance = 8.0f;
  p.ovDecisionTimeOut = 1.0f;
  p.ovSafeSeparationDistance = 0.5f;
  p.ovDesiredSeparationDistance = 2.0f;
  p.ovMinFireTime = 1.0f;
  p.ovOffsetMergeFactor = 2.0f;
  p.ovOffsetMergeFactorCorner = 1.0f;
  p.asRejectDistance = 3.0f;
  p.asOffsetMergeFactor = 1.0f;
  p.contactZone = 0.2f;
  p.rtStuckTime = 3.0f;
  p.rtStuckDistanceSq = 1.0f;
}

// A driver's tuning set with every group given a workable value.
inline ai_driver::Parameters driver_parameters() {
  ai_driver::Parameters p;
  p.laDistMin = 8.0f;
  p.laDistMax = 30.0f;
  p.laAngleMin = 0.02f;
  p.laAngleMax = 0.2f;
  p.laSpeedMin = 10.0f;
  p.laSpeedMax = 50.0f;
  p.laStepMax = 2.0f;
  p.laStepProportion = 0.2f;
  p.laDistExtraMin = 4.0f;
  p.laSpeedExtraMin = 2.0f;
  p.thTargetSmall = 0.3f;
  p.thTargetMedium = 0.7f;
  p.thTargetSpeedSmall = 1.0f;
  p.thTargetSpeedBig = 5.0f;
  p.thTargetMoveSpeed = 4.0f;
  p.thCornerLiftMin = 0.5f;
  p.thBrakeLineSpeedDrop = 2.0f;
  p.tgOffsetSpeedFactor = 0.9f;
  p.tgOffsetMaxForSpeed = 4.0f;
  p.raOffsetMergeFactor = 1.0f;
  p.raOffsetMergeFactorCornering = 0.5f;
  p.raOffsetMergeFactorAlone = 2.0f;
  p.raAloneDistanceOn = 60.0f;
  p.raAloneDistanceOff = 40.0f;
  p.raOffsetGenerateTime = 5.0f;
  p.crMaxTrackCurvature = 0.02f;
  p.stAngVelFactor = 0.1f;
  p.stAngleFactorMin = 1.0f;
  p.stProportionRabbitWhenInAir = 0.3f;
  p.throttleSlideLiftStartAngle = 0.2f;
  p.throttleSlideLiftEndAngle = 0.5f;
  p.throttleSlideLiftMin = 0.3f;
  p.brakeCruiseExponent = 1.5f;
  p.steering_speed = 2.0f;
  p.brake_on_speed = 5.0f;
  p.brake_off_speed = 6.0f;
  p.throttle_on_speed = 3.0f;
  p.throttle_off_speed = 4.0f;
  p.corner_speed_in_ratio = 0.75f;
  p.corner_brake_distance_factor = 1.1f;
  p.throttle_confidence = 1.0f;
  p.throttle_corner_lift_start_angle = 1.0f;
  p.throttle_corner_lift_end_angle = 1.0f;
  p.thFollowSmall = 0.4f;
  p.thFollowMedium = 0.8f;
  p.thFollowDistBig = 30.0f;
  p.thFollowDistMedium = 15.0f;
  p.thFollowDistSmall = 5.0f;
  p.thFollowSpeedSmall = 2.0f;
  p.thFollowSpeedMedium = 5.0f;
  p.brFollowSpeedBrake = 0.5f;
  p.driver_view_angle = 60.0f;
  p.brakeBufferZone = 1.0f;
  p.brakeExtraPrediction = 1.2f;
  p.brake_for_vehicle_prediction_ratio = 1.0f;
  p.racingGripMultiplier = 1.0f;
  p.rtRetirementSpeed = 8.0f;
  p.rtStoppedSpeed = 1.0f;
  p.crashMinSpeed = 15.0f;
  p.crashFrontGrip = 0.8f;
  p.crashRearGrip = 0.4f;
  p.deviation_from_racing_line_small = 1.0f;
  p.deviation_from_racing_line_large = 2.0f;
  fill_traffic(p);
  return p;
}

// A car's view on the line at an arc and lateral offset, heading along the line at a speed. The
// world is right-handed with y up: the right axis is the forward turned clockwise seen from above.
inline ai_driver::View view_on(const ai_driver::Line& line, float arc, float offset, float speed) {
  const ai_driver::LineSample at = line.at(arc);
  ai_driver::View v;
  const auto& f = at.direction;
  v.forward = {f[0], 0.0f, f[2], 0.0f};
  v.right = {-f[2], 0.0f, f[0], 0.0f};
  v.up = {0.0f, 1.0f, 0.0f, 0.0f};
  v.position = {at.position[0] + at.normal[0] * offset, 0.0f, at.position[2] + at.normal[2] * offset, 1.0f};
  v.velocity = {f[0] * speed, 0.0f, f[2] * speed, 0.0f};
  v.steering_lock = 0.5f;
  v.half_width = 0.9f;
  v.front = 2.2f;
  v.rear = -2.2f;
  v.wheel_flags = {0, 0, 1, 1};
  v.wheel_speeds = {speed, speed, speed, speed};
  return v;
}

// The same car as another driver sees it.
inline ai_driver::Other other_from(const ai_driver::View& v, std::uint32_t index) {
  ai_driver::Other o;
  o.velocity = v.velocity;
  o.index = index;
  o.position = {v.position[0], v.position[1], v.position[2]};
  o.forward = {v.forward[0], v.forward[1], v.forward[2]};
  o.right = {v.right[0], v.right[1], v.right[2]};
  o.half_width = v.half_width;
  o.front = v.front;
  o.rear = v.rear;
  return o;
}

}  // namespace quor_tools::test
