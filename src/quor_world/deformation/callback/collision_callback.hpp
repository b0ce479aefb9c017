#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/deformation/callback/contact_preparation.hpp"
#include "quor_world/deformation/callback/contact_reduction.hpp"
#include "quor_world/deformation/impact/impact_producer.hpp"

// The gate in front of the impact producer for one solved contact set of a deforming body: it
// decides whether there is anything to do, summarises the contacts, carries them into the body
// frame, activates the lattice on its first real use and runs the producer. It keeps no state.
namespace quor_world::collision_callback {

struct Input {
  // The contacts, the lattice (nodes, edges, counts), the body pose and everything else the
  // producer takes; its change flags and the marker below may be raised by an activation.
  impact_producer::Input producer;
  // The contact preparation's own parameters (relative velocity, speed curve, factors); its settle
  // input, normal, point and transform are filled here from the lattice and the contacts.
  contact_preparation::Input preparation;
  bool skip = false;        // the body's deformation is not to be processed for this set
  bool skip_again = false;  // a second reason, for the same
  std::uint8_t activation_marker = 0;
};

// What the activation's preparation reported about the contact set.
struct Activation {
  Vec4 point;      // in the deformation frame
  Vec4 direction;  // in the deformation frame
  float ratio = 0.0f;
  float ratio_again = 0.0f;
};

struct Output {
  impact_producer::Output producer;
  bool activated = false;
  std::optional<Activation> activation;
  std::uint8_t activation_marker = 0;  // as handed to the producer
};

// The callback's working lists, kept by a caller that calls it again and again.
struct Work {
  std::vector<contact_reduction::Record> records;
  deformation_settle::Output settled;
  deformation_settle::Scratch settling;
  impact_producer::Work producer;
};

// Nothing (not a failure) when there is nothing to do.
[[nodiscard]] Result<std::optional<Output>> calculate(const Input& input);
// The same with the preparation's settle step reached through `settle`.
[[nodiscard]] Result<std::optional<Output>> calculate(const Input& input, const deformation_settle::Service& settle);
// The same on an input the caller gives up: the producer works on its lists rather than a copy.
[[nodiscard]] Result<std::optional<Output>> calculate(Input&& input);
[[nodiscard]] Result<std::optional<Output>> calculate(Input&& input, const deformation_settle::Service& settle);
// The same on an input the caller keeps and gives up for the call (its preparation's settle lists
// are filled, its producer input is activated and lent to the producer), into an output and with
// working lists it keeps; false (not a failure) when there is nothing to do, `out` then untouched.
[[nodiscard]] Result<bool> calculate_in(Input& input, Output& out, Work& work,
                                        const deformation_settle::Service& settle = deformation_settle::standard());

}  // namespace quor_world::collision_callback
