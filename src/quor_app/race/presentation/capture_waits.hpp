#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/replay/replay.hpp"

// The resources of the audits, previews and replays that ride on a render run, as far as the
// capture reads them: their ready, finished and failed flags. Each belongs to its own module;
// until that module is built nothing inserts it, and the capture waits for none of them. A
// module that arrives takes its struct from here into its own header.
// The scene probe's cube (quor_app::scene_probe::Cube: ready, verified, off) is its own module's:
// quor_app/scene/probe/scene_probe.hpp.

// The replay's playback (quor_app::replay::Replay: playing, playback_time, advanced()) is its own
// module's: quor_app/replay/replay.hpp.

// The crowd preview's sweep (quor_app::crowd_preview::Sweep: failed(), finished()) is its own
// module's: quor_app/trials/crowd/crowd_preview_sweep.hpp.

// The graphics audit's sweep (quor_app::graphics_audit::Sweep: points, failed(), done) is its own
// module's: quor_app/trials/audit/sweep.hpp.

// The skid phase ledger (quor_app::skid_phase_ledger::Audit: ready(), failure()) is its own
// module's: quor_app/effects/ledgers/skid_phase_ledger.hpp.

// The colour-transmittance composer's ledger (quor_app::smoke_ct_neutral::Audit: state(),
// ready()) is its own module's: quor_app/effects/smoke_ct_neutral.hpp.

// The smoke boundary's ledger (quor_app::smoke_boundary::Audit: state(), ready()) is its own
// module's: quor_app/effects/smoke_boundary.hpp.

// The live smoke boundary's state (quor_app::smoke_boundary::live::State: failed()) is its own
// module's: quor_app/effects/smoke_boundary/live.hpp.

// The temporal audit (quor_app::temporal_audit::Audit: failed(), ready() per slot) is its own
// module's: quor_app/trials/temporal_audit.hpp.

// The OIT capacity audit (quor_app::oit_capacity_audit::Audit: failed(), ready()) is its own
// module's: quor_app/trials/audit/oit_capacity_audit.hpp.
