#include "pulse_server.h"

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fresh_process.h"

namespace quorvel::testing {
namespace {

constexpr const char* kSink = "quorvel_test";
// The machine's pulseaudio, or Debian's unpacked into the build tree.
constexpr const char* kServerProgram = QUORVEL_TEST_PULSEAUDIO;

bool PulsePluginInstalled() {
  for (const char* pattern : {"/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so",
                              "/usr/lib*/alsa-lib/libasound_module_pcm_pulse.so"}) {
    glob_t found{};
    const bool any = ::glob(pattern, 0, nullptr, &found) == 0;
    ::globfree(&found);
    if (any) return true;
  }
  return false;
}

// Keeps the last 600 bytes at most; a file that cannot be opened gives an empty string.
std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

// Polls, since waitpid has no time limit of its own. True means the child has been reaped and its
// pid must not be used again; false leaves it running.
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether every thread of pid is in the stopped state. kill() returns
// before a stop takes effect: a thread running on another CPU goes on until
// it next enters the kernel, so on a busy machine the server could still
// answer a client that connects just after SIGSTOP was sent.
bool AllThreadsStopped(pid_t pid) {
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's closing parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    if (state != 'T' && state != 't') return false;
    any = true;
  }
  return any && !error;
}

}  // namespace

// The other paths are built from root_, so it must be declared before them in the class.
PulseServer::PulseServer(const TempDir& dir)
    : root_(dir.Path("pulse")),
      socket_(root_ + "/native"),
      script_(root_ + "/server.pa"),
      log_(root_ + "/server.log"),
      alsa_config_(root_ + "/asound.conf") {
  // The root comes first because the other two folders lie inside it.
  for (const std::string& folder : {root_, root_ + "/run", root_ + "/home"}) {
    ::mkdir(folder.c_str(), 0700);
  }
  // Each temporary stream closes at the end of its statement, so the files are complete before a
  // process reads them. The server runs the script from top to bottom: the sink must exist before
  // it is made the default.
  std::ofstream(script_) << "load-module module-native-protocol-unix socket=" << socket_
                         << " auth-anonymous=1\n"
                         << "load-module module-null-sink sink_name=" << kSink << "\n"
                         << "set-default-sink " << kSink << "\n"
                         << "set-default-source " << kSink << ".monitor\n";
  std::ofstream(alsa_config_) << "pcm.!default {\n  type pulse\n  server \"unix:" << socket_
                              << "\"\n}\nctl.!default {\n  type pulse\n  server \"unix:" << socket_
                              << "\"\n}\n";
}

PulseServer::~PulseServer() {
  // Players go before the server they are connected to. SIGKILL cannot be ignored, so the wait
  // that follows ends.
  for (const pid_t player : players_) {
    ::kill(player, SIGKILL);
    ::waitpid(player, nullptr, 0);
  }
  if (server_ > 0) Signal(SIGKILL);
}

void PulseServer::UseInThisProcess() const {
  // The client library keeps its own files under these; none of them may be
  // the machine's.
  ::setenv("HOME", (root_ + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (root_ + "/run/pulse").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  ::setenv("ALSA_CONFIG_PATH", alsa_config_.c_str(), 1);
}

pid_t PulseServer::Spawn(const std::vector<std::string>& args, const std::string& log) const {
  const pid_t child = ::fork();
  // Only the child goes on from here, so the environment set below never reaches the test process.
  // The parent gets the child's pid, or -1 if the fork failed.
  if (child != 0) return child;
  UseInThisProcess();
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int in = ::open("/dev/null", O_RDONLY);
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
  }
  if (in >= 0) ::dup2(in, STDIN_FILENO);
  std::vector<char*> argv;
  // execvp wants pointers to non-const char; they point into args, which stays alive until the
  // program is replaced.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Runs one pactl command and waits for it; true only if it exited with 0. The output is passed on
// even when the command failed, cut to its last 600 bytes by Tail.
bool PulseServer::Control(const std::vector<std::string>& args, std::string* out) const {
  const std::string output = root_ + "/control.out";
  ::unlink(output.c_str());
  // Spawn appends to its log, so the old output had to be removed first or it would be read as
  // part of this answer.
  std::vector<std::string> command = {"pactl", "--server=unix:" + socket_};
  command.insert(command.end(), args.begin(), args.end());
  const pid_t child = Spawn(command, output);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  if (out != nullptr) *out = Tail(output);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PulseServer::Start(std::string& why_not) {
  if (::access(kServerProgram, X_OK) != 0) {
    why_not = "no pulseaudio server: neither installed nor unpacked at configure time (" +
              std::string(kServerProgram) + ")";
    return false;
  }
  for (const char* program : {"pactl", "pacat"}) {
    if (!FindProgram(program)) {
      why_not = std::string(program) + " is not installed (scripts/install-deps.sh --tests installs it)";
      return false;
    }
  }
  if (!PulsePluginInstalled()) {
    why_not = "ALSA's pulse plugin is not installed (libasound2-plugins)";
    return false;
  }
  // In the foreground, never exiting on its own, with no pid file and no
  // default script: only the modules above. As root it only warns.
  server_ = Spawn({kServerProgram, "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                   "--use-pid-file=no", "--fail=yes", "-F", script_},
                  log_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(server_, nullptr, WNOHANG) == server_) {
      server_ = -1;
      why_not = "the sound server exited at start: " + Tail(log_);
      return false;
    }
    std::string info;
    if (::access(socket_.c_str(), F_OK) == 0 && Control({"info"}, &info) &&
        info.find(std::string("Default Source: ") + kSink + ".monitor") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why_not = "the sound server did not come up in 10 s: " + Tail(log_);
  return false;
}

bool PulseServer::Play(const std::vector<int16_t>& samples, uint32_t rate) {
  // Each call gets its own file, play0.raw, then play1.raw, so a player still reading an earlier
  // one is not disturbed.
  const std::string raw = root_ + "/play" + std::to_string(played_++) + ".raw";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
    if (!out) return false;
  }
  const pid_t player =
      Spawn({"pacat", "--server=unix:" + socket_, "--playback", "--raw", "--format=s16le",
             "--channels=1", "--rate=" + std::to_string(rate), "--stream-name=tones", raw},
            root_ + "/player.log");
  if (player < 0) return false;
  // Recorded before the wait, so the destructor also ends a player whose stream never appeared.
  // Play returns while the sound is still playing.
  players_.push_back(player);
  // Until the server has the stream, the sink plays silence.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    std::string inputs;
    if (Control({"list", "short", "sink-inputs"}, &inputs) && !inputs.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool PulseServer::SuspendSink() { return Control({"suspend-sink", kSink, "1"}); }

void PulseServer::Signal(int signal) {
  if (server_ <= 0) return;
  if (stopped_ && signal != SIGCONT) ::kill(server_, SIGCONT);
  ::kill(server_, signal);
  stopped_ = signal == SIGSTOP;
  if (signal == SIGSTOP) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!AllThreadsStopped(server_) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (signal == SIGKILL || signal == SIGTERM) {
    if (!WaitForExit(server_, std::chrono::seconds(5))) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    server_ = -1;
  }
}

}  // namespace quorvel::testing
