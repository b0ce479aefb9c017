#pragma once

#include <string>

#include "quor_engine/render/phase.hpp"

// What other modules read of the main pass the materials draw.
namespace quor_engine::render::material {

// On a main-world mesh entity: its draws are never batched with their neighbours' (each phase
// item's batch key is made its own).
struct NoAutomaticBatching {};

// The name of the work of the graph's node that draws a phase kind in the main pass
// ("quor_engine::render::material::forward(opaque)" and the like).
std::string forward_work(phase::Kind kind);

}  // namespace quor_engine::render::material
