/*
 * Turns a parsed pssg tree plus its decoded meshes into draws: index lists with a mesh number, a
 * shader id and a composed transform. Draws come from plain instances, LOD instances, the rigid
 * joints of one bundle, or the triangles a skin assigns to a joint. Lookup tables of ids are built
 * first, then each candidate node has its references resolved and its ancestors' matrices
 * multiplied from the node upwards. Results refer to meshes by position, so the mesh list must
 * keep its order between calls. Failures carry a file offset, and readers stop at the first one
 * rather than return a partial list.
 */
#include "quor_formats/render/scene.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"

#include "quor_formats/container/node_query.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::scene {

namespace {

using namespace node_query;
using quor_base::must;
using Bytes = std::span<const std::uint8_t>;

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Finite factors can still overflow when multiplied, so this runs on composed results as well as
// on decoded input. Two scales of 1e30 are each finite, yet their product exceeds the float range
// and becomes infinity.
bool all_finite(const Matrix& m) {
  return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

// Sixteen big-endian floats; the caller checked the size.
Matrix decode16(Bytes bytes) {
  Matrix m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = must(load_f32_be(bytes, 4 * i));
  return m;
}

// Container elements that contribute no matrix. The climbs towards the root step over them,
// whereas another unknown element on the way makes the climb fail.
bool is_root_pass_through(std::string_view name) { return one_of(name, {"ROOT", "LIBRARY", "PSSGDATABASE"}); }

// A "#" reference to a mesh of the context, else none.
std::optional<std::size_t> local_mesh(const Context& context, std::string_view reference) {
  // The empty test must come first, because front() on an empty view is undefined.
  if (reference.empty() || reference.front() != '#') return std::nullopt;
  const auto found = context.meshes.find(reference.substr(1));
  if (found == context.meshes.end()) return std::nullopt;
  return found->second;
}

// Keeps the child order of the skeleton. Callers pair entry k with the k-th SKINJOINT of a skin,
// so sorting or dropping entries here would bind joints to the wrong matrices. A child without
// data is decoded as zero bytes and fails the size check.
std::expected<std::vector<Matrix>, Error> inverse_binds(const pssg::Tree& tree, std::size_t skeleton) {
  std::vector<Matrix> out;
  for (const std::size_t child : children_named(tree, skeleton, "INVERSEBINDMATRIX")) {
    const pssg::Node& n = tree.nodes[child];
    QUOR_TRY(const Matrix m, decode_bind_matrix(tree.data(child).value_or(Bytes{}), n.offset));
    out.push_back(m);
  }
  return out;
}

// A vertex's rigid joint; the caller checked the index.
float rigid(const mesh::Mesh& m, std::size_t vertex) { return (*m.rigid_skin)[vertex]; }

}  // namespace

// ---- matrices ----

std::expected<Matrix, Error> decode_matrix(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  // decode16 unwraps its loads with must, so the 64-byte check has to precede it.
  if (bytes.size() != 64) return fail(offset, "expected 16-float transform");
  const Matrix m = decode16(bytes);
  if (!all_finite(m)) return fail(offset, "nonfinite transform");
  // Elements 3, 7, 11 and 15 form the fourth column, and translation sits in 12 to 14. The
  // comparison is exact here, unlike in decode_bind_matrix. transform_point does not divide by a
  // fourth coordinate, which is only right while this column is 0, 0, 0, 1.
  if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f) return fail(offset, "only affine transforms supported");
  return m;
}

// Accepts slight rounding in the fourth column and then snaps it to exact values. With m[3] =
// 0.00005 the matrix passes and m[3] is stored as 0, while 0.0002 is refused.
std::expected<Matrix, Error> decode_bind_matrix(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (bytes.size() != 64) return fail(offset, "expected 16-float bind matrix");
  Matrix m = decode16(bytes);
  constexpr float tolerance = 0.0001f;
  // The finite test is needed besides the tolerances: a NaN compares false with everything, so it
  // would slip through the greater-than checks.
  if (!all_finite(m) || std::fabs(m[3]) > tolerance || std::fabs(m[7]) > tolerance || std::fabs(m[11]) > tolerance ||
      std::fabs(m[15] - 1.0f) > tolerance) {
    return fail(offset, "only affine bind matrices supported");
  }
  // Exact values keep the fourth column at 0, 0, 0, 1 through later compose calls, so the small
  // errors cannot build up along a chain of matrices.
  m[3] = 0.0f;
  m[7] = 0.0f;
  m[11] = 0.0f;
  m[15] = 1.0f;
  return m;
}

// Demands exactly one TRANSFORM child; none is an error, not an implied identity. A TRANSFORM
// without data becomes an empty span and is reported by decode_matrix at the offset of the
// TRANSFORM itself.
std::expected<Matrix, Error> matrix(const pssg::Tree& tree, std::size_t node) {
  const std::vector<std::size_t> transforms = children_named(tree, node, "TRANSFORM");
  if (transforms.size() != 1) return fail(tree.nodes[node].offset, "expected one joint transform");
  const pssg::Node& t = tree.nodes[transforms.front()];
  return decode_matrix(tree.data(transforms.front()).value_or(Bytes{}), t.offset);
}

// Row-major product a times b. Points are row vectors, so the result applies a first and b second,
// and swapping the arguments changes the meaning. If a moves by 1 along x and b scales by 2, then
// r[12] = 1 * 2 = 2: the origin is moved to 1 and then scaled to 2.
Matrix compose(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t k = 0; k < 4; ++k) {
      float sum = a[4 * j] * b[k];
      for (std::size_t m = 1; m < 4; ++m) sum += a[4 * j + m] * b[4 * m + k];
      r[4 * j + k] = sum;
    }
  }
  return r;
}

