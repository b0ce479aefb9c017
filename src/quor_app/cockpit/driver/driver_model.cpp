/*
 * Turns a driver package into a Model and computes skeleton poses from animation keys. Parsing
 * runs in dependency order: skeleton nodes first, since the skin refers to them by node index,
 * then the skin's draws with their texture bindings, and last the textures those draws asked for.
 * Poses go through three steps, `first_key`, `locals` and `world`, which `neutral` chains for one
 * clip. The last step relies on parents standing before their children in the joint list, an order
 * that parsing establishes.
 */
#include "quor_app/cockpit/driver/driver_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::driver {

namespace {

namespace fs = std::filesystem;
namespace mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
using quor_engine::gpu::VertexFormat;

template <class T>
std::vector<std::uint8_t> bytes_of(std::span<const T> values) {
  std::vector<std::uint8_t> out(values.size_bytes());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(out.data(), values.data(), values.size_bytes());
  return out;
}

// The instance's renderable mesh: every vertex with four joint slots; a source without normals
// or texture coordinates gets zeros.
mesh::Mesh skinned_mesh(const quor_formats::mesh::Mesh& source) {
  const std::size_t n = source.positions.size();
  mesh::Mesh out;
  out.keep_cpu_copy = true;
  out.set(mesh::attribute::position, VertexFormat::f32x3,
          bytes_of(std::span<const quor_formats::mesh::Vec3>(source.positions)));
  std::vector<quor_formats::mesh::Vec3> normals = source.normals;
  // Resizing pads a short or missing list with zeros and also cuts a long one, so that each
  // attribute ends up with exactly one entry per position.
  normals.resize(n, {0.0f, 0.0f, 0.0f});
  out.set(mesh::attribute::normal, VertexFormat::f32x3, bytes_of(std::span<const quor_formats::mesh::Vec3>(normals)));
  std::vector<quor_formats::mesh::Vec2> uvs = source.uvs;
  uvs.resize(n, {0.0f, 0.0f});
  out.set(mesh::attribute::uv0, VertexFormat::f32x2, bytes_of(std::span<const quor_formats::mesh::Vec2>(uvs)));
  // Vertices without skin data keep joint 0 and zero weights in all four slots.
  std::vector<std::array<std::uint16_t, 4>> joints(n, {0, 0, 0, 0});
  std::vector<quor_formats::mesh::Vec4> weights(n, {0.0f, 0.0f, 0.0f, 0.0f});
  if (source.skin) {
    for (std::size_t v = 0; v < n && v < source.skin->joints.size(); ++v) {
      for (std::size_t k = 0; k < 4; ++k) joints[v][k] = source.skin->joints[v][k];
    }
    for (std::size_t v = 0; v < n && v < source.skin->weights.size(); ++v) weights[v] = source.skin->weights[v];
  }
  out.set_u16x4(mesh::attribute::joint_index, joints);
  out.set_f32x4(mesh::attribute::joint_weight, weights);
  out.indices = source.indices;
  return out;
}

}  // namespace

std::uint32_t level(std::string_view name) {
  // The last "_x" counts: "a_x1_x3" is read as 3 and gives level 2.
  const auto at = name.rfind("_x");
  if (at == std::string_view::npos) return 0;
  const auto n = quor_base::parse::integer<std::int64_t>(name.substr(at + 2));
  if (!n || *n < 1) return 0;
  // Clamped while still 64 bits wide, so a huge number cannot wrap in the narrowing cast;
  // "body_x9" gives 5, not 8.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*n - 1, 5));
}

Result<Model> Model::read(const fs::path& game_root) {
  const fs::path path = game_root / fs::path(model_file);
  QUOR_TRY(const auto bytes, quor_app::read(path));
  auto model = parse(bytes);
  // Parse errors know nothing of the file, so its path is put in front here.
  if (!model) return fail(path.string() + ": " + model.error());
  return model;
}

