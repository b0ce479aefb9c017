/*
 * Builds the cockpit's driver in two stages: first everything that can fail is read and bound,
 * then the model's meshes and textures are put into the car. The interior supplies the seat, the
 * dummies and the neutral pose, while the shared animation file supplies the steering, lean and
 * reach clips. Clips are tied to joints by name and kept as indices into `driver.joints`, so that
 * list must keep its order afterwards. An absent seat or pose gives an empty result; a broken or
 * incomplete input gives an error. In both cases the car is left as it was.
 */
#include "quor_app/cockpit/driver/driver_append.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/render/neanim.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::driver {

namespace {

namespace fs = std::filesystem;
namespace neanim = quor_formats::neanim;

// Begins the name of each driver part, and is also what the count for the trace line looks for at
// the end of `append`.
inline constexpr std::string_view part_prefix = "interior/driver/";
inline constexpr std::string_view material_prefix = "car0/interior/driver/";

Result<std::vector<neanim::AnimSet>> read_sets(const fs::path& path) {
  QUOR_TRY(const auto bytes, read(path));
  // The tree reads its names from `bytes`, so `bytes` has to stay alive until the sets have been
  // made from the tree.
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), path));
  return reader(neanim::read_sets(tree), path);
}

Result<Matrix4> node_world(const quor_formats::pssg::Tree& tree, std::size_t node) {
  return reader(quor_formats::scene::node_matrix(tree, node));
}

// Where a dummy of the interior is: an animated node, under one, or still; none when the
// interior has no such node.
Result<std::optional<Target>> resolve(const quor_formats::pssg::Tree& tree, const Matrix4& anchor,
                                      const interior_anim::Interior* interior, std::string_view dummy) {
  // The animated nodes are tried first, by name alone. A dummy that moves itself must follow its
  // slot; going on to the tree search would tie it to a matrix taken once.
  if (interior != nullptr) {
    for (std::size_t k = 0; k < interior->nodes.size(); ++k) {
      if (interior->nodes[k].name == dummy) return std::optional<Target>(OnPart{k});
    }
  }
  const auto node = cockpit::named(tree, "NODE", dummy);
  // A missing dummy is not an error: the limb or lever simply has no target.
  if (!node) return std::optional<Target>();
  QUOR_TRY(const Matrix4 m, node_world(tree, *node));
  if (interior != nullptr) {
    // A dummy below an animated node keeps its matrix relative to that node, so `anchor` is not
    // applied here; only the still dummy further down is brought into car space by it.
    QUOR_TRY(const auto below, interior->below(tree, *node, m));
    if (below) return std::optional<Target>(UnderPart{below->first, below->second});
  }
  return std::optional<Target>(Fixed{matrix4::multiply(anchor, m)});
}

}  // namespace

// The joint numbers are positions in `joints`, so the result is only valid with that same list.
// Channels of other kinds, or for joints the figure lacks, are left out without an error, and the
// list may come back empty.
ChannelList bound(std::span<const Joint> joints, const neanim::Clip& clip) {
  ChannelList out;
  for (const auto& channel : clip.channels) {
    const bool rotation = channel.name == "rotation_quaternion";
    if (!rotation && channel.name != "translation") continue;
    const auto joint = std::ranges::find_if(joints, [&](const Joint& j) { return j.name == channel.target; });
    if (joint == joints.end()) continue;
    out.push_back({static_cast<std::size_t>(joint - joints.begin()), rotation, channel.keys});
  }
  return out;
}