// Multiplies the point as a row vector with an implied fourth coordinate of 1, which is why
// elements 12 to 14 are added unscaled. The fourth column is ignored, so the matrix must be
// affine.
Point transform_point(const Matrix& m, const Point& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// Gives the transform from the node's own space to the scene. It climbs from the node to the top
// of the tree and needs a ROOTNODE on the way, which may be the node itself. BUNDLENODE and the
// LOD elements are not accepted as ancestors here, though instance_draw accepts them.
std::expected<Matrix, Error> node_matrix(const pssg::Tree& tree, std::size_t node) {
  // There is no node to take an offset from in this case, so the index itself is reported in its
  // place.
  if (node >= tree.nodes.size()) return fail(node, "scene node index outside tree");
  Matrix acc = identity;
  bool rooted = false;
  for (std::optional<std::size_t> at = node; at; at = tree.nodes[*at].parent()) {
    const std::string_view name = tree.name(*at);
    if (one_of(name, {"NODE", "ROOTNODE", "RENDERNODE"})) {
      QUOR_TRY(const Matrix m, matrix(tree, *at));
      // The climb meets the innermost matrix first, so each ancestor goes on the right and is
      // applied after those below it.
      acc = compose(acc, m);
      rooted = rooted || name == "ROOTNODE";
    } else if (!is_root_pass_through(name)) {
      return fail(tree.nodes[*at].offset, "unsupported named-node ancestry");
    }
  }
  if (!rooted || !all_finite(acc)) return fail(tree.nodes[node].offset, "named node lacks finite rooted transform");
  return acc;
}

// The first node in tree order with this id decides the answer; later nodes with the same id are
// not tried. The search begins at its parent, so a ROOTNODE does not count as its own enclosing
// root. The nearest ROOTNODE wins, and one without an id gives none instead of sending the search
// further up.
std::optional<std::string_view> enclosing_root(const pssg::Tree& tree, std::string_view id) {
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    const auto name = tree.string(node, "id");
    if (!name || *name != id) continue;
    for (std::optional<std::size_t> at = tree.nodes[node].parent(); at; at = tree.nodes[*at].parent()) {
      if (!is(tree, *at, "ROOTNODE")) continue;
      const auto root = tree.string(*at, "id");
      if (!root) return std::nullopt;
      return *root;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// ---- draws ----

std::expected<Context, Error> Context::create(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes) {
  Context context;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    // emplace refuses an id that is already there. Accepting duplicates would leave it open which
    // mesh a reference means, so the whole context fails.
    if (!context.meshes.emplace(meshes[i].id, i).second) return fail(0, "duplicate mesh source ID");
  }
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "SHADERINSTANCE")) continue;
    // A SHADERINSTANCE without an id fails the context, even when no draw refers to it.
    // read_draws, which gathers shaders itself, skips such nodes instead.
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    context.shaders.insert(id);
  }
  return context;
}

// Resolves one instance. An empty optional means that the mode does not cover this instance, while
// an error means that it should have been readable and was not. With a stop node the transform
// ends in the space above that node, and no scene root is required; without one the climb runs to
// the top of the tree and must pass a ROOTNODE.
std::expected<std::optional<Draw>, Error> instance_draw(const Context& context, const pssg::Tree& tree,
                                                        std::span<const mesh::Mesh> meshes, std::size_t instance, Mode mode,
                                                        std::optional<std::size_t> stop) {
  QUOR_ASSERT(instance < tree.nodes.size());
  const pssg::Node& n = tree.nodes[instance];
  const std::uint64_t at = n.offset;
  if (!n.parent()) return fail(at, "static draw parent absent");
  const std::size_t parent = *n.parent();
  const std::string_view parent_name = tree.name(parent);
  const bool in_list = parent_name == "LODRENDERINSTANCELIST";
  // The mode check comes before the attributes are read, so an instance of another kind is skipped
  // without being validated. Static differs from the other two modes: a wrong parent is an error
  // there, not a skip.
  switch (mode) {
    case Mode::Static:
      if (parent_name != "RENDERNODE") return fail(at, "static draw requires render-node parent");
      break;
    case Mode::Object:
      if (parent_name != "LODVISIBLERENDERNODE") return std::optional<Draw>{};
      break;
    case Mode::Levels:
      if (parent_name != "LODVISIBLERENDERNODE" && !in_list) return std::optional<Draw>{};
      break;
  }
  QUOR_TRY(const std::uint32_t source_count, tree.integer(instance, "sourceCount"));
  QUOR_TRY(const std::uint32_t stream_count, tree.integer(instance, "streamCount"));
  // Only the simplest layout is handled: one source and no streams of its own, so that the
  // vertices come wholly from the mesh the indices belong to.
  if (source_count != 1 || stream_count != 0) return fail(at, "static draw requires one inherited source");
  QUOR_TRY(const std::string_view indices, tree.string(instance, "indices"));
  // The declared sourceCount is not trusted alone; the children must bear it out. The size test
  // also guards the front() calls here and below.
  if (tree.children(instance).size() != 1 || !is(tree, tree.children(instance).front(), "RENDERINSTANCESOURCE")) {
    return fail(at, "static draw source references differ");
  }
  QUOR_TRY(const std::string_view source, tree.string(tree.children(instance).front(), "source"));
  // Indices and vertices must name the same mesh, because the draw stores one mesh number for
  // both.
  if (source != indices) return fail(at, "static draw source references differ");
  const std::optional<std::size_t> mesh = local_mesh(context, indices);
  if (!mesh) return fail(at, "unresolved static source");
  QUOR_TRY(const std::string_view shader_reference, tree.string(instance, "shader"));
  if (shader_reference.empty() || shader_reference.front() != '#') return fail(at, "expected local static shader");
  const auto shader = context.shaders.find(shader_reference.substr(1));
  if (shader == context.shaders.end()) return fail(at, "unresolved static shader");

  Matrix acc = identity;
  std::optional<std::string_view> root;
  // Climbs from the parent, since the instance itself carries no matrix in this scheme. Each
  // matrix goes on the right, as in node_matrix. The LOD list elements are stepped over only when
  // the instance sits in such a list; elsewhere they are unsupported ancestors.
  for (std::optional<std::size_t> up = parent; up; up = tree.nodes[*up].parent()) {
    const std::string_view name = tree.name(*up);
    if (one_of(name, {"NODE", "ROOTNODE", "BUNDLENODE", "RENDERNODE", "LODVISIBLERENDERNODE"})) {
      QUOR_TRY(const Matrix m, matrix(tree, *up));
      acc = compose(acc, m);
      if (name == "ROOTNODE") {
        // Overwritten at each ROOTNODE passed, so the outermost one within the climb gives the
        // name.
        QUOR_TRY(root, tree.string(*up, "id"));
      }
    } else if (!is_root_pass_through(name) && !(in_list && one_of(name, {"LODRENDERINSTANCES", "LODRENDERINSTANCELIST"}))) {
      return fail(tree.nodes[*up].offset, "unsupported static transform ancestor");
    }
    // Tested after the matrix was taken, so the stop node's own transform is included. Moving the
    // test to the top of the loop would lose it.
    if (stop && *up == *stop) break;
  }
  if (!stop && !root) return fail(at, "static draw has no scene root");
  if (!all_finite(acc)) return fail(at, "composed transform nonfinite");

  QUOR_TRY(const std::string_view instance_id, tree.string(instance, "id"));
  std::size_t named = parent;
  // A list is only a container, so the draw takes its id from two levels above it. For an instance
  // under LODRENDERINSTANCELIST, LODRENDERINSTANCES and LODVISIBLERENDERNODE, that is the
  // LODVISIBLERENDERNODE. If the tree ends sooner, the list's own id is used.
  if (in_list) {
    const auto list_parent = tree.nodes[parent].parent();
    if (list_parent && tree.nodes[*list_parent].parent()) named = *tree.nodes[*list_parent].parent();
  }
  QUOR_TRY(const std::string_view node_id, tree.string(named, "id"));
  QUOR_ASSERT(*mesh < meshes.size());  // the context was built from this list
  const mesh::Mesh& m = meshes[*mesh];
  // The whole mesh is drawn, so the indices are copied unchanged and the vertex range spans every
  // position. read_draws is the one that selects parts of a mesh.
  return std::optional<Draw>(Draw{
      .indices = m.indices,
      .instance = instance_id,
      .node = node_id,
      .shader = *shader,
      .mesh = *mesh,
      .root = root,
      .vertex_range = {0, m.positions.size()},
      .transform = acc,
  });
}

