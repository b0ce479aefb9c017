#pragma once

// Test support: a built executable run as a user would run it, in a working folder of the test's,
// with a home of its own, no QUOR_ variables but those the test gives, and its standard output
// and error kept. Header-only: the process tests of several test targets share it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quor_app::test {

struct Outcome {
  int status = -1;  // the exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Folders {
  std::filesystem::path work;                 // the working folder
  std::filesystem::path home;                 // HOME
  std::optional<std::filesystem::path> data;  // XDG_DATA_HOME, when given
  std::filesystem::path logs;                 // where "stdout" and "stderr" are written
};

// Runs `exe` with `args` in `folders.work` and waits for it.
inline Outcome run_process(const char* exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const Folders& folders) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("QUOR_", 0) == 0 || entry.rfind("HOME=", 0) == 0) continue;
    if (folders.data && entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    environment.push_back(entry);
  }
  environment.push_back("HOME=" + folders.home.string());
  if (folders.data) environment.push_back("XDG_DATA_HOME=" + folders.data->string());
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto out_path = folders.logs / "stdout";
  const auto err_path = folders.logs / "stderr";

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(folders.work.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(exe, argv.data(), envp.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  return outcome;
}

}  // namespace quor_app::test
