// A child for the supervisor's tests: runs the steps its arguments name, in order.
//   log FILE        appends the hand-off variables (NAME=VALUE or NAME unset) and "---" to FILE
//   mode FILE       appends the permission bits of the go file's folder, in octal, to FILE
//   exists PATH FILE  appends "PATH exists" or "PATH missing" to FILE
//   pid FILE        writes this process's id to FILE
//   go TEXT         writes TEXT ("\n" read as a line feed) to the go file, in place
//   ready           writes "ready\n" to the ready file
//   wait-ready      waits (at most 20 s) until the ready file exists
//   touch FILE      creates FILE
//   sleep MS        sleeps MS milliseconds
//   hang            sleeps until it is killed
//   kill-self       ends itself with SIGKILL
//   exit N          exits with N (without one, the child exits with 0 after its last step)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string var(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string(name) + " unset" : std::string(name) + "=" + value;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

const char* need(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) std::exit(90);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(91);
      return argv[++i];
    };
    if (step == "log") {
      std::ofstream out(next(), std::ios::app);
      for (const char* name : {"QUOR_HANDOFF_GO", "QUOR_HANDOFF_READY", "QUOR_HANDOFF_SHOW", "QUOR_HANDOFF_OUTER_READY",
                               "QUOR_WINDOW_AT"}) {
        out << var(name) << "\n";
      }
      out << "---\n";
    } else if (step == "mode") {
      struct stat info {};
      const auto folder = std::filesystem::path(need("QUOR_HANDOFF_GO")).parent_path();
      if (::lstat(folder.c_str(), &info) != 0) return 92;
      std::ofstream(next(), std::ios::app) << std::oct << (info.st_mode & 07777) << "\n";
    } else if (step == "exists") {
      const std::string path = next();
      std::ofstream(next(), std::ios::app) << path << (std::filesystem::exists(path) ? " exists\n" : " missing\n");
    } else if (step == "pid") {
      std::ofstream(next()) << ::getpid() << "\n";
    } else if (step == "go") {
      std::ofstream(need("QUOR_HANDOFF_GO"), std::ios::binary | std::ios::trunc) << unescape(next());
    } else if (step == "ready") {
      std::ofstream(need("QUOR_HANDOFF_READY")) << "ready\n";
    } else if (step == "wait-ready") {
      const std::filesystem::path ready = need("QUOR_HANDOFF_READY");
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (step == "touch") {
      std::ofstream(next(), std::ios::app);
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(next())));
    } else if (step == "hang") {
      while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (step == "kill-self") {
      ::kill(::getpid(), SIGKILL);
    } else if (step == "exit") {
      return std::stoi(next());
    } else {
      return 93;
    }
  }
  return 0;
}
