/*
 * Builds a driver's `Parameters` from the AI data by walking tables that tie each key to its
 * source, its default and the member it fills. `Parameters::make` runs `read` over the main table
 * and, when both drift switches are on, over the drift table as well. `read` looks plain values up
 * in the driver, vehicle or behaviour values and evaluates mappings at the given difficulty and
 * characteristic. The first required key or mapping that is absent ends the work with an error
 * naming it, so a caller gets either a complete record or a message, never a half-filled one.
 */
#include "quor_tools/ai/ai_driver/parameters.hpp"

#include <span>

#include "quor_base/text/convert.hpp"

namespace quor_tools::ai_driver {
namespace {

// Where a field's value comes from; the "_or" sources give the field's default when the key is
// absent.
enum class Source : std::uint8_t { driver, vehicle, mapping, driver_or, vehicle_or, behaviour_or };

// One field: its key, source, default and place in the record. Flags are true for any number
// but 0; counts take the number truncated toward zero, negative ones 0.
template <class Record>
struct Entry {
  // Both the name looked up in the data and the name shown in an error. It is a view and owns
  // nothing, which suits the tables here because their keys are string literals that live as long
  // as the program.
  std::string_view key;
  Source source = Source::driver;
  // Only the "_or" sources ever use this. For `driver`, `vehicle` and `mapping` the value is
  // either found or the read fails, so the 0 that the tables give there is a filler and not a
  // default that could take effect.
  float fallback = 0.0f;
  // The `entry` overloads set exactly one of these three member pointers and leave the others
  // null. `read` tests each of them and writes through those that are set, so an entry with none
  // set would be looked up and then dropped without a word.
  float Record::* number = nullptr;
  bool Record::* flag = nullptr;
  std::uint32_t Record::* count = nullptr;
};

// Three overloads differ only in the type of the member pointer, so the type of the field in the
// record decides how its value is stored. Changing a field from float to bool needs no edit in the
// table, but it does change the meaning: a configured 0.5 would then be read as true. A field of
// some other type fails to compile until it gets an overload and a pointer of its own.
template <class Record>
constexpr Entry<Record> entry(std::string_view key, Source source, float fallback, float Record::* field) {
  return {key, source, fallback, field, nullptr, nullptr};
}
template <class Record>
constexpr Entry<Record> entry(std::string_view key, Source source, float fallback, bool Record::* field) {
  return {key, source, fallback, nullptr, field, nullptr};
}
// For whole-number fields. The default is still given as a float, because it goes through the same
// conversion as a configured value.
template <class Record>
constexpr Entry<Record> entry(std::string_view key, Source source, float fallback, std::uint32_t Record::* field) {
  return {key, source, fallback, nullptr, nullptr, field};
}

// The size must match the list. One entry too many does not compile, but one too few leaves a
// default entry at the end, without a key and with the required source `driver`, which makes
// `read` fail for ordinary data. To add a parameter, add the field, a line here and one to the
// count. The order of the lines matters only for which absent key is reported first. The
// `absMinWheelLock` default of 0.7 lies above the 0.3 of `absMaxWheelLock` on purpose of the
// measure: `anti_lock_cap` compares wheel speed with car speed, and a lower ratio means more lock.
constexpr std::array<Entry<Parameters>, 181> fields{{
    entry("laDistMin", Source::driver, 0.0f, &Parameters::laDistMin),
    entry("laDistMax", Source::driver, 0.0f, &Parameters::laDistMax),
    entry("laAngleMin", Source::driver, 0.0f, &Parameters::laAngleMin),
    entry("laAngleMax", Source::driver, 0.0f, &Parameters::laAngleMax),
    entry("laSpeedMin", Source::driver, 0.0f, &Parameters::laSpeedMin),
    entry("laSpeedMax", Source::driver, 0.0f, &Parameters::laSpeedMax),
    entry("laStepMax", Source::driver, 0.0f, &Parameters::laStepMax),
    entry("laStepProportion", Source::driver, 0.0f, &Parameters::laStepProportion),
    entry("laDistExtraMin", Source::driver, 0.0f, &Parameters::laDistExtraMin),
    entry("laSpeedExtraMin", Source::driver, 0.0f, &Parameters::laSpeedExtraMin),
    entry("thTargetSmall", Source::driver, 0.0f, &Parameters::thTargetSmall),
    entry("thTargetMedium", Source::driver, 0.0f, &Parameters::thTargetMedium),
    entry("thTargetSpeedSmall", Source::driver, 0.0f, &Parameters::thTargetSpeedSmall),
    entry("thTargetSpeedBig", Source::driver, 0.0f, &Parameters::thTargetSpeedBig),
    entry("thTargetMoveSpeed", Source::driver, 0.0f, &Parameters::thTargetMoveSpeed),
    entry("thCornerLiftMin", Source::driver, 0.0f, &Parameters::thCornerLiftMin),
    entry("thBrakeLineSpeedDrop", Source::driver, 0.0f, &Parameters::thBrakeLineSpeedDrop),
    entry("tgOffsetSpeedFactor", Source::driver, 0.0f, &Parameters::tgOffsetSpeedFactor),
    entry("tgOffsetMaxForSpeed", Source::driver, 0.0f, &Parameters::tgOffsetMaxForSpeed),
    entry("raGenerateRandomOffsets", Source::driver, 0.0f, &Parameters::raGenerateRandomOffsets),
    entry("raOffsetMergeFactor", Source::driver, 0.0f, &Parameters::raOffsetMergeFactor),
    entry("raOffsetMergeFactorCornering", Source::driver, 0.0f, &Parameters::raOffsetMergeFactorCornering),
    entry("raOffsetMergeFactorAlone", Source::driver, 0.0f, &Parameters::raOffsetMergeFactorAlone),
    entry("raAloneDistanceOn", Source::driver, 0.0f, &Parameters::raAloneDistanceOn),
    entry("raAloneDistanceOff", Source::driver, 0.0f, &Parameters::raAloneDistanceOff),
    entry("raOffsetGenerateTime", Source::driver, 0.0f, &Parameters::raOffsetGenerateTime),
    entry("crMaxTrackCurvature", Source::driver, 0.0f, &Parameters::crMaxTrackCurvature),
    entry("stAngVelFactor", Source::vehicle, 0.0f, &Parameters::stAngVelFactor),
    entry("stAngleFactorMin", Source::vehicle, 0.0f, &Parameters::stAngleFactorMin),
    entry("stProportionRabbitWhenInAir", Source::driver, 0.0f, &Parameters::stProportionRabbitWhenInAir),
    entry("throttleSlideLiftStartAngle", Source::vehicle, 0.0f, &Parameters::throttleSlideLiftStartAngle),
    entry("throttleSlideLiftEndAngle", Source::vehicle, 0.0f, &Parameters::throttleSlideLiftEndAngle),
    entry("throttleSlideLiftMin", Source::vehicle, 0.0f, &Parameters::throttleSlideLiftMin),
    entry("brakeCruiseExponent", Source::vehicle, 0.0f, &Parameters::brakeCruiseExponent),
    entry("tcMinSpeed", Source::vehicle_or, 1.0f, &Parameters::tcMinSpeed),
    entry("tcMaxSpeed", Source::vehicle_or, 20.0f, &Parameters::tcMaxSpeed),
    entry("tcMinLevel", Source::vehicle_or, 0.0f, &Parameters::tcMinLevel),
    entry("tcMaxLevel", Source::vehicle_or, 0.5f, &Parameters::tcMaxLevel),
    entry("tcMaxWheelSpin", Source::vehicle_or, 2.0f, &Parameters::tcMaxWheelSpin),
    entry("absMinSpeed", Source::vehicle_or, 5.0f, &Parameters::absMinSpeed),
    entry("absMinWheelLock", Source::vehicle_or, 0.7f, &Parameters::absMinWheelLock),
    entry("absMaxWheelLock", Source::vehicle_or, 0.3f, &Parameters::absMaxWheelLock),
    entry("absMinBrake", Source::vehicle_or, 0.2f, &Parameters::absMinBrake),
    entry("pidProportionalGain", Source::vehicle, 0.0f, &Parameters::pidProportionalGain),
    entry("pidIntegralGain", Source::vehicle, 0.0f, &Parameters::pidIntegralGain),
    entry("pidDerivativeGain", Source::vehicle, 0.0f, &Parameters::pidDerivativeGain),
    entry("pidProportionalLimit", Source::vehicle, 0.0f, &Parameters::pidProportionalLimit),
    entry("pidIntegralLimit", Source::vehicle, 0.0f, &Parameters::pidIntegralLimit),
    entry("pidDerivativeLimit", Source::vehicle, 0.0f, &Parameters::pidDerivativeLimit),
    entry("pidOutputLimit", Source::vehicle, 0.0f, &Parameters::pidOutputLimit),
    entry("pidPredictionMultiplierLowSpeed", Source::vehicle_or, -1.0f, &Parameters::pidPredictionMultiplierLowSpeed),
    entry("pidPredictionMultiplierHighSpeed", Source::vehicle_or, 0.8f, &Parameters::pidPredictionMultiplierHighSpeed),
    entry("pidPredictionLowSpeed", Source::vehicle_or, 10.0f, &Parameters::pidPredictionLowSpeed),
    entry("pidPredictionHighSpeed", Source::vehicle_or, 20.0f, &Parameters::pidPredictionHighSpeed),
    entry("pidAgainstCornerMinAngle", Source::vehicle_or, 0.0f, &Parameters::pidAgainstCornerMinAngle),
    entry("pidAgainstCornerMaxAngle", Source::vehicle_or, 30.0f, &Parameters::pidAgainstCornerMaxAngle),
    entry("steering_speed", Source::mapping, 0.0f, &Parameters::steering_speed),
    entry("brake_on_speed", Source::mapping, 0.0f, &Parameters::brake_on_speed),
    entry("brake_off_speed", Source::mapping, 0.0f, &Parameters::brake_off_speed),
    entry("throttle_on_speed", Source::mapping, 0.0f, &Parameters::throttle_on_speed),
    entry("throttle_off_speed", Source::mapping, 0.0f, &Parameters::throttle_off_speed),
    entry("corner_speed_in_ratio", Source::mapping, 0.0f, &Parameters::corner_speed_in_ratio),
    entry("corner_brake_distance_factor", Source::mapping, 0.0f, &Parameters::corner_brake_distance_factor),
    entry("throttle_confidence", Source::mapping, 0.0f, &Parameters::throttle_confidence),
    entry("throttle_corner_lift_start_angle", Source::mapping, 0.0f, &Parameters::throttle_corner_lift_start_angle),
    entry("throttle_corner_lift_end_angle", Source::mapping, 0.0f, &Parameters::throttle_corner_lift_end_angle),
    entry("thFollowSmall", Source::driver, 0.0f, &Parameters::thFollowSmall),
    entry("thFollowMedium", Source::driver, 0.0f, &Parameters::thFollowMedium),
    entry("thFollowDistBig", Source::driver, 0.0f, &Parameters::thFollowDistBig),
    entry("thFollowDistMedium", Source::driver, 0.0f, &Parameters::thFollowDistMedium),
    entry("thFollowDistSmall", Source::driver, 0.0f, &Parameters::thFollowDistSmall),
    entry("thFollowSpeedSmall", Source::driver, 0.0f, &Parameters::thFollowSpeedSmall),
    entry("thFollowSpeedMedium", Source::driver, 0.0f, &Parameters::thFollowSpeedMedium),
    entry("brFollowSpeedBrake", Source::driver, 0.0f, &Parameters::brFollowSpeedBrake),
    entry("ovRejectDistance", Source::driver_or, 60.0f, &Parameters::ovRejectDistance),
    entry("ovSideRejectDistance", Source::driver_or, 12.0f, &Parameters::ovSideRejectDistance),
    entry("ovSpeedDifference", Source::driver_or, 0.1f, &Parameters::ovSpeedDifference),
    entry("ovContinueSpeedDifference", Source::driver_or, -2.0f, &Parameters::ovContinueSpeedDifference),
    entry("ovTime", Source::driver_or, 3.0f, &Parameters::ovTime),
    entry("ovAutoAcceptDistance", Source::driver_or, 3.0f, &Parameters::ovAutoAcceptDistance),
    entry("ovSlowSpeed", Source::driver_or, 12.0f, &Parameters::ovSlowSpeed),
    entry("ovSlowRejectDistance", Source::driver_or, 12.0f, &Parameters::ovSlowRejectDistance),
    entry("ovFollowDistance", Source::driver_or, 3.0f, &Parameters::ovFollowDistance),
    entry("ovDecisionTimeOut", Source::driver_or, 0.25f, &Parameters::ovDecisionTimeOut),
    entry("ovSafeSeparationDistance", Source::driver_or, 1.0f, &Parameters::ovSafeSeparationDistance),
    entry("ovDesiredSeparationDistance", Source::driver_or, 2.5f, &Parameters::ovDesiredSeparationDistance),
    entry("ovMinFireTime", Source::driver_or, 3.0f, &Parameters::ovMinFireTime),
    entry("ovOffsetMergeFactor", Source::driver_or, 4.0f, &Parameters::ovOffsetMergeFactor),
    entry("ovOffsetMergeFactorCorner", Source::driver_or, 0.5f, &Parameters::ovOffsetMergeFactorCorner),
    entry("ovMinCornerCurvature", Source::driver_or, 0.001f, &Parameters::ovMinCornerCurvature),
    entry("ovMaxCornerCurvature", Source::driver_or, 0.04f, &Parameters::ovMaxCornerCurvature),
    entry("asRejectDistance", Source::driver_or, 10.0f, &Parameters::asRejectDistance),
    entry("asOffsetMergeFactor", Source::driver_or, 4.0f, &Parameters::asOffsetMergeFactor),
    entry("asTargetBuffer", Source::driver_or, -2.0f, &Parameters::asTargetBuffer),
    entry("alongside_front_projection_on_distance", Source::mapping, 0.0f, &Parameters::alongside_front_projection_on_distance),
    entry("alongside_front_projection_off_distance", Source::mapping, 0.0f, &Parameters::alongside_front_projection_off_distance),
    entry("alongside_rear_projection_on_distance", Source::mapping, 0.0f, &Parameters::alongside_rear_projection_on_distance),
    entry("alongside_rear_projection_off_distance", Source::mapping, 0.0f, &Parameters::alongside_rear_projection_off_distance),
    entry("alongside_min_space_to_leave_distance", Source::mapping, 0.0f, &Parameters::alongside_min_space_to_leave_distance),
    entry("alongside_max_space_to_leave_distance", Source::mapping, 0.0f, &Parameters::alongside_max_space_to_leave_distance),
    entry("alongside_yield_distance", Source::mapping, 0.0f, &Parameters::alongside_yield_distance),
    entry("alongside_yield_max_brake", Source::mapping, 0.0f, &Parameters::alongside_yield_max_brake),
    entry("alongside_yield_min_speed_diff", Source::mapping, 0.0f, &Parameters::alongside_yield_min_speed_diff),
    entry("alongside_yield_max_speed_diff", Source::mapping, 0.0f, &Parameters::alongside_yield_max_speed_diff),
    entry("alongside_yield_follow_distance", Source::mapping, 0.0f, &Parameters::alongside_yield_follow_distance),
    entry("alongside_yield_extra_respect_distance", Source::mapping, 0.0f, &Parameters::alongside_yield_extra_respect_distance),
    entry("coYieldMinSpeed", Source::driver_or, 16.0f, &Parameters::coYieldMinSpeed),
    entry("coYieldDistToLimit", Source::driver_or, 1.0f, &Parameters::coYieldDistToLimit),
    entry("avPassAngle", Source::driver_or, 0.15f, &Parameters::avPassAngle),
    entry("avSimilarDirectionMaxAngle", Source::driver_or, 0.5f, &Parameters::avSimilarDirectionMaxAngle),
    entry("avPassSlowSpeed", Source::driver_or, 15.0f, &Parameters::avPassSlowSpeed),
    entry("avPassMaxSpareRoom", Source::driver_or, 4.0f, &Parameters::avPassMaxSpareRoom),
    entry("avPassSideSpeedNear", Source::driver_or, 2.0f, &Parameters::avPassSideSpeedNear),
    entry("avPassSideSpeedFar", Source::driver_or, 10.0f, &Parameters::avPassSideSpeedFar),
    entry("avPassMaxRelativeSpeed", Source::driver_or, 20.0f, &Parameters::avPassMaxRelativeSpeed),
    entry("avSeparationSpeedDiff", Source::driver_or, 5.0f, &Parameters::avSeparationSpeedDiff),
    entry("avSlowSpeed", Source::driver_or, 40.0f, &Parameters::avSlowSpeed),
    entry("avPercentagePedalPushDistance", Source::driver_or, 1.2f, &Parameters::avPercentagePedalPushDistance),
    entry("brakeBufferZone", Source::vehicle, 0.0f, &Parameters::brakeBufferZone),
    entry("brakeExtraPrediction", Source::vehicle, 0.0f, &Parameters::brakeExtraPrediction),
    entry("safe_separation_distance_small", Source::mapping, 0.0f, &Parameters::safe_separation_distance_small),
    entry("safe_separation_distance_large", Source::mapping, 0.0f, &Parameters::safe_separation_distance_large),
    entry("brake_for_vehicle_prediction_ratio", Source::mapping, 0.0f, &Parameters::brake_for_vehicle_prediction_ratio),
    entry("brake_for_vehicle_cruise_speed", Source::mapping, 0.0f, &Parameters::brake_for_vehicle_cruise_speed),
    entry("driver_view_angle", Source::mapping, 0.0f, &Parameters::driver_view_angle),
    entry("avETAReactionTime", Source::driver_or, 2.0f, &Parameters::avETAReactionTime),
    entry("avDecisionTime", Source::driver_or, 0.25f, &Parameters::avDecisionTime),
    entry("avBufferZone", Source::driver_or, 2.0f, &Parameters::avBufferZone),
    entry("avBufferZoneBaseSpeed", Source::driver_or, 10.0f, &Parameters::avBufferZoneBaseSpeed),
    entry("avOffsetMergeFactor", Source::driver_or, 5.0f, &Parameters::avOffsetMergeFactor),
    entry("avMinRacingSpeed", Source::driver_or, 4.0f, &Parameters::avMinRacingSpeed),
    entry("avMaxRacingAngleFromTrack", Source::driver_or, 0.785f, &Parameters::avMaxRacingAngleFromTrack),
    entry("avMinSpeedNormal", Source::driver_or, 0.0f, &Parameters::avMinSpeedNormal),
    entry("avMinSpeedSlow", Source::driver_or, 9.0f, &Parameters::avMinSpeedSlow),
    entry("avStoppedSpeed", Source::driver_or, 1.0f, &Parameters::avStoppedSpeed),
    entry("avStoppedTargetSpeed", Source::driver_or, 30.0f, &Parameters::avStoppedTargetSpeed),
    entry("avNormalTargetSpeed", Source::driver_or, 200.0f, &Parameters::avNormalTargetSpeed),
    entry("avWrongWayTargetSpeed", Source::driver_or, 5.0f, &Parameters::avWrongWayTargetSpeed),
    entry("avAvoidAlongside", Source::driver_or, 1.0f, &Parameters::avAvoidAlongside),
    entry("avFigureOfEightTrack", Source::driver_or, 0.0f, &Parameters::avFigureOfEightTrack),
    entry("braking_buffer_distance", Source::mapping, 0.0f, &Parameters::braking_buffer_distance),
    entry("rcMergeFactor", Source::driver_or, 1.0f, &Parameters::rcMergeFactor),
    entry("rcCollisionTimeOut", Source::driver_or, 2.0f, &Parameters::rcCollisionTimeOut),
    entry("rtStuckTime", Source::driver_or, 20.0f, &Parameters::rtStuckTime),
    entry("rtStuckDistanceSq", Source::driver_or, 25.0f, &Parameters::rtStuckDistanceSq),
    entry("rtPlayerDistanceSq", Source::driver_or, 10000.0f, &Parameters::rtPlayerDistanceSq),
    entry("tgOffsetMergeFactor", Source::driver_or, 2.5f, &Parameters::tgOffsetMergeFactor),
    entry("brTargetSpeedBig", Source::driver_or, 2.0f, &Parameters::brTargetSpeedBig),
    entry("contactZone", Source::driver_or, 0.1f, &Parameters::contactZone),
    entry("deviation_from_racing_line_small", Source::mapping, 0.0f, &Parameters::deviation_from_racing_line_small),
    entry("deviation_from_racing_line_large", Source::mapping, 0.0f, &Parameters::deviation_from_racing_line_large),
    entry("mistake_probability", Source::mapping, 0.0f, &Parameters::mistake_probability),
    entry("mistake_brake_heavy_factor", Source::mapping, 0.0f, &Parameters::mistake_brake_heavy_factor),
    entry("mistake_brake_light_factor", Source::mapping, 0.0f, &Parameters::mistake_brake_light_factor),
    entry("mistake_brake_late_factor", Source::mapping, 0.0f, &Parameters::mistake_brake_late_factor),
    entry("mistake_brake_early_factor", Source::mapping, 0.0f, &Parameters::mistake_brake_early_factor),
    entry("mistake_brake_spin_factor", Source::mapping, 0.0f, &Parameters::mistake_brake_spin_factor),
    entry("mistake_powerout_spin_factor", Source::mapping, 0.0f, &Parameters::mistake_powerout_spin_factor),
    entry("generateMistakes", Source::driver_or, 0.0f, &Parameters::generateMistakes),
    entry("mkNumBrakeLinesBeforeMistakes", Source::driver_or, 3.0f, &Parameters::mkNumBrakeLinesBeforeMistakes),
    entry("mistakeEntrySpinRearGrip", Source::vehicle, 0.0f, &Parameters::mistakeEntrySpinRearGrip),
    entry("mistakePowerSpinRearGrip", Source::vehicle, 0.0f, &Parameters::mistakePowerSpinRearGrip),
    entry("mistakeBrakeLockGrip", Source::vehicle, 0.0f, &Parameters::mistakeBrakeLockGrip),
    entry("racingGripMultiplier", Source::vehicle, 0.0f, &Parameters::racingGripMultiplier),
    entry("crashFrontGrip", Source::vehicle, 0.0f, &Parameters::crashFrontGrip),
    entry("crashRearGrip", Source::vehicle, 0.0f, &Parameters::crashRearGrip),
    entry("crashMinSpeed", Source::vehicle, 0.0f, &Parameters::crashMinSpeed),
    entry("rtRetirementSpeed", Source::driver, 0.0f, &Parameters::rtRetirementSpeed),
    entry("rtStoppedSpeed", Source::driver_or, 0.5f, &Parameters::rtStoppedSpeed),
    entry("damage_retirement_ratio", Source::mapping, 0.0f, &Parameters::damage_retirement_ratio),
    entry("coLetPassDistance", Source::driver_or, 30.0f, &Parameters::coLetPassDistance),
    entry("coLetPassThrottleRatio", Source::driver_or, 0.8f, &Parameters::coLetPassThrottleRatio),
    entry("tgNonOptimalSpeedFactor", Source::driver_or, 0.8f, &Parameters::tgNonOptimalSpeedFactor),
    entry("behaviour_race_damaged", Source::behaviour_or, 1.0f, &Parameters::behaviour_race_damaged),
    entry("behaviour_controlled_stop", Source::behaviour_or, 1.0f, &Parameters::behaviour_controlled_stop),
    entry("behaviour_race_start", Source::behaviour_or, 1.0f, &Parameters::behaviour_race_start),
    entry("rsEndSpeed1", Source::driver_or, 30.0f, &Parameters::rsEndSpeed1),
    entry("rsEndSpeed2", Source::driver_or, 50.0f, &Parameters::rsEndSpeed2),
    entry("rsOffsetMergeFactor1", Source::driver_or, 0.25f, &Parameters::rsOffsetMergeFactor1),
    entry("rsOffsetMergeFactor2", Source::driver_or, 1.0f, &Parameters::rsOffsetMergeFactor2),
    entry("rsTimeout", Source::driver_or, 10.0f, &Parameters::rsTimeout),
}};

// Kept apart from the main table so that its required keys are demanded only from data with
// drifting switched on. The rule about the size holds here too. The entries draw on three sources:
// mostly the vehicle values, with `thBrakeLineHoldTimeDrift` from the driver values and
// `drift_skill` and `drift_position` from mappings.
constexpr std::array<Entry<Drift>, 17> drift_fields{{
    entry("driftStAngVelFactor", Source::vehicle, 0.0f, &Drift::driftStAngVelFactor),
    entry("driftAngleRangeMin", Source::vehicle, 0.0f, &Drift::driftAngleRangeMin),
    entry("driftAngleRangeMax", Source::vehicle, 0.0f, &Drift::driftAngleRangeMax),
    entry("driftAngleMax", Source::vehicle, 0.0f, &Drift::driftAngleMax),
    entry("driftMinGrip", Source::vehicle, 0.0f, &Drift::driftMinGrip),
    entry("driftMaxGrip", Source::vehicle, 0.0f, &Drift::driftMaxGrip),
    entry("driftStartAngle", Source::vehicle, 0.0f, &Drift::driftStartAngle),
    entry("driftEndAngle", Source::vehicle, 0.0f, &Drift::driftEndAngle),
    entry("driftMergeFactor", Source::vehicle, 0.0f, &Drift::driftMergeFactor),
    entry("driftSpeedMin", Source::vehicle, 0.0f, &Drift::driftSpeedMin),
    entry("driftGripFront", Source::vehicle, 0.0f, &Drift::driftGripFront),
    entry("driftInitiateGrip", Source::vehicle_or, 1.2f, &Drift::driftInitiateGrip),
    entry("driftRacingGrip", Source::vehicle_or, 1.1f, &Drift::driftRacingGrip),
    entry("driftBrakeLineAdvance", Source::vehicle_or, 8.0f, &Drift::driftBrakeLineAdvance),
    entry("thBrakeLineHoldTimeDrift", Source::driver_or, 0.2f, &Drift::thBrakeLineHoldTimeDrift),
    entry("drift_skill", Source::mapping, 0.0f, &Drift::drift_skill),
    entry("drift_position", Source::mapping, 0.0f, &Drift::drift_position),
}};

// Returns an optional so that a key that is absent can be told from one that holds 0. That matters
// for the "_or" sources: an `ovTime` configured as 0 stays 0, and only a missing `ovTime` becomes
// 3.
std::optional<float> value_of(const Values& values, std::string_view key) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// Fills the record entry by entry in table order and stops at the first failure. Fields before
// that point are already written by then, so the record must be thrown away on an error, as `make`
// does by returning only the message. Being a template over the record, it serves `Parameters` and
// `Drift` with the same rules.
template <class Record>
std::expected<void, std::string> read(Record& record, std::span<const Entry<Record>> entries, const AiData& data,
                                      float difficulty, const Characteristic& characteristic) {
  for (const Entry<Record>& e : entries) {
    // Starts from the default, so an "_or" source whose key is absent needs no branch of its own:
    // the lookup finds nothing and this value stands. With `tcMaxSpeed` absent the result is 20;
    // with 35 configured it is 35.
    float value = e.fallback;
    switch (e.source) {
      case Source::driver:
      case Source::driver_or:
        // Both driver sources share this lookup and part ways only when the key is absent:
        // `driver` fails, while `driver_or` falls through to the `break` with its default intact.
        // The two vehicle sources below follow the same pattern on the vehicle values.
        if (const auto v = value_of(data.driver, e.key)) {
          value = *v;
        } else if (e.source == Source::driver) {
          return std::unexpected("AI driver config " + std::string(e.key) + " absent");
        }
        break;
      case Source::vehicle:
      case Source::vehicle_or:
        if (const auto v = value_of(data.vehicle, e.key)) {
          value = *v;
        } else if (e.source == Source::vehicle) {
          return std::unexpected("AI vehicle config " + std::string(e.key) + " absent");
        }
        break;
      case Source::behaviour_or:
        // There is no required form of this source, so a missing behaviour key can never fail the
        // read. The three behaviours in the main table default to 1, which means that data has to
        // name one and set it to 0 to turn its value to zero.
        if (const auto v = value_of(data.behaviour, e.key)) value = *v;
        break;
      case Source::mapping: {
        // Mappings have no default either. Unlike the other sources, this one does not yield a
        // stored number but an object that is evaluated on the spot, so the record keeps the
        // result for one difficulty and one set of characteristics. If either changes, the
        // parameters have to be made again.
        const auto found = data.mappings.find(e.key);
        if (found == data.mappings.end()) return std::unexpected("AI mapping " + std::string(e.key) + " absent");
        // Each mapping names the characteristic it depends on, and the callable turns that name
        // into a number. With the one from `characteristics_of`, a name that the row lacks gives
        // 1, so it does not stop the read. The difficulty is passed on as it came, without a range
        // check here.
        value = found->second.evaluate(difficulty, characteristic(found->second.characteristic));
        break;
      }
    }
    if (e.number) record.*(e.number) = value;
    // The comparison is with exactly 0, so 0.5 and -1 both set the flag, and so does a value that
    // is not a number, since it compares unequal to 0.
    if (e.flag) record.*(e.flag) = value != 0.0f;
    // A plain cast from a negative or too large float to an unsigned integer is undefined in C++,
    // hence the saturating one. A value of 3.9 gives 3 and -2 gives 0.
    if (e.count) record.*(e.count) = quor_base::saturating_cast<std::uint32_t>(value);
  }
  return {};
}

}  // namespace

// Wraps a row of named values as the lookup that `make` and `read` expect. The lambda captures the
// pointer and not the row, so the row must outlive the returned callable and any copy of it. Later
// changes to the row show up in later calls.
Characteristic characteristics_of(const Values* row) {
  return [row](std::string_view name) {
    // No row at all is a valid case and behaves like an empty one: each name gives 1. A caller
    // without characteristics can therefore pass null and needs no special path.
    if (row == nullptr) return 1.0f;
    const auto found = row->find(name);
    return found == row->end() ? 1.0f : found->second;
  };
}

// Gathers the factors into one array whose order carries meaning. Position 5 holds the power-out
// spin factor, in line with `output_laws`, where mistake kind 5 is the power spin, so reordering
// the list would break that match. The last place is the extra factor, which `make` sets to 0.
std::array<float, 7> Parameters::mistake_factors() const noexcept {
  return {mistake_brake_heavy_factor, mistake_brake_light_factor, mistake_brake_late_factor,
          mistake_brake_early_factor, mistake_brake_spin_factor,  mistake_powerout_spin_factor,
          mistake_extra_factor};
}

std::expected<Parameters, std::string> Parameters::make(const AiData& data, float difficulty,
                                                        const Characteristic& characteristic) {
  Parameters p;
  // The template argument has to be written out: a `std::array` converts to a `std::span`, but
  // such conversions are not considered while a template argument is being deduced. The message is
  // wrapped anew because `read` returns an expected of void and this function one of `Parameters`.
  if (auto done = read<Parameters>(p, fields, data, difficulty, characteristic); !done) {
    return std::unexpected(std::move(done.error()));
  }
  // This factor has no line in the table and so cannot be configured: it is 0 whatever the data
  // says.
  p.mistake_extra_factor = 0.0f;
  // Both switches must be on. Otherwise the drift table is not read at all, so data without any
  // drift keys still gives valid parameters, and the control code has to test `p.drift` before
  // using it, as `output_laws` does when it picks the yaw gain.
  if (data.switch_("behaviour_drift") && data.switch_("test_drift")) {
    Drift drift;
    // Once drifting is switched on, its required keys are as binding as the main ones: a single
    // missing one fails the whole call instead of giving a driver that merely does not drift.
    if (auto done = read<Drift>(drift, drift_fields, data, difficulty, characteristic); !done) {
      return std::unexpected(std::move(done.error()));
    }
    // Stored only after the read has succeeded, so `p.drift` never holds a partly filled record.
    p.drift = drift;
  }
  return p;
}

}  // namespace quor_tools::ai_driver
