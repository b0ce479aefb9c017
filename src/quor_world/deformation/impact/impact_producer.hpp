#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quor_world/body/impact_body.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/impact/deformation_impact.hpp"
#include "quor_world/deformation/impact/impact_generation.hpp"
#include "quor_world/deformation/impact/impact_response.hpp"

// The fixed pipeline from one solved contact set of a deforming body to its dent: impact
// generation, the contact frame, the collision-body kick, the lattice's deformation impact and the
// body's response. Every stage works on copies; the first failure ends the pipeline.
namespace quor_world::impact_producer {

// The lattice relaxation of the deformation impact.
struct Relaxation {
  Vec4 reference;
  std::uint32_t settle_mode = 0;
  float settle_offset = 0.0f;
  float settle_gain = 0.0f;
  float displacement_threshold = 0.0f;
  float step = 0.0f;
  float damping = 0.0f;
  float carry = 0.0f;
  std::uint32_t pass_count = 1;
  std::uint32_t passes = 0;
  bool clip = false;
};

// What the response stage takes besides the lattice, the records and the contacts.
struct Response {
  std::optional<std::vector<float>> magnitudes;  // one per contact
  Vec4 base;
  float depth_scale = 0.0f;
  float push_gain = 0.0f;
  std::uint8_t pushed = 0;
  std::uint8_t ignore_depths = 0;
};

struct Input {
  std::vector<impact_generation::Contact> contacts;  // 1..80
  std::vector<std::uint8_t> strengths;                // 400
  std::vector<deformation_impact::Node> nodes;        // 400
  std::vector<deformation_impact::Edge> edges;
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  std::uint32_t nz = 0;
  impact_generation::Parameters generation;  // its pose is the body pose
  impact_body::Body body;                    // its pose is taken from the generation parameters
  Relaxation relaxation;
  Response response;
};

struct Output {
  impact_generation::Output generation;
  impact_body::Output body;
  deformation_impact::Output deformation;
  impact_response::Output response;
  Mat4 contact_frame;
};

// The stages' own inputs and working lists, kept by a caller that runs the pipeline again and
// again so that, once grown, a run asks nothing of the heap.
struct Work {
  impact_generation::Input generation;
  deformation_impact::Input impact;
  deformation_impact::Scratch denting;
  impact_response::Input response;
};

[[nodiscard]] Result<Output> calculate(const Input& input);
// The same on an input the caller gives up: its strengths, lattice and magnitudes are handed on to
// the stages rather than copied.
[[nodiscard]] Result<Output> calculate(Input&& input);
// The same on an input and into an output the caller keeps, with its working lists: the input's
// lists are lent to the stages and come back as they were (whatever becomes of the run), but for
// its lattice nodes, which the deformation takes over as its output's: they come back holding the
// output's old list, whatever it held; the output is overwritten.
[[nodiscard]] Result<void> calculate_in(Input& input, Output& out, Work& work);

}  // namespace quor_world::impact_producer