// Collects draws in tree order. Instances the mode does not cover are left out, but a single
// faulty one fails the entire read, and so does a tree that yields no draw.
std::expected<std::vector<Draw>, Error> read_scene_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes, Mode mode) {
  QUOR_TRY(const Context context, Context::create(tree, meshes));
  std::vector<Draw> out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "RENDERSTREAMINSTANCE")) continue;
    QUOR_TRY(std::optional<Draw> draw, instance_draw(context, tree, meshes, node, mode, std::nullopt));
    if (draw) out.push_back(std::move(*draw));
  }
  if (out.empty()) return fail(0, "no supported static draws");
  return out;
}

std::expected<std::vector<Draw>, Error> read_static_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes) {
  return read_scene_draws(tree, meshes, Mode::Static);
}

std::expected<std::vector<Draw>, Error> read_object_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes) {
  return read_scene_draws(tree, meshes, Mode::Object);
}

// Pairs each draw with a level: 0 for an instance directly under an LODVISIBLERENDERNODE,
// otherwise the position of its list among the lists of the same holder, counted from 1.
std::expected<std::vector<std::pair<std::uint8_t, Draw>>, Error> read_object_level_draws(const pssg::Tree& tree,
                                                                                         std::span<const mesh::Mesh> meshes) {
  QUOR_TRY(const Context context, Context::create(tree, meshes));
  std::vector<std::pair<std::uint8_t, Draw>> out;
  std::map<std::size_t, std::size_t> list_levels;  // list node -> its 1-based position
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "RENDERSTREAMINSTANCE")) continue;
    QUOR_TRY(std::optional<Draw> draw, instance_draw(context, tree, meshes, node, Mode::Levels, std::nullopt));
    if (!draw) continue;
    std::size_t level = 0;
    // The parent exists at this point, because instance_draw returns an error for an instance
    // without one.
    const std::size_t parent = *tree.nodes[node].parent();
    if (is(tree, parent, "LODRENDERINSTANCELIST")) {
      auto known = list_levels.find(parent);
      if (known == list_levels.end()) {
        std::size_t position = 1;
        // Numbers all lists of the holder at once, so later instances in sibling lists find their
        // level in the map without another scan. With children list A, some other element, list B,
        // the levels are A = 1 and B = 2, since other elements are not counted. A list without a
        // holder keeps position 1.
        if (const auto holder = tree.nodes[parent].parent()) {
          position = 0;
          for (const std::size_t sibling : tree.children(*holder)) {
            if (is(tree, sibling, "LODRENDERINSTANCELIST")) list_levels.emplace(sibling, ++position);
          }
        }
        // The sibling loop has normally entered this list already; emplace then changes nothing
        // and returns the existing entry, so the final value of position does not overwrite the
        // list's own level.
        known = list_levels.emplace(parent, position).first;
      }
      level = known->second;
    }
    // More than 255 lists under one node share the last level rather than wrap around.
    out.emplace_back(static_cast<std::uint8_t>(std::min<std::size_t>(level, 255)), std::move(*draw));
  }
  if (out.empty()) return fail(0, "no supported static draws");
  return out;
}

