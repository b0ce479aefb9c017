#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The race-state vector that every speech condition reads: 391 floats, filled each frame by the
// collector. Its slots are named once, here, in three ranges: the fixed names (slots 0 to 138),
// nine per-car kinds for cars 1 to 20 (139 to 318) and three per-key-driver kinds for key
// drivers 1 to 24 (319 to 390). Code names a slot through `slot("name")`, which is checked when
// it compiles, or through `ai_slot` and `key_slot`; no module writes a slot by bare number.
namespace quor_tools::speech {

using Slot = std::uint16_t;

inline constexpr std::size_t slot_count = 391;
using Values = std::array<float, slot_count>;

// The fixed names in slot order.
inline constexpr std::array<std::string_view, 139> fixed_names{
    "inRace", "inIntroRace", "endRace", "onStartingGrid", "isDestructionDerby", "playerPos", "playerTime",
    "playerFinished", "leadingCarKeyDriver", "leadingCarTeam", "playerStartPosPercentage", "raceWinnerTeam",
    "totalDam", "teammateNumber", "wonChampionship", "playerLap", "isFinalRace", "isFinalCareerEvent",
    "playerCollision", "carPosPlus1Time", "carPosMinus1Time", "carAheadLap", "carBehindLap", "raceTime",
    "isNormalRace", "playerHasTeammate", "plTimeInCurrentPos", "leadTimeInCurrentPos",
    "plus1TimeInCurrentPos", "minus1TimeInCurrentPos", "carBehindDistance", "carAheadDistance",
    "playerCarSpeed", "noCollisionTime", "playerMovedTrackPos", "carAheadTerminal", "carBehindTerminal",
    "carAheadSpeed", "carBehindSpeed", "playerLapDist", "carPosMinus1KeyDriver", "numCarsInRace",
    "coolFinish", "numRaceWins", "numEventWins", "racesCurTrack", "startAfterRestart", "isNetRace",
    "isTestDrive", "isHeadToHead", "firstCarFinished", "playerPrevPosition", "teamToBeatNum",
    "plBestPosInRace", "isTouge", "isLeMans", "isDriftBattle", "terminalDam", "bodyDam", "frontDam",
    "rearDam", "rightDam", "leftDam", "engDam", "radiatorDam", "gearboxDam", "tyreDamage", "frontTyreDamage",
    "rearTyreDam", "frontRightTyreDam", "frontLeftTyreDam", "rearRightTyreDam", "rearLeftTyreDam",
    "damLastAccident", "damageTakenInPrevLap", "lossRightWing", "lossLeftWing", "lossFrontWing",
    "lossRearWing", "lossDoor", "lossBumper", "looseBonnet", "isPlayerCarOpenCockpit", "hitAnotherCar",
    "carToCarCollision", "AITermUserImpact", "noRestartOptionEnabled", "terminalDamageCount",
    "hasNoDamageObj", "anyDamageIndOn", "droveOffTrack", "timeOffTrack", "wrongWayTime", "satOnTrackTime",
    "slipStreamTime", "isDriftFreeStyle", "isDownhillDrift", "bonusObjWinPos", "driverChampWinPos",
    "1_2Finish", "playerCrossedSFLine", "currentTrackLaps", "currentPaceTime", "numRunningCars",
    "playerPrevLapTime", "maxPlayerCarSpeed", "playerCarRevRatio", "playerGoodStart", "carsPlayerOverTook",
    "usedFlashback", "newWorldRecord", "newPersonalBest", "targetTime", "targetSpeed", "targetDamage",
    "aiSpin", "aiRoll", "playerVehicleID", "teammateVehicleID", "teammateCollision",
    "playerCollWithKeyPlayer", "keyDriversOut", "keyTeamInRace", "isDrift", "teammatePos", "teammateLap",
    "currentDriftType", "lostCombo", "teammateFinished", "teammateTermDam", "teammateTotDam",
    "teamDriverChampWinPos", "playerCollideWithTeammate", "tmTimeInCurrentPos", "teamDamFromCollision",
    "teammateTyreBlown", "teammateSpun", "teammateRoll", "teammateEngBlown",
};

// The per-car kinds, in kind order; the slot of car n (1 to 20) is ai_first + 20 kind + (n - 1).
enum class AiKind : std::uint8_t { Collision, CollisionDam, Distance, TermDam, TyreBlown, EngBlown, Spun, Roll, ForcedRetire };
inline constexpr std::array<std::string_view, 9> ai_kind_names{
    "Collision", "CollisionDam", "Distance", "TermDam", "TyreBlown", "EngBlown", "Spun", "Roll", "ForcedRetire"};

// The per-key-driver kinds; the slot of key driver n (1 to 24) is key_first + 24 kind + (n - 1).
enum class KeyKind : std::uint8_t { Collision, CollisionDam, TermDam };
inline constexpr std::array<std::string_view, 3> key_kind_names{"Collision", "CollisionDam", "TermDam"};

inline constexpr std::size_t ai_cars = 20;
inline constexpr std::size_t key_drivers = 24;

// The three ranges, back to back and filling the vector.
inline constexpr std::size_t fixed_first = 0;
inline constexpr std::size_t ai_first = fixed_first + fixed_names.size();
inline constexpr std::size_t key_first = ai_first + ai_cars * ai_kind_names.size();
static_assert(ai_first == 139 && key_first == 319);
static_assert(key_first + key_drivers * key_kind_names.size() == slot_count);

namespace detail {
// Not constexpr: reaching it while `slot` is evaluated stops the compile at the unknown name.
void unknown_parameter_name();
}  // namespace detail

// The slot of a fixed name, found when the code compiles.
consteval Slot slot(std::string_view name) {
  for (std::size_t i = 0; i < fixed_names.size(); ++i) {
    if (fixed_names[i] == name) return static_cast<Slot>(fixed_first + i);
  }
  detail::unknown_parameter_name();
  return 0;
}

// The slot of kind `kind` of car n (1 to 20) and of key driver n (1 to 24).
constexpr Slot ai_slot(AiKind kind, std::size_t n) {
  return static_cast<Slot>(ai_first + ai_cars * static_cast<std::size_t>(kind) + (n - 1));
}
constexpr Slot key_slot(KeyKind kind, std::size_t n) {
  return static_cast<Slot>(key_first + key_drivers * static_cast<std::size_t>(kind) + (n - 1));
}

// The slot a parameter name addresses: a fixed name exactly, else "AI" or "Key", a run of
// decimal digits (leading zeros allowed) naming car 1 to 20 or key driver 1 to 24, and one of the
// kinds exactly. Any other name, the empty one included, addresses slot 0.
Slot known(std::string_view name) noexcept;

}  // namespace quor_tools::speech
