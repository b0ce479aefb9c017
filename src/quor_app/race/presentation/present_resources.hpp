#pragma once

#include <cstdint>
#include <optional>

#include "quor_app/menus/front_end/screen.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/race/events/drift_event.hpp"
#include "quor_app/race/events/touge_event.hpp"
#include "quor_app/race/presentation/le_mans_event.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_world/core/vector.hpp"

// The resources of the modules around the drive that its frame chain reads: each holds only what
// the driving keys, the driving text and the frame's record look at. Their modules own them and
// insert them; a missing one means the module is not in the run.
// The engine sound (quor_app::engine_sound::EngineSound) is its own module's: quor_app/audio/engine_sound.hpp.


// The drift event (quor_app::drift_event::DriftEvent) is its own module's: quor_app/race/events/drift_event.hpp.

// The touge duel (quor_app::touge_event::TougeEvent) is its own module's: quor_app/race/events/touge_event.hpp.


// The replay (quor_app::replay::Replay) is its own module's: quor_app/replay/replay.hpp.

// The options screen (quor_app::front_end::FrontEnd) is its own module's: quor_app/menus/front_end/screen.hpp.