// Reads the draws of one bundle, whose instances hang under rigid joints and each take a slice of
// a shared mesh. The slice is cut out with its indices rebased, and the transform is the joint's
// own matrix alone.
std::expected<std::vector<Draw>, Error> read_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes,
                                                   std::string_view bundle_id) {
  std::map<std::string_view, std::size_t> mesh_ids;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    if (!mesh_ids.emplace(meshes[i].id, i).second) return fail(0, "duplicate mesh source ID");
  }
  std::optional<std::size_t> bundle;
  std::size_t matches = 0;
  std::set<std::string_view> shaders;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (is(tree, node, "SHADERINSTANCE")) {
      if (const auto id = tree.string(node, "id")) shaders.insert(*id);
    }
    if (!is(tree, node, "MATRIXPALETTEBUNDLENODE")) continue;
    const auto id = tree.string(node, "id");
    if (!id || *id != bundle_id) continue;
    ++matches;
    bundle = node;
  }
  // After this check bundle is certain to hold a node, which the parent comparison and the final
  // error below depend on. An id used by two bundles is refused, not settled by order.
  if (matches != 1) return fail(0, "expected exactly one selected LOD bundle");
  // Draws below carry only the joint's local matrix. That equals the full transform only if the
  // bundle and the root add nothing, so both must be exactly the identity. Other kinds of ancestor
  // are not examined.
  for (std::optional<std::size_t> at = bundle; at; at = tree.nodes[*at].parent()) {
    if (!is(tree, *at, "ROOTNODE") && !is(tree, *at, "MATRIXPALETTEBUNDLENODE")) continue;
    QUOR_TRY(const Matrix m, matrix(tree, *at));
    if (m != identity) return fail(tree.nodes[*at].offset, "nonidentity car root/bundle transform unsupported");
  }

  std::vector<Draw> out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "MATRIXPALETTERENDERINSTANCE")) continue;
    const pssg::Node& n = tree.nodes[node];
    const std::uint64_t at = n.offset;
    if (!n.parent()) return fail(at, "draw parent absent");
    const std::size_t joint = *n.parent();
    // Skips instances of other bundles before any validation, so a fault in an unselected bundle
    // does not affect this one.
    if (tree.nodes[joint].parent() != bundle) continue;
    if (!is(tree, joint, "MATRIXPALETTEJOINTNODE")) return fail(at, "expected rigid joint draw parent");
    QUOR_TRY(const std::uint32_t source_count, tree.integer(node, "sourceCount"));
    QUOR_TRY(const std::uint32_t stream_count, tree.integer(node, "streamCount"));
    if (source_count != 1 || stream_count != 0) return fail(at, "only one inherited render source supported");
    QUOR_TRY(const std::string_view indices, tree.string(node, "indices"));
    if (indices.empty() || indices.front() != '#') return fail(at, "expected local index source reference");
    const auto found = mesh_ids.find(indices.substr(1));
    if (found == mesh_ids.end()) return fail(at, "unresolved render source");
    if (tree.children(node).size() != 1 || !is(tree, tree.children(node).front(), "RENDERINSTANCESOURCE")) {
      return fail(at, "draw stream and index source must agree");
    }
    QUOR_TRY(const std::string_view source, tree.string(tree.children(node).front(), "source"));
    if (source != indices) return fail(at, "draw stream and index source must agree");
    const mesh::Mesh& m = meshes[found->second];

    QUOR_TRY(const std::uint32_t s, tree.integer(node, "streamOffset"));
    QUOR_TRY(const std::uint32_t count, tree.integer(node, "elementCountFromOffset"));
    // The sum is formed in 64 bits because two 32-bit values can wrap around: 4294967295 + 2 would
    // give 1 and pass the test. The vertex loop below relies on this bound when it indexes the
    // skin stream.
    if (std::uint64_t{s} + count > m.positions.size()) return fail(s, range_exceeded);
    QUOR_TRY(const std::uint32_t joint_id, tree.integer(joint, "jointID"));
    if (!m.rigid_skin) return fail(at, "rigid skin index stream absent");
    // Ids below 65536 convert to float without rounding, so the equality test in the loop below is
    // exact.
    if (joint_id >= 65536) return fail(at, "draw vertices do not all reference parent joint");
    // Every vertex in the slice must name the parent joint, as one matrix is applied to the whole
    // slice. An empty slice passes this loop and is refused by the count check further down.
    for (std::size_t v = s; v < std::size_t{s} + count; ++v) {
      if (rigid(m, v) != static_cast<float>(joint_id)) return fail(at, "draw vertices do not all reference parent joint");
    }
    QUOR_TRY(const std::uint32_t o, tree.integer(node, "indexOffset"));
    QUOR_TRY(const std::uint32_t c, tree.integer(node, "indicesCountFromOffset"));
    // Both the start and the length must be multiples of 3, so that the slice begins and ends on a
    // triangle boundary.
    if (count == 0 || c == 0 || o % 3 != 0 || c % 3 != 0) return fail(at, "invalid triangle draw range");
    if (std::uint64_t{o} + c > m.indices.size()) return fail(o, range_exceeded);
    std::vector<std::uint16_t> rebased;
    rebased.reserve(c);
    for (std::size_t i = o; i < std::size_t{o} + c; ++i) {
      const std::uint16_t index = m.indices[i];
      // Makes indices relative to the slice, matching vertex_range. With s = 100 and count = 50,
      // index 120 becomes 20, while 99 and 150 are refused. Without the lower bound, 99 would wrap
      // to 65535 after the subtraction.
      if (index < s || index >= std::uint64_t{s} + count) return fail(at, "draw index outside selected vertex range");
      rebased.push_back(static_cast<std::uint16_t>(index - s));
    }
    QUOR_TRY(const std::string_view shader_reference, tree.string(node, "shader"));
    if (shader_reference.empty() || shader_reference.front() != '#') return fail(at, "expected local shader reference");
    const auto shader = shaders.find(shader_reference.substr(1));
    if (shader == shaders.end()) return fail(at, "unresolved draw shader");
    QUOR_TRY(const std::string_view instance_id, tree.string(node, "id"));
    QUOR_TRY(const std::string_view joint_name, tree.string(joint, "id"));
    QUOR_TRY(const Matrix local, matrix(tree, joint));
    out.push_back(Draw{
        .indices = std::move(rebased),
        .instance = instance_id,
        .node = joint_name,
        .shader = *shader,
        .mesh = found->second,
        .root = std::nullopt,
        .vertex_range = {s, std::size_t{s} + count},
        .transform = local,
    });
  }
  if (out.empty()) return fail(tree.nodes[*bundle].offset, "selected bundle has no supported draws");
  return out;
}