Result<std::optional<Driver>> append(const fs::path& game_root, std::string_view stem_view,
                                     const quor_formats::pssg::Tree& tree, const Matrix4& anchor, Car& car,
                                     const interior_anim::Interior* interior, const reach::Setup* setup,
                                     const reach::Lever* lever, const std::optional<suit::Tints>& tints) {
  const auto seat = cockpit::named(tree, "NODE", "D_bip_position");
  if (!seat) return std::optional<Driver>();
  const std::string stem(stem_view);
  // For the stem "lac" this is interiors/lac/int_lac_driver_anims.pssg.
  const fs::path poses = game_root / "interiors" / stem / ("int_" + stem + "_driver_anims.pssg");
  // Only an interior without driver poses has no driver: anything else there is refused by name.
  if (quor_base::file::absent(poses)) return std::optional<Driver>();
  // Read after the pose file has been found, so an interior without driver poses does not need the
  // figure to be installed.
  QUOR_TRY(Model model, Model::read(game_root));

  // The seated pose is looked for before any part is added, so that a car without one shows no
  // driver at all rather than a figure without a skeleton.
  QUOR_TRY(const auto seated, read_sets(poses));
  // Points into `seated`, which must therefore stay alive and unchanged until the neutral key is
  // taken near the end. Only the first set is searched.
  const neanim::Clip* neutral = nullptr;
  if (!seated.empty()) {
    for (const auto& clip : seated.front().clips) {
      if (clip.id == "Neutral") {
        neutral = &clip;
        break;
      }
    }
  }
  if (neutral == nullptr) return std::optional<Driver>();

  const std::string anims = setup != nullptr && setup->small ? "small_cockpit_anims" : "driver_anims";
  QUOR_TRY(const auto steering_sets, read_sets(game_root / "characters" / "anims" / (anims + ".pssg")));
  // Five clips are the least that lets the plain indexing of clips 1 to 4 below stay in range.
  // Higher clips go through `clip`, which checks each index and names the one that is absent.
  if (steering_sets.empty() || steering_sets.front().clips.size() < 5) {
    return fail(anims + ".pssg lacks the steering clips");
  }
  const auto& steering = steering_sets.front().clips;
  const auto clip = [&](std::size_t index) -> Result<const neanim::Clip*> {
    if (index >= steering.size()) return fail(anims + " clip " + std::to_string(index) + " absent");
    return &steering[index];
  };

  Driver driver;
  driver.joints = model.joints;
  const char* const sides[4] = {"L", "R", "L", "R"};
  const char* const dummies[4] = {"D_Lhand_Dummy", "D_Rhand_Dummy", "D_Lfoot_Dummy", "D_Rfoot_Dummy"};
  const char* const hints[4] = {"LA_hint", "RA_hint", "LL_hint", "RL_hint"};
  // The tables above are read by the same index. For k = 2 the joints are "Bip01 L Thigh", "Bip01
  // L Calf", "Bip01 L Foot" and "LL_hint", and the dummy is "D_Lfoot_Dummy".
  for (std::size_t k = 0; k < 4; ++k) {
    const bool arm = k < 2;
    const std::array<std::string_view, 3> bones = arm ? std::array<std::string_view, 3>{"UpperArm", "Forearm", "Hand"}
                                                      : std::array<std::string_view, 3>{"Thigh", "Calf", "Foot"};
    Limb& limb = driver.limbs[k];
    QUOR_TRY(limb.target, resolve(tree, anchor, interior, dummies[k]));
    std::array<std::string, 4> names{"Bip01 " + std::string(sides[k]) + " " + std::string(bones[0]),
                                     "Bip01 " + std::string(sides[k]) + " " + std::string(bones[1]),
                                     "Bip01 " + std::string(sides[k]) + " " + std::string(bones[2]), hints[k]};
    std::array<std::size_t*, 4> slots{&limb.upper, &limb.mid, &limb.end, &limb.hint};
    for (std::size_t j = 0; j < 4; ++j) {
      const auto found = std::ranges::find_if(driver.joints, [&](const Joint& joint) { return joint.name == names[j]; });
      // Unlike a dummy, a joint is required: without one of the four the chain has no valid index.
      if (found == driver.joints.end()) return fail("driver joint " + names[j] + " absent");
      *slots[j] = static_cast<std::size_t>(found - driver.joints.begin());
    }
  }

  if (setup != nullptr) {
    Reaches reaches;
    // Each reach is five consecutive clips from its first index, so a gear reach starting at 17
    // takes clips 17 to 21.
    for (std::size_t i = 0; i < 5; ++i) {
      QUOR_TRY(const neanim::Clip* gear, clip(setup->gear_reach_clip + i));
      reaches.gear_clips[i] = bound(driver.joints, *gear);
      QUOR_TRY(const neanim::Clip* handbrake, clip(setup->handbrake_reach_clip + i));
      reaches.handbrake_clips[i] = bound(driver.joints, *handbrake);
    }
    QUOR_TRY(const neanim::Clip* pull, clip(setup->handbrake_pull_clip));
    reaches.pull = bound(driver.joints, *pull);
    // Without a lever the clips are still bound, but the two targets stay empty.
    if (lever != nullptr && lever->rig) {
      QUOR_TRY(reaches.gear, resolve(tree, anchor, interior, "LHD_SEQ_GearStick_Dummy"));
    }
    if (lever != nullptr && lever->handbrake_clip) {
      QUOR_TRY(reaches.hand_brake, resolve(tree, anchor, interior, "LHD_HandBrake_Dummy"));
    }
    const std::array<std::size_t, 5> lengths{setup->gear_reach_clip, setup->shift_clips[0], setup->shift_clips[1],
                                             setup->handbrake_reach_clip, setup->handbrake_pull_clip};
    // The shift clips are not bound above, so their indices have not been checked yet; one past
    // the end gives a duration of 0 instead of an error. Each reach is timed by the first of its
    // five clips.
    for (std::size_t i = 0; i < 5; ++i) reaches.durations[i] = lengths[i] < steering.size() ? steering[lengths[i]].duration() : 0.0f;
    reaches.gear_hand = setup->gear_right ? 1 : 0;
    reaches.handbrake_hand = setup->handbrake_right ? 1 : 0;
    driver.reaches = std::move(reaches);
  }
  // Without this dummy the lean starts from the default of 0.
  if (const auto hand = cockpit::named(tree, "NODE", "D_Lhand_Dummy")) {
    QUOR_TRY(const Matrix4 m, node_world(tree, *hand));
    // Element 12 is the x translation: a dummy moved by (0.1, 0.6, 0.4) gives 0.1.
    driver.left_hand_x = m[12];
  }
  // The twelve lean tracks are clips 5 to 16, so the file needs at least 17 clips even when there
  // is no reach set-up.
  for (std::size_t i = 0; i < 12; ++i) {
    QUOR_TRY(const neanim::Clip* track, clip(5 + i));
    driver.tracks[i] = bound(driver.joints, *track);
  }
  driver.keys[0] = first_key(driver.joints, neutral->channels);
  for (std::size_t i = 1; i <= 4; ++i) driver.keys[i] = first_key(driver.joints, steering[i].channels);
  QUOR_TRY(const Matrix4 seat_world, node_world(tree, *seat));
  driver.root = matrix4::multiply(anchor, seat_world);

  // Only now, with everything the driver needs at hand, its meshes join the package.
  if (tints) {
    // Tinting is a pass of its own because it replaces pictures in `model.textures`, and the loop
    // below copies from there into the bank. Run later, it would leave the bank with untinted
    // pictures.
    for (const Instance& instance : model.instances) {
      if (instance.level != 1) continue;
      if (auto dds = model.tinted(instance, *tints)) model.textures.insert_or_assign(*instance.diffuse, std::move(*dds));
    }
  }
  TextureBank bank;
  for (Instance& instance : model.instances) {
    if (instance.level != 1) continue;
    Part part;
    part.shader = std::string(material_prefix) + instance.shader;
    if (instance.diffuse) {
      // Shaders and textures share one prefix, as in "car0/interior/driver/face" and
      // "car0/interior/driver/face_d". The binding is made even if the model holds no picture
      // under that name.
      const std::string key = std::string(material_prefix) + *instance.diffuse;
      car.diffuse_bindings.insert_or_assign(part.shader, key);
      if (const auto dds = model.textures.find(*instance.diffuse); dds != model.textures.end()) {
        // The picture is copied, not moved, since several instances can use the same texture.
        bank.insert_or_assign(key, dds->second);
      }
      part.diffuse_texture = key;
    }
    part.mesh = std::move(instance.mesh);
    part.name = std::string(part_prefix) + instance.name;
    part.node = "interior/" + std::string(skin_name);
    part.transforms = {driver.root};
    car.parts.push_back(std::move(part));
  }
  if (!bank.empty()) {
    // Removing the same keys from the older banks leaves each driver texture in the new bank
    // alone, so a lookup cannot meet an older picture first.
    for (TextureBank& existing : car.texture_banks) {
      for (const auto& [key, dds] : bank) existing.erase(key);
    }
    car.texture_banks.push_back(std::move(bank));
  }
  driver.skin_joints = std::move(model.skin_joints);
  driver.inverse_binds = std::move(model.inverse_binds);

  std::size_t parts = 0;
  for (const Part& part : car.parts) parts += part.name.starts_with(part_prefix) ? 1 : 0;
  quor_base::trace::line("cockpit_driver joints=" + std::to_string(driver.joints.size()) +
                         " skin=" + std::to_string(driver.skin_joints.size()) + " parts=" + std::to_string(parts) +
                         " limbs=4");
  return std::optional(std::move(driver));
}

}  // namespace quor_app::driver
