/*
 * Starts children with posix_spawnp and collects them with waitpid. spawn builds the environment
 * and argument strings first and then passes the system arrays of pointers into them. wait and
 * poll both reap the child and store its code in code_, and from then on every call answers from
 * that stored code without touching the process id.
 */
#include "quor_app/platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace quor_app::process {

namespace {

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

Command& Command::arg(std::string value) {
  args.push_back(std::move(value));
  return *this;
}

Command& Command::set(std::string name, std::string value) {
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::remove(std::string name) {
  env.emplace_back(std::move(name), std::nullopt);
  return *this;
}

std::int32_t exit_code(int status) noexcept { return WIFEXITED(status) ? WEXITSTATUS(status) : 1; }

Result<Child> Child::spawn(Command command) {
  // The environment: this process's, each change applied over it in order.
  std::vector<std::string> environment;
  // environ itself can be null, for instance after clearenv, and then the child starts from an
  // empty environment.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment.emplace_back(*e);
  for (const auto& [name, value] : command.env) {
    const std::string key = name + "=";
    // Earlier entries of the name go first, so the last change wins: with A=1 inherited, setting
    // A=2 and then removing A leaves no A. The "=" in the key keeps AB=3 from matching A.
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(key); });
    if (value) environment.push_back(key + *value);
  }
  std::vector<char*> envp;
  // Pointers are taken only once the vector has stopped growing, since a reallocation moves the
  // strings and short ones carry their characters along.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = command.program.string();
  std::vector<std::string> words{program};
  for (auto& a : command.args) words.push_back(std::move(a));
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // The call returns its error number instead of setting errno, so that value is what gets
  // reported.
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (error != 0) return fail("cannot start " + program + ": " + system_text(error));
  return Child(pid);
}

Result<std::optional<std::int32_t>> Child::poll() {
  // A reaped child cannot be waited for again: a second waitpid would fail with ECHILD.
  if (code_) return code_;
  if (pid_ <= 0) return fail("no child process to poll");
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail("cannot poll child " + std::to_string(pid_) + ": " + system_text(errno));
  // With WNOHANG, 0 means that the child has not ended yet, which is no error.
  if (got == 0) return std::optional<std::int32_t>{};
  code_ = exit_code(status);
  return code_;
}

Result<> Child::kill() {
  // Once reaped, the id may belong to another process, so no signal is sent to it.
  if (code_ || pid_ <= 0) return {};
  if (::kill(pid_, SIGKILL) != 0) return fail("cannot kill child " + std::to_string(pid_) + ": " + system_text(errno));
  return {};
}

Result<std::int32_t> Child::wait() {
  if (code_) return *code_;
  if (pid_ <= 0) return fail("no child process to wait for");
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail("cannot wait for child " + std::to_string(pid_) + ": " + system_text(errno));
  code_ = exit_code(status);
  return *code_;
}

Result<std::filesystem::path> executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("the running program's path: " + error.message());
  return path;
}

}  // namespace quor_app::process
