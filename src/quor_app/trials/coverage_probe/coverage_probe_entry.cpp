/*
 * Runs the coverage probe once from the command line and leaves one JSON file as the result. `run`
 * settles the output path and creates the file before it touches the GPU, then prepares, records,
 * submits, waits and hands the mapped bytes to the verifier. `finish` writes the document, good or
 * failed, and its `done` flag lets that happen once. Success needs both a passing verdict and a
 * complete write, which the `verified` flag records.
 */
#include "quor_app/trials/coverage_probe/coverage_probe_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <variant>

#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"

namespace quor_app::coverage_probe_entry {

namespace fs = std::filesystem;
namespace gpu = quor_engine::gpu;

namespace {

std::string system_error(int code) { return std::system_category().message(code); }

// Whether `path` begins, component by component, with `prefix`.
bool starts_with(const fs::path& path, const fs::path& prefix) {
  auto at = path.begin();
  // Comparing whole components keeps /w/local2 out of /w/local, which a plain text prefix would
  // let in. A path equal to the prefix passes.
  for (const auto& part : prefix) {
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the rest is offered again; a call interrupted by a
    // signal is retried and not counted as a failure.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Output::~Output() {
  if (fd >= 0) ::close(fd);
}

std::expected<fs::path, std::string> output_path(const std::vector<std::string>& args, const fs::path& working) {
  if (args.size() != 2 || args[0] != "--coverage-sample-probe") {
    return std::unexpected(std::string("usage: --coverage-sample-probe local/.../fresh-result.json (no other args)"));
  }
  const fs::path given(args[1]);
  // Must come before the prefix test below, which compares names and resolves nothing:
  // local/../x.json would otherwise pass as being under local.
  for (const auto& part : given) {
    if (part == ".." || quor_base::ascii::iequals(part.string(), "assets-clear")) {
      return std::unexpected(std::string("probe output rejects parent components/Steam alias"));
    }
  }
  const fs::path absolute = given.is_absolute() ? given : working / given;
  const fs::path local = working / "local";
  if (!starts_with(absolute, local) || given.extension() != ".json") {
    return std::unexpected(std::string("probe output must be a fresh JSON inside this checkout ignored local"));
  }
  const fs::path parent = absolute.parent_path();
  if (parent.empty() || parent == absolute) return std::unexpected(std::string("probe output parent"));
  // Every folder on the way up is looked at itself, never through a link.
  for (fs::path at = parent;; at = at.parent_path()) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    if (error) return std::unexpected(error.message());
    if (fs::is_symlink(status)) return std::unexpected(std::string("symlink output ancestor rejected"));
    // The root is its own parent, which ends the walk. For /w/local/a/x.json the loop looks at
    // /w/local/a, /w/local, /w and /.
    if (at == at.parent_path()) break;
  }
  std::error_code error;
  // canonical fails on a missing folder, so the parent must exist already; none is created here.
  const fs::path canonical_parent = fs::canonical(parent, error);
  if (error) return std::unexpected(error.message());
  const fs::path canonical_local = fs::canonical(local, error);
  if (error) return std::unexpected(error.message());
  if (!starts_with(canonical_parent, canonical_local)) return std::unexpected(std::string("output parent escaped local"));
  return absolute;
}

std::expected<std::shared_ptr<Output>, std::string> create_output(const fs::path& path) {
  // O_EXCL makes the open fail when the name exists, so an earlier result is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(system_error(errno));
  return std::make_shared<Output>(fd);
}

bool timed_out(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point now) noexcept {
  return now - started > time_limit;
}

int finish(Audit& audit, const coverage_probe::Outcome& outcome) {
  // The first caller claims the output; a later one gets 1 and writes nothing, so the file never
  // holds two documents.
  if (audit.done->exchange(true, std::memory_order_acq_rel)) return 1;
  const auto* failure = std::get_if<coverage_probe::Failure>(&outcome);
  const std::string document = failure != nullptr
                                   ? R"({"status":"failed","reason":")" + std::string(failure->reason) + R"("})"
                                   : std::get<std::string>(outcome);
  if (document.size() > coverage_probe::max_json_bytes) {
    quor_base::trace::error_line("coverage_probe JSON exceeds owned bound");
    return 1;
  }
  // Two results are nested here: `written` says whether the lock let the lambda run, `*written`
  // whether the file took the whole document.
  const auto written = audit.output->with([&](std::shared_ptr<Output>& out) {
    return out != nullptr && out->fd >= 0 && write_all(out->fd, document);
  });
  if (!written) {
    quor_base::trace::error_line("coverage_probe verified=false written=false");
    return 1;
  }
  // A failure document written in full still returns 1: the file explains the failure, the status
  // reports it.
  if (failure != nullptr || !*written) {
    quor_base::trace::error_line(std::string("coverage_probe verified=false written=") + (*written ? "true" : "false"));
    return 1;
  }
  // Set after the write has succeeded; this release store pairs with the acquire load at the end
  // of `run`.
  audit.verified->store(true, std::memory_order_release);
  quor_base::trace::line("coverage_probe verified=true json_bytes=" + std::to_string(document.size()) +
                         " scope=synthetic_sample_invariants_not_stadium_fix");
  return 0;
}

std::expected<void, std::string> run(const std::vector<std::string>& args) {
  std::error_code error;
  const fs::path working = fs::current_path(error);
  if (error) return std::unexpected(error.message());
  QUOR_TRY(const fs::path path, output_path(args, working));
  QUOR_TRY(auto output, create_output(path));

  Audit audit;
  audit.started = std::chrono::steady_clock::now();
  audit.output = std::make_shared<quor_base::PoisonLock<std::shared_ptr<Output>>>(std::move(output));

  // The probe's own device: no window, no surfaces. Without one nothing was measured, so the
  // fresh file, which nothing has written, goes again.
  auto device = gpu::Device::create(gpu::DeviceSettings{});
  if (!device) {
    // The lock holds the last reference, so the reset runs ~Output and closes the descriptor
    // before the name is removed.
    audit.output->with([](std::shared_ptr<Output>& out) { out.reset(); });
    fs::remove(path, error);
    return std::unexpected(std::string("probe renderer absent"));
  }
  gpu::Device& d = **device;
  const auto failed = [&](std::string_view reason) -> std::expected<void, std::string> {
    (void)finish(audit, coverage_probe::Failure{reason});
    return std::unexpected(std::string("coverage probe failed or no verified readback"));
  };
  auto prepared = coverage_probe::prepare(d);
  if (!prepared) {
    // Failure keeps a view and not a copy, so the text needs an owner that lives past the `finish`
    // call.
    const std::string reason = prepared.error();
    (void)finish(audit, coverage_probe::Failure{reason});
    return std::unexpected(reason);
  }

  // copy_dst is for the sentinel fill, storage for the snapshots, copy_src for the copy to the
  // read-back buffer.
  auto records = d.create_buffer({"coverage probe records", coverage_probe::buffer_bytes,
                                  gpu::buffer_usage::storage | gpu::buffer_usage::copy_src |
                                      gpu::buffer_usage::copy_dst,
                                  gpu::Memory::device});
  auto readback = d.create_buffer({"coverage probe read-back", coverage_probe::buffer_bytes,
                                   gpu::buffer_usage::copy_dst, gpu::Memory::readback});
  if (!records || !readback) return failed("pipeline-or-readback-timeout");
  auto encoder = d.begin_frame();
  if (!encoder) return failed("pipeline-or-readback-timeout");
  // 16384 / 4 = 4096 words of sentinel, recorded ahead of the snapshots so that `verify_json` can
  // recognise a record no shader wrote.
  const std::vector<std::uint32_t> unwritten(coverage_probe::buffer_bytes / 4, coverage_probe::sentinel);
  if (!encoder->write_buffer(*records, 0,
                             {reinterpret_cast<const std::uint8_t*>(unwritten.data()), coverage_probe::buffer_bytes})) {
    return failed("pipeline-or-readback-timeout");
  }
  if (auto encoded = coverage_probe::encode(*encoder, d, *prepared, *records); !encoded) {
    return std::unexpected(encoded.error());
  }
  audit.submitted->store(true, std::memory_order_release);
  quor_base::trace::line(
      "coverage_probe submitted=true private_extent=64x4 samples=4 buffer_bytes=16384 no_resolve=true no_scene=true");
  encoder->copy_buffer(*records, 0, *readback, 0, coverage_probe::buffer_bytes);
  audit.queued = true;
  if (!d.submit_and_wait(std::move(*encoder))) return failed("pipeline-or-readback-timeout");
  // The clock started before the device was created, so set-up and shader compilation count too,
  // and a late result is dropped unread.
  if (timed_out(audit.started, std::chrono::steady_clock::now())) return failed("pipeline-or-readback-timeout");
  const std::span<const std::uint8_t> bytes = readback->mapped();
  const int status = finish(audit, coverage_probe::verify_json(bytes));
  if (status != 0 || !audit.verified->load(std::memory_order_acquire)) {
    return std::unexpected(std::string("coverage probe failed or no verified readback"));
  }
  return {};
}

}  // namespace quor_app::coverage_probe_entry
