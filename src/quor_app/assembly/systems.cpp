/*
 * Registers the drive's systems with the engine application under the labels that other modules
 * order by. The simulation tick and the discipline ticks go into the fixed-rate stage, the start
 * lights and the frame chain into the per-frame update stage. A discipline tick is tied to the
 * simulation tick by label alone, so the two may be registered in either order.
 */
#include "quor_app/assembly/systems.hpp"

#include <utility>

#include "quor_app/camera/free_look.hpp"
#include "quor_app/race/presentation/drive_present.hpp"
#include "quor_app/race/start/start_lights.hpp"
#include "quor_app/race/tick/drive_actions.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_app/race/tick/float_check.hpp"

namespace quor_app::assembly {

void add_drive_tick(quor_engine::App& app, quor_engine::SystemFn tick) {
  app.add_system_fn(quor_engine::Stage::fixed_update, std::string(drive_tick_label), std::move(tick));
}

void add_frame_chain(quor_engine::App& app) {
  app.add_system_fn(quor_engine::Stage::update, "quor_app::update_start_lights", update_start_lights_system());
  // The chain fixes the order of its five systems among themselves; the start lights stand outside
  // it and get no order against it here.
  app.add_chain(quor_engine::Stage::update, {{"quor_app::drive_actions", drive_actions_system()},
                                             {"quor_app::free_look::update", free_look::update()},
                                             {std::string(drive_present_label), drive_present_system()},
                                             {std::string(dynamic_props::present_label),
                                              [state = dynamic_props::PresentState{}](quor_engine::ecs::World& w) mutable {
                                                // The state lives in the lambda, hence `mutable`,
                                                // and so carries over from one frame to the next.
                                                return dynamic_props::present_system(w, state);
                                              }},
                                             {std::string(dynamic_props::float_check_label),
                                              dynamic_props::float_check_system()}});
}

void add_discipline_tick(quor_engine::App& app, std::string name, quor_engine::SystemFn tick) {
  app.add_system_fn(quor_engine::Stage::fixed_update, std::move(name), std::move(tick)).after(drive_tick_label);
}

}  // namespace quor_app::assembly
