#pragma once

// A double of a body's deformation callback chain for the tests of the deforming frames: it
// records who called it with which contacts, answers each contact with `response`, and may
// report a deformation or refuse one owner.
#include <optional>
#include <vector>

#include "quor_world/deformation/callback/deformation_callback_state.hpp"

namespace quor_world::test {

struct ChainCall {
  std::uint32_t owner = 0;
  std::vector<impact_generation::Contact> contacts;
  std::uint32_t generator = 0;
};

class RecordingChain final : public deformation_callback_state::Chain {
 public:
  mutable std::vector<ChainCall> calls;
  float response = 0.0f;
  bool respond = true;
  std::optional<deformation_callback_state::Deformation> deformation;
  std::optional<deformation_callback_state::Impact> impact;
  std::optional<std::uint32_t> refuse_owner;

  Result<deformation_callback_state::Report> run(const deformation_callback_state::CallbackInput& in) const override {
    calls.push_back({in.owner, in.contacts, in.generator});
    if (refuse_owner == in.owner) return fail("chain refused");
    deformation_callback_state::Report r;
    if (respond) r.responses = std::vector<float>(in.contacts.size(), response);
    r.deformation = deformation;
    r.impact = impact;
    return r;
  }
};

}  // namespace quor_world::test