Result<Model> Model::parse(std::span<const std::uint8_t> bytes) {
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes)));
  Model out;

  std::unordered_map<std::size_t, std::size_t> joint_of;  // node index to joint index
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    const std::string_view element = tree.name(n);
    if (element != "NODE" && element != "JOINTNODE") continue;
    Joint joint;
    if (const auto parent = tree.nodes[n].parent()) {
      // Only nodes already taken as joints are found, which keeps every parent index below its
      // child's, as `world` needs. A joint directly under another kind of element, such as a
      // "ROOTNODE", becomes a root.
      if (const auto found = joint_of.find(*parent); found != joint_of.end()) joint.parent = found->second;
    }
    QUOR_TRY(const std::string_view id, reader(tree.string(n, "id")));
    joint.name = quor_base::utf8::lossy(id);
    QUOR_TRY(joint.local, reader(quor_formats::scene::matrix(tree, n)));
    // The size before the push is the index this joint is about to get.
    joint_of.emplace(n, out.joints.size());
    out.joints.push_back(std::move(joint));
  }

  QUOR_TRY(const auto meshes, reader(quor_formats::mesh::read_object_meshes(tree)));
  QUOR_TRY(const auto skin, reader(quor_formats::scene::read_skin(tree, meshes, skin_name)));
  // The skin names its joints by tree node; they are translated to indices into `out.joints` in
  // the same order, so that entry i still belongs to inverse bind i. A node that was not taken as
  // a joint fails the whole parse.
  for (const std::size_t node : skin.joints) {
    const auto found = joint_of.find(node);
    if (found == joint_of.end()) return fail("driver skin joint is not a skeleton node");
    out.skin_joints.push_back(found->second);
  }
  out.inverse_binds.assign(skin.inverse_binds.begin(), skin.inverse_binds.end());

  QUOR_TRY(const auto bindings, reader(quor_formats::material::read_texture_bindings(tree)));
  std::map<std::string, std::string, std::less<>> masks;
  std::map<std::string, std::string, std::less<>> diffuses;
  for (const auto& binding : bindings) {
    // A binding into another file is passed over, since textures are read from this tree alone. An
    // instance whose mask lies elsewhere therefore counts as having no mask.
    if (binding.file) continue;
    // Keyed by shader instance, the name a draw refers to; a later binding of the same parameter
    // replaces an earlier one.
    if (binding.parameter == "TTintColourMask") masks.insert_or_assign(std::string(binding.instance), std::string(binding.fragment));
    if (binding.parameter == "TDiffuseAlphaMap") {
      diffuses.insert_or_assign(std::string(binding.instance), std::string(binding.fragment));
    }
  }

  // `wanted` lists each texture to read once, however many draws share it; `tintable` is the
  // subset that must also be decoded to pixels.
  std::vector<std::string> wanted;
  std::vector<std::string> tintable;
  const auto want = [&](const std::string& name) {
    if (std::ranges::find(wanted, name) == wanted.end()) wanted.push_back(name);
  };
  for (const auto& draw : skin.draws) {
    Instance instance;
    instance.mesh = skinned_mesh(meshes[draw.mesh]);
    instance.name = quor_base::utf8::lossy(draw.id);
    instance.shader = quor_base::utf8::lossy(draw.shader);
    if (const auto d = diffuses.find(draw.shader); d != diffuses.end()) {
      instance.diffuse = d->second;
      // The mask is looked up only once a diffuse is found. The tintable loop below dereferences
      // both, so a mask must never be set alone.
      if (const auto m = masks.find(draw.shader); m != masks.end()) instance.mask = m->second;
    }
    if (instance.diffuse) want(*instance.diffuse);
    if (instance.mask) {
      want(*instance.mask);
      for (const auto& name : {*instance.diffuse, *instance.mask}) {
        if (std::ranges::find(tintable, name) == tintable.end()) tintable.push_back(name);
      }
    }
    instance.level = level(instance.name);
    out.instances.push_back(std::move(instance));
  }

  // These views point into `wanted`, which must not change while they are in use.
  const std::vector<std::string_view> ids(wanted.begin(), wanted.end());
  QUOR_TRY(const auto textures, reader(quor_formats::texture::read_named(tree, ids)));
  for (const auto& texture : textures) {
    const std::string name = quor_base::utf8::lossy(texture.id);
    if (std::ranges::find(tintable, name) != tintable.end()) {
      auto levels = suit::decode(texture);
      // One undecodable tint texture fails the whole model, not just the instance that uses it.
      if (!levels) return fail("driver tint texture undecodable");
      out.decoded.insert_or_assign(name, std::move(*levels));
    }
  }
  // Tintable textures are stored here as well, so they are held both as DDS bytes and as decoded
  // levels.
  for (const auto& texture : textures) {
    out.textures.insert_or_assign(quor_base::utf8::lossy(texture.id), texture.validated_dds().bytes);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> Model::tinted(const Instance& instance, const suit::Tints& tints) const {
  if (!instance.diffuse || !instance.mask) return std::nullopt;
  const auto diffuse = decoded.find(*instance.diffuse);
  const auto mask = decoded.find(*instance.mask);
  // Missing when the names were bound but the package held no such texture; the instance then has
  // no tinted suit.
  if (diffuse == decoded.end() || mask == decoded.end()) return std::nullopt;
  auto dds = suit::tinted_dds(diffuse->second, mask->second, tints);
  if (!dds) return std::nullopt;
  return std::move(dds->bytes);
}

Result<std::optional<std::vector<Matrix4>>> Model::neutral(const fs::path& game_root, std::string_view interior) const {
  const std::string stem(interior);
  const fs::path path = game_root / "interiors" / stem / ("int_" + stem + "_driver_anims.pssg");
  // An interior without an animation file is a normal case: success with an empty optional, kept
  // apart from the errors that a present but unreadable file returns.
  if (quor_base::file::absent(path)) return std::optional<std::vector<Matrix4>>();
  QUOR_TRY(const auto bytes, quor_app::read(path));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), path));
  QUOR_TRY(const auto sets, reader(quor_formats::neanim::read_sets(tree), path));
  if (sets.empty()) return std::optional<std::vector<Matrix4>>();
  // Only the first set is searched, and its first clip with this id is used.
  for (const auto& clip : sets.front().clips) {
    if (clip.id != "Neutral") continue;
    const auto pose = first_key(joints, clip.channels);
    return std::optional(world(joints, locals(joints, pose)));
  }
  return std::optional<std::vector<Matrix4>>();
}

