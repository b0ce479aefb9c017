#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"

// Child processes of the program: started with this process's environment changed by a few
// variables, polled without blocking, killed and waited for.
namespace quor_app::process {

// A program to start: its path (searched in PATH when it has no slash), its arguments and the
// changes to the environment it inherits, applied in order.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;  // a value sets, none removes

  Command& arg(std::string value);
  Command& set(std::string name, std::string value);
  Command& remove(std::string name);
};

// This process's executable, to start more of itself.
[[nodiscard]] Result<std::filesystem::path> executable();

// The code a child ended with: its exit status, or 1 when a signal ended it.
std::int32_t exit_code(int wait_status) noexcept;

// A started child. It is not killed or waited for when the value goes; the owner does that.
class Child {
 public:
  // Starts the command; the error names the program and the system's reason.
  [[nodiscard]] static Result<Child> spawn(Command command);

  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), code_(other.code_) {}
  Child& operator=(Child&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    code_ = other.code_;
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t id() const noexcept { return pid_; }
  // The exit code once the child has ended (it is then reaped), none while it runs.
  [[nodiscard]] Result<std::optional<std::int32_t>> poll();
  // Ends the child at once; a child that has already been reaped is left alone.
  [[nodiscard]] Result<> kill();
  // Blocks until the child has ended; its exit code.
  [[nodiscard]] Result<std::int32_t> wait();

 private:
  explicit Child(pid_t pid) noexcept : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<std::int32_t> code_;
};

}  // namespace quor_app::process