// ---- renderables and skins ----

std::expected<Renderables, Error> Renderables::create(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes) {
  Renderables r(tree, meshes);
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    const std::string_view name = tree.name(node);
    if (name != "NODE" && name != "BUNDLENODE" && name != "SKELETON") continue;
    const auto id = tree.string(node, "id");
    if (!id) continue;
    if (name == "BUNDLENODE") {
      r.bundles[*id].push_back(node);
    } else if (name == "SKELETON") {
      r.skeletons[*id] = node;
    } else {
      r.nodes[*id].push_back(node);
      // A name such as "door!2" is filed under "door" in levels as well as under its full id in
      // nodes. The last "!" counts, so "a!b!3" goes under "a!b". A name starting with its only "!"
      // has no base and is left out.
      const std::size_t bang = id->rfind('!');
      if (bang == std::string_view::npos || bang == 0) continue;
      const std::string_view digits = id->substr(bang + 1);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        r.levels[id->substr(0, bang)].push_back(node);
      }
    }
  }
  QUOR_TRY(r.context, Context::create(tree, meshes));
  return r;
}

// The name must belong to exactly one of the two maps, and to one node in it.
std::expected<std::size_t, Error> Renderables::root(std::string_view name) const {
  const auto node = nodes.find(name);
  const auto bundle = bundles.find(name);
  const bool in_nodes = node != nodes.end();
  const bool in_bundles = bundle != bundles.end();
  // Equal flags cover both failures at once: found in neither map, or found in both.
  if (in_nodes == in_bundles) return fail(0, "expected one selected renderable node");
  const std::vector<std::size_t>& list = in_nodes ? node->second : bundle->second;
  if (list.size() != 1) return fail(0, "expected one selected renderable node");
  return list.front();
}

// Looks for the one node below the root that matches by full id or by base name. Asking for "door"
// finds "door" and "door!2" alike, so a root holding both is ambiguous and fails. Matches under
// other roots are ignored and do not cause ambiguity.
std::expected<std::size_t, Error> Renderables::anchor(std::size_t root_node, std::string_view name) const {
  std::vector<std::size_t> candidates;
  for (const auto* map : {&nodes, &levels}) {
    const auto found = map->find(name);
    if (found == map->end()) continue;
    for (const std::size_t node : found->second) {
      if (is_self_or_ancestor(*tree_, root_node, node)) candidates.push_back(node);
    }
  }
  if (candidates.size() != 1) return fail(0, "expected one node under the renderable root");
  return candidates.front();
}

// Static draws strictly below one node, with transforms composed up to and including the stop
// node. The stop must be the node itself or an ancestor of it, else the climb would pass it by and
// go to the top.
std::expected<std::vector<Draw>, Error> Renderables::subtree_draws(std::size_t below, std::size_t stop) const {
  std::vector<Draw> out;
  for (const std::size_t node : subtree(*tree_, below)) {
    if (node == below || !is(*tree_, node, "RENDERSTREAMINSTANCE")) continue;
    QUOR_TRY(std::optional<Draw> draw, instance_draw(context, *tree_, meshes_, node, Mode::Static, stop));
    if (draw) out.push_back(std::move(*draw));
  }
  return out;
}

std::expected<std::vector<Draw>, Error> Renderables::draws(std::string_view name) const {
  const auto found = nodes.find(name);
  if (found == nodes.end() || found->second.size() != 1) return fail(0, "expected one selected renderable node");
  // The node is its own stop, so the draws include its matrix but none from above it, and it need
  // not lie under a scene root.
  return subtree_draws(found->second.front(), found->second.front());
}