std::vector<Key> first_key(std::span<const Joint> joints, std::span<const quor_formats::neanim::Channel> channels) {
  std::vector<Key> out(joints.size());
  for (const auto& channel : channels) {
    // Channels find their joint by name: the first match takes the key, and a channel for an
    // unknown joint is ignored.
    const auto joint = std::ranges::find_if(joints, [&](const Joint& j) { return j.name == channel.target; });
    if (joint == joints.end()) continue;
    Key& key = out[static_cast<std::size_t>(joint - joints.begin())];
    const auto value = channel.keys.sample(0.0f);
    if (channel.name == "translation") {
      // The sum starts from zero, not from the bind pose: translation channels of (0, 1, 0) and
      // (0, 2, 0) for one joint give (0, 3, 0).
      auto t = key.translation.value_or(std::array<float, 3>{});
      for (std::size_t i = 0; i < 3; ++i) t[i] += value[i];
      key.translation = t;
    } else if (channel.name == "rotation_quaternion") {
      auto r = key.rotation.value_or(std::array<float, 4>{});
      // Summed by component, so the result need not be of unit length; `locals` normalises it.
      for (std::size_t i = 0; i < 4; ++i) r[i] += value[i];
      key.rotation = r;
    }
  }
  return out;
}

std::vector<Matrix4> locals(std::span<const Joint> joints, std::span<const Key> pose) {
  const std::size_t n = std::min(joints.size(), pose.size());
  std::vector<Matrix4> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The joint's own transform fills in whatever the key leaves out, rotation and translation
    // separately.
    const auto bind = matrix4::transform_of(joints[i].local);
    math::Quat rotation = bind.rotation;
    if (const auto& r = pose[i].rotation) {
      const float squared = (*r)[0] * (*r)[0] + (*r)[1] * (*r)[1] + (*r)[2] * (*r)[2] + (*r)[3] * (*r)[3];
      // Below a length of about 1e-6 there is no usable direction, and dividing would give
      // garbage, so the bind rotation stays. A key of (0, 0, 2, 2) has squared length 8 and
      // becomes about (0, 0, 0.707, 0.707), a quarter turn about z.
      if (squared > 1e-12f) {
        const float length = std::sqrt(squared);
        rotation = {(*r)[0] / length, (*r)[1] / length, (*r)[2] / length, (*r)[3] / length};
      }
    }
    math::Vec3 translation = bind.translation;
    if (const auto& t = pose[i].translation) translation = {(*t)[0], (*t)[1], (*t)[2]};
    const math::Affine a = quor_engine::transform::Transform{translation, rotation, {1.0f, 1.0f, 1.0f}}.affine();
    out.push_back({a.columns[0].x, a.columns[0].y, a.columns[0].z, 0, a.columns[1].x, a.columns[1].y, a.columns[1].z, 0,
                   a.columns[2].x, a.columns[2].y, a.columns[2].z, 0, translation.x, translation.y, translation.z, 1});
  }
  return out;
}

std::vector<Matrix4> world(std::span<const Joint> joints, std::span<const Matrix4> local) {
  const std::size_t n = std::min(joints.size(), local.size());
  std::vector<Matrix4> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto parent = joints[i].parent;
    // One forward pass is enough because a parent's matrix is finished before its children need
    // it. A parent index not below i has no matrix in `out` yet, so such a joint is treated as a
    // root. With a hip at y = 1 and a knee 3 above it locally, the knee lands at y = 4.
    out.push_back(parent && *parent < i ? matrix4::multiply(out[*parent], local[i]) : local[i]);
  }
  return out;
}

}  // namespace quor_app::driver
