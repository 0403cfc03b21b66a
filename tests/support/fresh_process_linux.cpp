#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "fresh_process.h"

namespace quorvel::testing {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

FreshRun RunInFreshProcess(const std::function<std::vector<int32_t>()>& body) {
  int results_pipe[2];
  int out_pipe[2];
  if (::pipe(results_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(results_pipe[0]);
    ::close(out_pipe[0]);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    const std::vector<int32_t> results = body();
    std::fflush(stdout);
    const auto size = static_cast<ssize_t>(results.size() * sizeof(int32_t));
    const bool sent = ::write(results_pipe[1], results.data(), size) == size;
    ::_exit(sent ? 0 : 1);
  }
  ::close(results_pipe[1]);
  ::close(out_pipe[1]);
  FreshRun run;
  run.out = ReadAll(out_pipe[0]);
  const std::string raw = ReadAll(results_pipe[0]);
  ::close(out_pipe[0]);
  ::close(results_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
  run.results.resize(raw.size() / sizeof(int32_t));
  std::copy(raw.begin(), raw.end(), reinterpret_cast<char*>(run.results.data()));
  return run;
}

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace quorvel::testing