// Resolves each skin below the root into joints with their transforms up to that root, then
// returns one RootSkin for each usable modifier network. The anchor fields stay empty; skins_in
// fills them.
std::expected<std::vector<RootSkin>, Error> Renderables::root_skins(std::size_t root_node) const {
  const pssg::Tree& tree = *tree_;
  const std::vector<std::size_t> below = subtree(tree, root_node);
  std::vector<RootSkin> out;
  std::optional<std::map<std::string_view, std::vector<std::size_t>>> joint_nodes;
  for (const std::size_t skin : below) {
    if (!is(tree, skin, "SKINNODE")) continue;
    const std::uint64_t skin_at = tree.nodes[skin].offset;
    // Built once, at the first skin, so a root without skins pays nothing. Only joints below this
    // root are entered, which lets the same joint id occur under other roots.
    if (!joint_nodes) {
      joint_nodes.emplace();
      for (const std::size_t node : below) {
        if (!is(tree, node, "JOINTNODE")) continue;
        if (const auto id = tree.string(node, "id")) (*joint_nodes)[*id].push_back(node);
      }
    }
    QUOR_TRY(const std::string_view skeleton_reference, tree.string(skin, "skeleton"));
    const auto skeleton = skeletons.find(after_hash(skeleton_reference));
    if (skeleton == skeletons.end()) return fail(skin_at, "unresolved skin skeleton");
    QUOR_TRY(const std::vector<Matrix> binds, inverse_binds(tree, skeleton->second));
    std::vector<std::size_t> joint_list;
    for (const std::size_t skin_joint : children_named(tree, skin, "SKINJOINT")) {
      QUOR_TRY(const std::string_view joint_reference, tree.string(skin_joint, "joint"));
      const auto found = joint_nodes->find(after_hash(joint_reference));
      if (found == joint_nodes->end() || found->second.size() != 1) {
        return fail(tree.nodes[skin_joint].offset, "expected one skin joint under the renderable root");
      }
      joint_list.push_back(found->second.front());
    }
    // Joints and bind matrices are matched purely by position, so unequal counts would leave the
    // pairing without meaning and the loop below reading past the end of binds.
    if (joint_list.size() != binds.size()) return fail(skin_at, "skin joint and bind matrix counts differ");
    std::vector<SkinJoint> joints;
    for (std::size_t k = 0; k < joint_list.size(); ++k) {
      Matrix acc = identity;
      // The loop has no end condition of its own: it leaves at the root node, after taking the
      // root's matrix, or fails at the top of the tree. Each node on the way must have one
      // TRANSFORM, as no element is stepped over here.
      for (std::optional<std::size_t> at = joint_list[k];; at = tree.nodes[*at].parent()) {
        QUOR_TRY(const Matrix m, matrix(tree, *at));
        acc = compose(acc, m);
        if (*at == root_node) break;
        if (!tree.nodes[*at].parent()) return fail(tree.nodes[*at].offset, "skin joint outside its root");
      }
      QUOR_TRY(const std::string_view id, tree.string(joint_list[k], "id"));
      joints.push_back({std::nullopt, id, joint_list[k], acc, binds[k]});
    }
    for (const std::size_t child : children_named(tree, skin, "MODIFIERNETWORKINSTANCE")) {
      const std::uint64_t at = tree.nodes[child].offset;
      QUOR_TRY(const std::string_view network, tree.string(child, "network"));
      // Networks of other kinds are passed over, as are those whose mesh is not in the context.
      // read_skin is stricter and treats an unresolved mesh as an error.
      if (!network.ends_with("#skinTransformLocal")) continue;
      QUOR_TRY(const std::string_view indices, tree.string(child, "indices"));
      const auto found = context.meshes.find(after_hash(indices));
      if (found == context.meshes.end()) continue;
      const mesh::Mesh& m = meshes_[found->second];
      // draws_in reads rigid_skin through rigid without testing it, so its presence has to be
      // settled here.
      if (!m.rigid_skin || !m.skin) return fail(at, "skinned source without joints");
      QUOR_TRY(const std::string_view shader_reference, tree.string(child, "shader"));
      if (shader_reference.empty() || shader_reference.front() != '#') return fail(at, "expected local skin shader");
      const auto shader = context.shaders.find(shader_reference.substr(1));
      if (shader == context.shaders.end()) return fail(at, "unresolved skin shader");
      QUOR_TRY(const std::string_view id, tree.string(child, "id"));
      // Networks of the same skin share its joints, so the list is copied into each entry and must
      // not be moved from.
      out.push_back({joints, id, *shader, found->second});
    }
  }
  return out;
}

// Marks each joint with the position in names of the node it hangs under; joints under none of
// them keep an empty anchor. A name that does not resolve to one node fails the call.
std::expected<std::vector<RootSkin>, Error> Renderables::skins_in(std::string_view root_name,
                                                                  std::span<const std::string_view> names) const {
  QUOR_TRY(const std::size_t root_node, root(root_name));
  std::vector<std::size_t> anchors;
  for (const std::string_view name : names) {
    QUOR_TRY(const std::size_t a, anchor(root_node, name));
    anchors.push_back(a);
  }
  QUOR_TRY(std::vector<RootSkin> skins, root_skins(root_node));
  for (RootSkin& skin : skins) {
    for (SkinJoint& joint : skin.joints) {
      // The first match wins, so the order of names matters when the nodes are nested. If "arm"
      // lies below "body", the order arm, body marks a joint under the arm with 0, while body, arm
      // marks it 0 for the body and the arm is never reached.
      for (std::size_t i = 0; i < anchors.size(); ++i) {
        if (is_self_or_ancestor(*tree_, anchors[i], joint.node)) {
          joint.anchor = i;
          break;
        }
      }
    }
  }
  return skins;
}

// Draws for one named piece below a root, in the root's space. Render instances below the piece
// are preferred; only when there are none are its triangles taken from the root's skins.
std::expected<std::vector<Draw>, Error> Renderables::draws_in(std::string_view root_name, std::string_view node_name) const {
  QUOR_TRY(const std::size_t root_node, root(root_name));
  QUOR_TRY(const std::size_t piece, anchor(root_node, node_name));
  const std::vector<std::size_t> below = subtree(*tree_, piece);
  // The first entry is the piece itself, which subtree_draws skips too, so both look at the same
  // nodes.
  const bool has_instances = std::any_of(below.begin() + 1, below.end(),
                                         [&](std::size_t n) { return is(*tree_, n, "RENDERSTREAMINSTANCE"); });
  // The stop is the root, not the piece, so these transforms end in the same space as those of the
  // skin path below.
  if (has_instances) return subtree_draws(piece, root_node);

  // A piece drawn by a skin: the triangles whose vertices mostly belong to the piece's joints.
  QUOR_TRY(const std::vector<RootSkin> skins, root_skins(root_node));
  std::vector<Draw> out;
  for (const RootSkin& skin : skins) {
    const mesh::Mesh& m = meshes_[skin.mesh];
    // Each triangle's joint once, so that many joints do not rescan the list.
    std::map<float, std::vector<std::uint16_t>> by_joint;
    // The bound t + 2 drops an incomplete triangle at the end of the list instead of reading
    // beyond it.
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
      const float a = rigid(m, m.indices[t]);
      const float b = rigid(m, m.indices[t + 1]);
      const float c = rigid(m, m.indices[t + 2]);
      // Majority of the three corners. For joints 5, 7, 7 the owner is 7; for 5, 5, 7 and 5, 7, 5
      // it is 5. When all three differ, as in 5, 6, 7, the first corner decides. Each triangle
      // thus belongs to one joint and is not drawn twice by different joints.
      const float owner = (b == c && a != b) ? b : a;
      // A NaN must not become a map key either, because it has no place in the ordering the map
      // depends on.
      if (std::isnan(owner)) continue;  // belongs to no joint
      auto& list = by_joint[owner];
      list.insert(list.end(), m.indices.begin() + static_cast<std::ptrdiff_t>(t), m.indices.begin() + static_cast<std::ptrdiff_t>(t + 3));
    }
    for (std::size_t k = 0; k < skin.joints.size(); ++k) {
      const SkinJoint& joint = skin.joints[k];
      if (!is_self_or_ancestor(*tree_, piece, joint.node)) continue;
      // The skin stream stores joint numbers as floats that count positions in the skin's joint
      // list, hence the lookup by k and not by node.
      const auto found = by_joint.find(static_cast<float>(k));
      if (found == by_joint.end()) continue;
      std::vector<std::uint16_t> indices = found->second;
      if (indices.empty()) continue;
      // Indices are not rebased here, so the vertex range stays that of the whole mesh. The
      // inverse bind matrix is applied first and takes vertices into the joint's space; the
      // joint's transform then carries them to the root.
      out.push_back(Draw{
          .indices = std::move(indices),
          .instance = skin.id,
          .node = joint.id,
          .shader = skin.shader,
          .mesh = skin.mesh,
          .root = std::nullopt,
          .vertex_range = {0, m.positions.size()},
          .transform = compose(joint.inverse_bind, joint.transform),
      });
    }
  }
  return out;
}

