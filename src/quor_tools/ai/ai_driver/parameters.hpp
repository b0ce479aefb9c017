#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quor_tools/ai/ai_driver/ai_data.hpp"

// The whole tuning set of one AI driver, built once at race set-up from its car type's AI data:
// fixed driver and vehicle configuration values, values that parameter mappings give for the
// race's difficulty and the driver's characteristics, and behaviour switches. Every field is named
// exactly as its configuration key and read in the order declared here; the record is plain data.
namespace quor_tools::ai_driver {

// The drift group: read only when both "behaviour_drift" and "test_drift" are on.
struct Drift {
  float driftStAngVelFactor = 0.0f;
  float driftAngleRangeMin = 0.0f;
  float driftAngleRangeMax = 0.0f;
  float driftAngleMax = 0.0f;
  float driftMinGrip = 0.0f;
  float driftMaxGrip = 0.0f;
  float driftStartAngle = 0.0f;
  float driftEndAngle = 0.0f;
  float driftMergeFactor = 0.0f;
  float driftSpeedMin = 0.0f;
  float driftGripFront = 0.0f;
  float driftInitiateGrip = 0.0f;
  float driftRacingGrip = 0.0f;
  float driftBrakeLineAdvance = 0.0f;
  float thBrakeLineHoldTimeDrift = 0.0f;
  float drift_skill = 0.0f;
  float drift_position = 0.0f;
  bool operator==(const Drift&) const = default;
};

// A driver characteristic by name (the characteristic a mapping reads).
using Characteristic = std::function<float(std::string_view)>;

// The lookup of a driver with a characteristics row: the row's value, or 1 for a name the row
// lacks and for a driver without a row.
Characteristic characteristics_of(const Values* row);

struct Parameters {
  float laDistMin = 0.0f;
  float laDistMax = 0.0f;
  float laAngleMin = 0.0f;
  float laAngleMax = 0.0f;
  float laSpeedMin = 0.0f;
  float laSpeedMax = 0.0f;
  float laStepMax = 0.0f;
  float laStepProportion = 0.0f;
  float laDistExtraMin = 0.0f;
  float laSpeedExtraMin = 0.0f;
  float thTargetSmall = 0.0f;
  float thTargetMedium = 0.0f;
  float thTargetSpeedSmall = 0.0f;
  float thTargetSpeedBig = 0.0f;
  float thTargetMoveSpeed = 0.0f;
  float thCornerLiftMin = 0.0f;
  float thBrakeLineSpeedDrop = 0.0f;
  float tgOffsetSpeedFactor = 0.0f;
  float tgOffsetMaxForSpeed = 0.0f;
  bool raGenerateRandomOffsets = false;
  float raOffsetMergeFactor = 0.0f;
  float raOffsetMergeFactorCornering = 0.0f;
  float raOffsetMergeFactorAlone = 0.0f;
  float raAloneDistanceOn = 0.0f;
  float raAloneDistanceOff = 0.0f;
  float raOffsetGenerateTime = 0.0f;
  float crMaxTrackCurvature = 0.0f;
  float stAngVelFactor = 0.0f;
  float stAngleFactorMin = 0.0f;
  float stProportionRabbitWhenInAir = 0.0f;
  float throttleSlideLiftStartAngle = 0.0f;
  float throttleSlideLiftEndAngle = 0.0f;
  float throttleSlideLiftMin = 0.0f;
  float brakeCruiseExponent = 0.0f;
  float tcMinSpeed = 0.0f;
  float tcMaxSpeed = 0.0f;
  float tcMinLevel = 0.0f;
  float tcMaxLevel = 0.0f;
  float tcMaxWheelSpin = 0.0f;
  float absMinSpeed = 0.0f;
  float absMinWheelLock = 0.0f;
  float absMaxWheelLock = 0.0f;
  float absMinBrake = 0.0f;
  float pidProportionalGain = 0.0f;
  float pidIntegralGain = 0.0f;
  float pidDerivativeGain = 0.0f;
  float pidProportionalLimit = 0.0f;
  float pidIntegralLimit = 0.0f;
  float pidDerivativeLimit = 0.0f;
  float pidOutputLimit = 0.0f;
  float pidPredictionMultiplierLowSpeed = 0.0f;
  float pidPredictionMultiplierHighSpeed = 0.0f;
  float pidPredictionLowSpeed = 0.0f;
  float pidPredictionHighSpeed = 0.0f;
  float pidAgainstCornerMinAngle = 0.0f;
  float pidAgainstCornerMaxAngle = 0.0f;
  float steering_speed = 0.0f;
  float brake_on_speed = 0.0f;
  float brake_off_speed = 0.0f;
  float throttle_on_speed = 0.0f;
  float throttle_off_speed = 0.0f;
  float corner_speed_in_ratio = 0.0f;
  float corner_brake_distance_factor = 0.0f;
  float throttle_confidence = 0.0f;
  float throttle_corner_lift_start_angle = 0.0f;
  float throttle_corner_lift_end_angle = 0.0f;
  float thFollowSmall = 0.0f;
  float thFollowMedium = 0.0f;
  float thFollowDistBig = 0.0f;
  float thFollowDistMedium = 0.0f;
  float thFollowDistSmall = 0.0f;
  float thFollowSpeedSmall = 0.0f;
  float thFollowSpeedMedium = 0.0f;
  float brFollowSpeedBrake = 0.0f;
  float ovRejectDistance = 0.0f;
  float ovSideRejectDistance = 0.0f;
  float ovSpeedDifference = 0.0f;
  float ovContinueSpeedDifference = 0.0f;
  float ovTime = 0.0f;
  float ovAutoAcceptDistance = 0.0f;
  float ovSlowSpeed = 0.0f;
  float ovSlowRejectDistance = 0.0f;
  float ovFollowDistance = 0.0f;
  float ovDecisionTimeOut = 0.0f;
  float ovSafeSeparationDistance = 0.0f;
  float ovDesiredSeparationDistance = 0.0f;
  float ovMinFireTime = 0.0f;
  float ovOffsetMergeFactor = 0.0f;
  float ovOffsetMergeFactorCorner = 0.0f;
  float ovMinCornerCurvature = 0.0f;
  float ovMaxCornerCurvature = 0.0f;
  float asRejectDistance = 0.0f;
  float asOffsetMergeFactor = 0.0f;
  float asTargetBuffer = 0.0f;
  float alongside_front_projection_on_distance = 0.0f;
  float alongside_front_projection_off_distance = 0.0f;
  float alongside_rear_projection_on_distance = 0.0f;
  float alongside_rear_projection_off_distance = 0.0f;
  float alongside_min_space_to_leave_distance = 0.0f;
  float alongside_max_space_to_leave_distance = 0.0f;
  float alongside_yield_distance = 0.0f;
  float alongside_yield_max_brake = 0.0f;
  float alongside_yield_min_speed_diff = 0.0f;
  float alongside_yield_max_speed_diff = 0.0f;
  float alongside_yield_follow_distance = 0.0f;
  float alongside_yield_extra_respect_distance = 0.0f;
  float coYieldMinSpeed = 0.0f;
  float coYieldDistToLimit = 0.0f;
  float avPassAngle = 0.0f;
  float avSimilarDirectionMaxAngle = 0.0f;
  float avPassSlowSpeed = 0.0f;
  float avPassMaxSpareRoom = 0.0f;
  float avPassSideSpeedNear = 0.0f;
  float avPassSideSpeedFar = 0.0f;
  float avPassMaxRelativeSpeed = 0.0f;
  float avSeparationSpeedDiff = 0.0f;
  float avSlowSpeed = 0.0f;
  float avPercentagePedalPushDistance = 0.0f;
  float brakeBufferZone = 0.0f;
  float brakeExtraPrediction = 0.0f;
  float safe_separation_distance_small = 0.0f;
  float safe_separation_distance_large = 0.0f;
  float brake_for_vehicle_prediction_ratio = 0.0f;
  float brake_for_vehicle_cruise_speed = 0.0f;
  float driver_view_angle = 0.0f;
  float avETAReactionTime = 0.0f;
  float avDecisionTime = 0.0f;
  float avBufferZone = 0.0f;
  float avBufferZoneBaseSpeed = 0.0f;
  float avOffsetMergeFactor = 0.0f;
  float avMinRacingSpeed = 0.0f;
  float avMaxRacingAngleFromTrack = 0.0f;
  float avMinSpeedNormal = 0.0f;
  float avMinSpeedSlow = 0.0f;
  float avStoppedSpeed = 0.0f;
  float avStoppedTargetSpeed = 0.0f;
  float avNormalTargetSpeed = 0.0f;
  float avWrongWayTargetSpeed = 0.0f;
  bool avAvoidAlongside = false;
  bool avFigureOfEightTrack = false;
  float braking_buffer_distance = 0.0f;
  float rcMergeFactor = 0.0f;
  float rcCollisionTimeOut = 0.0f;
  float rtStuckTime = 0.0f;
  float rtStuckDistanceSq = 0.0f;
  float rtPlayerDistanceSq = 0.0f;
  float tgOffsetMergeFactor = 0.0f;
  float brTargetSpeedBig = 0.0f;
  float contactZone = 0.0f;
  float deviation_from_racing_line_small = 0.0f;
  float deviation_from_racing_line_large = 0.0f;
  float mistake_probability = 0.0f;
  float mistake_brake_heavy_factor = 0.0f;
  float mistake_brake_light_factor = 0.0f;
  float mistake_brake_late_factor = 0.0f;
  float mistake_brake_early_factor = 0.0f;
  float mistake_brake_spin_factor = 0.0f;
  float mistake_powerout_spin_factor = 0.0f;
  float mistake_extra_factor = 0.0f;  // no key: always 0
  bool generateMistakes = false;
  std::uint32_t mkNumBrakeLinesBeforeMistakes = 0;
  float mistakeEntrySpinRearGrip = 0.0f;
  float mistakePowerSpinRearGrip = 0.0f;
  float mistakeBrakeLockGrip = 0.0f;
  float racingGripMultiplier = 0.0f;
  float crashFrontGrip = 0.0f;
  float crashRearGrip = 0.0f;
  float crashMinSpeed = 0.0f;
  float rtRetirementSpeed = 0.0f;
  float rtStoppedSpeed = 0.0f;
  float damage_retirement_ratio = 0.0f;
  float coLetPassDistance = 0.0f;
  float coLetPassThrottleRatio = 0.0f;
  float tgNonOptimalSpeedFactor = 0.0f;
  bool behaviour_race_damaged = false;
  bool behaviour_controlled_stop = false;
  bool behaviour_race_start = false;
  float rsEndSpeed1 = 0.0f;
  float rsEndSpeed2 = 0.0f;
  float rsOffsetMergeFactor1 = 0.0f;
  float rsOffsetMergeFactor2 = 0.0f;
  float rsTimeout = 0.0f;
  std::optional<Drift> drift;

  // The seven mistake weights in the order the mistake logic reads them, the last always 0.
  std::array<float, 7> mistake_factors() const noexcept;

  // Builds the set; the first required key missing in field order ends it with
  // "AI driver config {name} absent", "AI vehicle config {name} absent" or
  // "AI mapping {name} absent".
  [[nodiscard]] static std::expected<Parameters, std::string> make(const AiData& data, float difficulty,
                                                                   const Characteristic& characteristic);

  bool operator==(const Parameters&) const = default;
};

}  // namespace quor_tools::ai_driver
