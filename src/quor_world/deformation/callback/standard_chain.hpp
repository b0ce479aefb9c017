#pragma once

#include "quor_world/deformation/callback/deformation_callback_state.hpp"
#include "quor_world/deformation/registration_parameters.hpp"

// The deformation callback chain a car's registration binds: one solved contact set goes through
// the collision callback (contact summary, lattice activation, impact producer) and what the
// producer made of it comes back as the chain's report: the consumed impulses, the impact record
// and, when the lattice moved, the deformation. It keeps no state between calls; its numbers are
// the car's deformation parameter blocks, read once when it is made.
namespace quor_world::standard_chain {

class Standard final : public deformation_callback_state::Chain {
 public:
  explicit Standard(const registration_parameters::Blocks& blocks) noexcept : blocks_(blocks) {}
  [[nodiscard]] Result<deformation_callback_state::Report> run(
      const deformation_callback_state::CallbackInput& input) const override;
  // The same into a kept report with the stages' lists kept in `work`: once they have grown, a run
  // asks nothing of the heap.
  [[nodiscard]] Result<void> run_into(const deformation_callback_state::CallbackInput& input,
                                      deformation_callback_state::Report& report,
                                      deformation_callback_state::ChainWork& work) const override;

 private:
  registration_parameters::Blocks blocks_;
};

}  // namespace quor_world::standard_chain