std::expected<std::vector<Draw>, Error> read_renderable_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes,
                                                              std::string_view name) {
  QUOR_TRY(const Renderables renderables, Renderables::create(tree, meshes));
  return renderables.draws(name);
}

// Reads one skin by id, searching the entire tree. Where ids repeat, the first skin, skeleton,
// joint or mesh is used, while Context::create refuses repeated mesh ids and root_skins refuses
// repeated joint ids.
std::expected<Skin, Error> read_skin(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes, std::string_view skin_id) {
  std::optional<std::size_t> skin;
  for (std::size_t node = 0; node < tree.nodes.size() && !skin; ++node) {
    if (!is(tree, node, "SKINNODE")) continue;
    const auto id = tree.string(node, "id");
    if (id && *id == skin_id) skin = node;
  }
  if (!skin) return fail(0, "skin node absent");
  const std::uint64_t skin_at = tree.nodes[*skin].offset;
  QUOR_TRY(const std::string_view skeleton_reference, tree.string(*skin, "skeleton"));
  const std::string_view skeleton_id = after_hash(skeleton_reference);
  std::optional<std::size_t> skeleton;
  for (std::size_t node = 0; node < tree.nodes.size() && !skeleton; ++node) {
    if (!is(tree, node, "SKELETON")) continue;
    const auto id = tree.string(node, "id");
    if (id && *id == skeleton_id) skeleton = node;
  }
  if (!skeleton) return fail(skin_at, "unresolved skin skeleton");
  Skin out;
  QUOR_TRY(out.inverse_binds, inverse_binds(tree, *skeleton));
  std::map<std::string_view, std::size_t> first_mesh;
  // Walks backwards so that the lowest index is written last and wins. With two meshes of one id
  // at 2 and 5, entry 5 is replaced by 2.
  for (std::size_t i = meshes.size(); i-- > 0;) first_mesh[meshes[i].id] = i;
  std::optional<std::map<std::string_view, std::size_t>> first_joint;  // built when first needed
  for (const std::size_t child : tree.children(*skin)) {
    const std::uint64_t at = tree.nodes[child].offset;
    if (is(tree, child, "MODIFIERNETWORKINSTANCE")) {
      QUOR_TRY(const std::string_view network, tree.string(child, "network"));
      if (!network.ends_with("#skinTransformLocal")) continue;
      QUOR_TRY(const std::string_view indices, tree.string(child, "indices"));
      const auto source = first_mesh.find(after_hash(indices));
      if (source == first_mesh.end()) return fail(at, "unresolved skin source");
      const mesh::Mesh& found = meshes[source->second];
      if (!found.skin) return fail(at, "skinned source without joints");
      // Checks every joint byte of every vertex, so consumers can index inverse_binds with it. The
      // count check at the end makes joints the same length, so the numbers are valid there too.
      for (const mesh::Byte4& joints : found.skin->joints) {
        for (const std::uint8_t joint : joints) {
          if (joint >= out.inverse_binds.size()) return fail(at, "skin joint number out of range");
        }
      }
      QUOR_TRY(const std::string_view shader, tree.string(child, "shader"));
      QUOR_TRY(const std::string_view id, tree.string(child, "id"));
      out.draws.push_back({id, after_hash(shader), source->second});
    } else if (is(tree, child, "SKINJOINT")) {
      QUOR_TRY(const std::string_view joint_reference, tree.string(child, "joint"));
      if (!first_joint) {
        first_joint.emplace();
        for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
          if (!is(tree, node, "JOINTNODE")) continue;
          // emplace keeps an existing entry, so the first joint with an id stays.
          if (const auto id = tree.string(node, "id")) first_joint->emplace(*id, node);
        }
      }
      const auto joint = first_joint->find(after_hash(joint_reference));
      if (joint == first_joint->end()) return fail(at, "unresolved skin joint");
      out.joints.push_back(joint->second);
    }
  }
  // Done after the loop because SKINJOINT children and networks may come in mixed order. The
  // declared jointCount must agree as well.
  if (out.joints.size() != out.inverse_binds.size()) return fail(skin_at, "skin joint and bind matrix counts differ");
  QUOR_TRY(const std::uint32_t joint_count, tree.integer(*skin, "jointCount"));
  if (joint_count != out.joints.size()) return fail(skin_at, "skin joint and bind matrix counts differ");
  return out;
}

// ---- empty optional packages ----

namespace {

// Whether an element may appear in a placeholder, and with which attributes.
bool placeholder_element(std::string_view element) {
  return one_of(element, {"PSSGDATABASE", "ROOT", "LIBRARY", "NODE", "ROOTNODE", "TRANSFORM", "BOUNDINGBOX"});
}
bool placeholder_attribute(std::string_view element, std::string_view attribute) {
  if (element == "PSSGDATABASE" || element == "ROOT") {
    return one_of(attribute, {"creator", "creationMachine", "creationDate", "scale", "up"});
  }
  if (element == "LIBRARY") return attribute == "type";
  if (element == "NODE" || element == "ROOTNODE") return one_of(attribute, {"id", "nickname", "stopTraversal"});
  // TRANSFORM and BOUNDINGBOX may carry no attributes at all, and an attribute whose name could
  // not be resolved arrives as an empty string and is refused for each element.
  return false;
}

}  // namespace

