/*
 * Turns pipeline descriptors into device pipelines and hands them out by id. Queueing only records
 * a descriptor under a text key; processing then makes three passes: it requeues entries whose
 * libraries changed, starts a job for each queued entry, and takes in the jobs that are done. A
 * job carries its own copies of the shader texts and libraries, so a worker thread reads neither
 * the shader store nor the cache's entries, and the two sides meet only through the job's lock and
 * done flag. A result that a worker finishes late becomes visible at a later processing call, not
 * at the moment it is made.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/resources/pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "quor_engine/app/app.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/tasks/tasks.hpp"

namespace quor_engine::render::pipeline {

// What a compilation needs, copied out of the render world so it can run on any thread.
struct Cache::Job {
  // One stage's input in one of two forms: with `source` set there is text still to compile,
  // otherwise `fixed` holds the finished SPIR-V words. An unregistered shader leaves both empty,
  // and run() then stops on `failure` before it looks at either.
  struct Stage {
    std::vector<std::uint32_t> fixed;
    std::optional<shader::Source> source;
    std::vector<shader::Define> defines;
  };
  std::shared_ptr<gpu::Device> device;
  Descriptor descriptor;
  Stage vertex;
  std::optional<Stage> fragment;
  std::map<std::string, std::string> libraries;
  std::string failure;  // found before compiling (an unknown shader)

  // Guards `done` and `result`. The fields above are filled in before the job starts, and from
  // then on only run() touches them, so they need no lock.
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  // An expected has to hold something from the start; this text stands only until run() replaces
  // it, and readers check `done` first.
  std::expected<gpu::Pipeline, std::string> result = std::unexpected(std::string("not compiled"));

  std::expected<std::vector<std::uint32_t>, std::string> code(const Stage& stage) const {
    if (stage.source) return shader::compile(*stage.source, stage.defines, libraries);
    return stage.fixed;
  }

  void run() {
    // The lambda gives each early return the same way out, so a failed step still reaches the
    // lines that set `done`. A return that skipped them would leave wait() blocked for good.
    auto made = [&]() -> std::expected<gpu::Pipeline, std::string> {
      if (!failure.empty()) return std::unexpected(failure);
      gpu::GraphicsPipelineDesc desc;
      desc.label = descriptor.label;
      for (const auto& entries : descriptor.layouts) {
        auto layout = device->bind_group_layout(entries);
        if (!layout) return std::unexpected(layout.error());
        desc.layouts.push_back(*layout);
      }
      desc.push_constant_bytes = descriptor.push_constant_bytes;
      auto vs = code(vertex);
      if (!vs) return std::unexpected(vs.error());
      desc.vertex_spirv = std::move(*vs);
      if (fragment) {
        auto fs = code(*fragment);
        if (!fs) return std::unexpected(fs.error());
        desc.fragment_spirv = std::move(*fs);
      }
      desc.vertex_buffers = descriptor.vertex_buffers;
      desc.primitive = descriptor.primitive;
      desc.depth = descriptor.depth;
      desc.multisample = descriptor.multisample;
      desc.targets = descriptor.targets;
      return device->create_pipeline(desc);
    }();
    // The job may outlive the cache on a worker; it lets go of the device first.
    device.reset();
    // Compilation has run unlocked up to here, so process() can look at `done` without waiting for
    // a slow shader. Result and flag change under one lock, so whoever sees `done` also sees the
    // final result.
    const std::lock_guard hold(lock);
    result = std::move(made);
    done = true;
    finished.notify_all();
  }
};

// What the cache keeps for one id. The state goes from queued to compiling to ready or failed, and
// back to queued when an included library changes. `job` is set only while the state is compiling.
struct Cache::Entry {
  Descriptor descriptor;
  State state = State::queued;
  std::shared_ptr<Job> job;
  gpu::Pipeline pipeline;  // kept while a changed library's recompilation is in progress
  std::string error;
  // The libraries the shaders included when compiled, with their revisions then.
  std::vector<std::pair<std::string, std::uint64_t>> libraries;
};

namespace {

// Lengths go before names and values so that their contents cannot pass for separators: TINT_R
// with the value 1.0 becomes "D6:TINT_R=3:1.0;". The letters F and S keep a fixed shader apart
// from a registered id with the same number.
void append_stage(std::string& key, const ShaderStage& stage) {
  if (const auto* fixed = std::get_if<shader::Fixed>(&stage.shader)) {
    key += fmt::format("F{};", static_cast<int>(*fixed));
  } else {
    key += fmt::format("S{};", std::get<std::uint64_t>(stage.shader));
  }
  for (const shader::Define& d : stage.defines) key += fmt::format("D{}:{}={}:{};", d.name.size(), d.name, d.value.size(), d.value);
}

// Every field of the descriptor, so that equal keys mean equal descriptors.
std::string key_of(const Descriptor& d) {
  std::string key = fmt::format("L{}:{};P{};", d.label.size(), d.label, d.push_constant_bytes);
  for (const auto& set : d.layouts) {
    // Written for an empty set too, so that no sets and one empty set give different keys.
    key += "G";
    for (const gpu::BindingLayout& b : set) key += fmt::format("{},{},{};", b.binding, static_cast<int>(b.kind), b.stages);
  }
  key += "V";
  append_stage(key, d.vertex);
  if (d.fragment) {
    key += "Fr";
    append_stage(key, *d.fragment);
  }
  for (const gpu::VertexBufferLayout& b : d.vertex_buffers) {
    key += fmt::format("B{},{};", b.stride, b.per_instance);
    for (const gpu::VertexAttribute& a : b.attributes) key += fmt::format("A{},{},{};", a.location, static_cast<int>(a.format), a.offset);
  }
  key += fmt::format("T{},{},{};", static_cast<int>(d.primitive.topology), static_cast<int>(d.primitive.cull),
                     d.primitive.front_counter_clockwise);
  // A missing depth state adds nothing and a present one starts with Z, so the two cannot share a
  // key.
  if (d.depth) {
    key += fmt::format("Z{},{},{},{},{};", static_cast<int>(d.depth->format), d.depth->write, static_cast<int>(d.depth->compare),
                       d.depth->bias_constant, d.depth->bias_slope);
  }
  key += fmt::format("M{},{};", d.multisample.count, d.multisample.alpha_to_coverage);
  for (const gpu::ColourTarget& t : d.targets) {
    key += fmt::format("C{},{};", static_cast<int>(t.format), t.write_mask);
    if (t.blend) {
      const auto& c = t.blend->colour;
      const auto& a = t.blend->alpha;
      key += fmt::format("b{},{},{},{},{},{};", static_cast<int>(c.src), static_cast<int>(c.dst), static_cast<int>(c.op),
                         static_cast<int>(a.src), static_cast<int>(a.dst), static_cast<int>(a.op));
    }
  }
  return key;
}

std::string shader_failure(std::uint64_t id) { return fmt::format("shader {} is not registered", id); }

}  // namespace

Cache::Cache(std::shared_ptr<gpu::Device> device) : device_(std::move(device)) {}
Cache::Cache(Cache&&) noexcept = default;
Cache& Cache::operator=(Cache&&) noexcept = default;
// run() lets go of the device before it sets `done`, so after this wait no job still holds the
// device through its own pointer.
Cache::~Cache() { wait(); }

// The id is the index in `entries_`: the first descriptor gets 0, the next distinct one 1. Entries
// are not removed or reordered, which keeps ids valid for the cache's life. Nothing compiles until
// process() runs.
Id Cache::queue(const Descriptor& descriptor) {
  std::string key = key_of(descriptor);
  if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;
  const auto id = static_cast<Id>(entries_.size());
  auto entry = std::make_unique<Entry>();
  entry->descriptor = descriptor;
  entries_.push_back(std::move(entry));
  by_key_.emplace(std::move(key), id);
  return id;
}

void Cache::process(const shader::Shaders& shaders, bool synchronous) {
  tasks::ComputePool* pool = tasks::compute_pool();
  // Without a worker thread there would be nobody to run a spawned job, so the calling thread
  // compiles instead.
  const bool inline_only = synchronous || pool == nullptr || pool->thread_count() == 0;
  // A pipeline whose shaders include a library that changed since it was compiled is compiled
  // again; the old one serves until the new one is ready.
  for (auto& entry : entries_) {
    // An entry still compiling is passed over. If its library changes meanwhile, the revision
    // recorded at the start no longer matches, and the first process() after it has finished
    // queues it again.
    if (entry->state != State::ready && entry->state != State::failed) continue;
    const bool changed = std::ranges::any_of(
        entry->libraries, [&](const auto& library) { return shaders.library_revision(library.first) != library.second; });
    if (changed) entry->state = State::queued;
  }
  for (auto& entry : entries_) {
    if (entry->state != State::queued) continue;
    auto job = std::make_shared<Job>();
    job->device = device_;
    job->descriptor = entry->descriptor;
    // Copied, so the store may change while a worker compiles.
    job->libraries = shaders.libraries();
    // A registered text is compiled for the stage it is used in, so one text can serve both.
    const auto stage_of = [&](const ShaderStage& stage, shader::Stage used_as) {
      Job::Stage out;
      out.defines = stage.defines;
      if (const auto* fixed = std::get_if<shader::Fixed>(&stage.shader)) {
        const auto words = shader::fixed_spirv(*fixed);
        out.fixed.assign(words.begin(), words.end());
      } else if (const shader::Source* source = shaders.get(std::get<std::uint64_t>(stage.shader))) {
        out.source = *source;
        out.source->stage = used_as;
      } else if (job->failure.empty()) {
        // Only the first unknown shader is reported; the vertex stage is looked up before the
        // fragment stage.
        job->failure = shader_failure(std::get<std::uint64_t>(stage.shader));
      }
      return out;
    };
    job->vertex = stage_of(entry->descriptor.vertex, shader::Stage::vertex);
    if (entry->descriptor.fragment) job->fragment = stage_of(*entry->descriptor.fragment, shader::Stage::fragment);
    // The old revisions must go before the new ones are recorded. With a pair of revision 1 left
    // over after the library moved to 2, the entry would look changed at each call and compile
    // again without end.
    entry->libraries.clear();
    for (const Job::Stage* stage : {&job->vertex, job->fragment ? &*job->fragment : nullptr}) {
      if (stage == nullptr || !stage->source) continue;
      for (std::string& name : shader::included_libraries(stage->source->text, job->libraries)) {
        // Read before the name is moved from on the next line.
        const std::uint64_t revision = shaders.library_revision(name);
        entry->libraries.emplace_back(std::move(name), revision);
      }
    }
    entry->job = job;
    entry->state = State::compiling;
    // Counts starts, so failures and recompilations are included.
    ++compilations_;
    if (inline_only) {
      job->run();
    } else {
      // The lambda holds its own share of the job, which keeps it alive on the worker whatever
      // happens to the entry.
      pool->spawn_detached([job] { job->run(); });
    }
  }
  for (auto& entry : entries_) {
    if (entry->state != State::compiling) continue;
    const std::lock_guard hold(entry->job->lock);
    if (!entry->job->done) continue;
    if (entry->job->result) {
      // Moved out, not copied: a worker may drop its share of the job only after the cache, or
      // the process, is gone, and it must not be holding the device then.
      entry->pipeline = std::move(*entry->job->result);
      entry->job->result = std::unexpected(std::string("taken by the cache"));
      entry->state = State::ready;
      entry->error.clear();
    } else {
      entry->error = entry->job->result.error();
      // A failed recompilation also drops the previous build, so get() returns null instead of a
      // pipeline made from the old library text.
      entry->pipeline = gpu::Pipeline{};
      entry->state = State::failed;
    }
    entry->job.reset();
  }
}

// Only blocks; it takes nothing in. Entries stay in the compiling state, and waiting() still
// counts them, until the next process().
void Cache::wait() {
  for (auto& entry : entries_) {
    if (!entry || !entry->job) continue;
    std::unique_lock hold(entry->job->lock);
    entry->job->finished.wait(hold, [&] { return entry->job->done; });
  }
}

const gpu::Pipeline* Cache::get(Id id) const {
  if (id >= entries_.size()) return nullptr;
  const Entry& entry = *entries_[id];
  // The second case is a recompilation in progress, where the old build is still served. On a
  // first compilation the pipeline is empty and the result is null. The pointer survives later
  // queue() calls because entries live on the heap, but process() may replace what it points to.
  if (entry.state == State::ready || (entry.state != State::failed && entry.pipeline)) return &entry.pipeline;
  return nullptr;
}

// An id the cache never gave out reads as failed, yet error() returns null for it, so check that
// pointer even after seeing a failure.
State Cache::state(Id id) const { return id < entries_.size() ? entries_[id]->state : State::failed; }

const std::string* Cache::error(Id id) const {
  if (id >= entries_.size() || entries_[id]->state != State::failed) return nullptr;
  return &entries_[id]->error;
}

const Descriptor* Cache::descriptor(Id id) const { return id < entries_.size() ? &entries_[id]->descriptor : nullptr; }

// Includes pipelines being recompiled, even though get() still serves their old build.
std::size_t Cache::waiting() const noexcept {
  return static_cast<std::size_t>(std::ranges::count_if(
      entries_, [](const auto& e) { return e->state == State::queued || e->state == State::compiling; }));
}

std::size_t Cache::total() const noexcept { return entries_.size(); }

std::uint64_t Cache::compilations() const noexcept { return compilations_; }

std::vector<shader::Define> Cache::defines(Id id) const {
  std::vector<shader::Define> out;
  if (id >= entries_.size()) return out;
  const Descriptor& d = entries_[id]->descriptor;
  const auto add = [&](const ShaderStage& stage) {
    for (const shader::Define& define : stage.defines) {
      // A linear search keeps first-seen order, which a set would lose.
      if (std::ranges::find(out, define) == out.end()) out.push_back(define);
    }
  };
  add(d.vertex);
  if (d.fragment) add(*d.fragment);
  return out;
}

void install(App&, app::RenderApp& render, bool synchronous) {
  ecs::World& world = render.world();
  world.insert_resource(shader::Shaders{});
  world.insert_resource(Compilation{synchronous});
  // The mode is read from its resource at each run, not captured here. Running before the views
  // lets them use pipelines taken in during the same frame.
  render.add_system(app::Stage::render, std::string(app::labels::pipelines), with_resources([](Cache& cache, const shader::Shaders& shaders, const Compilation& mode) {
          cache.process(shaders, mode.synchronous);
        }))
      .before(app::labels::views);
}

}  // namespace quor_engine::render::pipeline