// Has three outcomes: false for a tree that holds something other than placeholder content, true
// for a well-formed placeholder, and an error for one that has the right shape but bad values. The
// shape pass covers the whole tree before values are checked, so a real package gives false and
// not an error about its metadata.
std::expected<bool, Error> is_empty_optional_static_package(const pssg::Tree& tree) {
  std::map<std::uint32_t, std::string_view> names;
  for (const pssg::ElementDefinition& element : tree.pssg.elements) {
    for (const pssg::AttributeDefinition& attribute : element.attributes) names.emplace(attribute.id, attribute.name);
  }
  const auto name_of = [&](std::uint32_t id) {
    const auto found = names.find(id);
    return found == names.end() ? std::string_view{} : found->second;
  };
  // Compared with the raw attribute value, so it includes the length word in front of the text.
  static constexpr std::array<std::uint8_t, 8> node_type = {0, 0, 0, 4, 'N', 'O', 'D', 'E'};

  // The shape: anything else is a real package.
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    const std::string_view element = tree.name(node);
    if (!placeholder_element(element)) return false;
    for (const pssg::NodeAttribute& attribute : tree.attributes(node)) {
      const std::string_view name = name_of(attribute.id);
      if (!placeholder_attribute(element, name)) return false;
      // The four-iterator form of std::equal also compares lengths, so a shorter or longer value
      // is a mismatch and is not read past its end.
      if (name == "type" && !std::equal(attribute.value().begin(), attribute.value().end(), node_type.begin(), node_type.end())) {
        return false;
      }
    }
  }

  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    const std::uint64_t at = tree.nodes[node].offset;
    for (const pssg::NodeAttribute& attribute : tree.attributes(node)) {
      const std::string_view name = name_of(attribute.id);
      const Bytes value = attribute.value();
      if (name == "scale" || name == "up") {
        // The size test must stay first: it stops the must-wrapped loads from running on a value
        // that is too short.
        if (value.size() != 12 || nonfinite_bits(must(load_f32_be(value, 0))) ||
            nonfinite_bits(must(load_f32_be(value, 4))) || nonfinite_bits(must(load_f32_be(value, 8)))) {
          return fail(at, "invalid empty-package vector metadata");
        }
      } else if (name == "stopTraversal") {
        if (value.size() != 4 || must(load_u32_be(value, 0)) > 1) return fail(at, "invalid empty-package traversal flag");
      } else {
        // The remaining attributes are strings: a 4-byte big-endian length, then the text. The
        // length must account for the value exactly, so 9 bytes need a length of 5. Testing for at
        // least 4 bytes first also keeps the subtraction from wrapping.
        if (value.size() < 4) return fail(at, "truncated string attribute");
        if (must(load_u32_be(value, 0)) != value.size() - 4) return fail(at, "string attribute length mismatch");
      }
    }
  }

  bool rooted = false;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    const pssg::Node& n = tree.nodes[node];
    const std::string_view name = tree.name(node);
    const std::string_view parent = n.parent() ? tree.name(*n.parent()) : std::string_view{};
    if (name == "PSSGDATABASE" || name == "ROOT") {
      // Being node 0 with no parent allows a single top element, so PSSGDATABASE and ROOT cannot
      // both occur.
      if (node != 0 || n.parent()) return fail(n.offset, "invalid empty-package metadata ancestry");
    } else if (name == "LIBRARY") {
      if (!one_of(parent, {"PSSGDATABASE", "ROOT"})) return fail(n.offset, "invalid empty-package metadata ancestry");
    } else if (name == "TRANSFORM" || name == "BOUNDINGBOX") {
      if (!one_of(parent, {"NODE", "ROOTNODE"})) return fail(n.offset, "invalid empty-package metadata ancestry");
      if (name == "BOUNDINGBOX") {
        const Bytes data = tree.data(node).value_or(Bytes{});
        if (data.size() != 24) return fail(n.offset, "empty-package bounds must be six floats");
        std::array<float, 6> b;
        for (std::size_t i = 0; i < 6; ++i) b[i] = must(load_f32_be(data, 4 * i));
        const bool finite = std::all_of(b.begin(), b.end(), [](float v) { return std::isfinite(v); });
        // The first three floats are the lower corner and the last three the upper. Equal values
        // pass, so a box of zero size is valid.
        if (!finite || b[0] > b[3] || b[1] > b[4] || b[2] > b[5]) return fail(n.offset, "invalid empty-package bounds");
      }
    } else {
      // A ROOTNODE sits below the container elements and cannot be nested in another scene node,
      // while a NODE must have a scene node as its parent.
      const bool placed = name == "ROOTNODE" ? one_of(parent, {"PSSGDATABASE", "LIBRARY", "ROOT"}) : one_of(parent, {"NODE", "ROOTNODE"});
      if (!placed) return fail(n.offset, "invalid empty-package scene hierarchy");
      QUOR_TRY(tree.string(node, "id"));
      // Called only for its checks; the matrix is dropped. It requires one valid affine TRANSFORM
      // on this node and its scene ancestors, and a finite product up to a ROOTNODE.
      QUOR_TRY(node_matrix(tree, node));
      if (children_named(tree, node, "BOUNDINGBOX").size() > 1) return fail(n.offset, "duplicate empty-package bounding box");
      rooted = rooted || name == "ROOTNODE";
    }
  }
  // Catches trees made of containers alone, which pass the checks above without a single scene
  // node.
  if (!rooted) return fail(0, "empty optional package lacks a scene root");
  return true;
}

}  // namespace quor_formats::scene
