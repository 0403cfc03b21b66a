#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wav_fixture.h"

namespace quorvel::testing {

// A private PulseAudio server for one test: its own runtime folder, home and
// socket in the test's folder, a null sink whose monitor is the default
// source, and a private ALSA configuration that routes ALSA's "default" to
// it through the pulse plugin. Nothing of the machine's own sound setup is
// used. Works as root and as a normal user.
class PulseServer {
 public:
  explicit PulseServer(const TempDir& dir);
  ~PulseServer();  // ends the server and every player
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server and waits until its default source is there. On
  // failure returns false and says why (for a skip message).
  bool Start(std::string& why_not);

  // Plays mono 16-bit samples at `rate` into the null sink, in a player
  // process of its own (pacat), from now on.
  bool Play(const std::vector<int16_t>& samples, uint32_t rate);

  // Suspends the null sink: its monitor then delivers nothing at all.
  bool SuspendSink();

  // Sends the server a signal: SIGKILL or SIGTERM end it (and are waited
  // for), SIGSTOP and SIGCONT freeze and thaw it (SIGSTOP returns once
  // every thread of the server has stopped).
  void Signal(int signal);
  pid_t pid() const { return server_; }

  // Points this process's ALSA (and the pulse client library) at the
  // server: call in a fresh process before it uses ALSA.
  void UseInThisProcess() const;

 private:
  // Runs a program of the pulse utilities against the server; its output.
  bool Control(const std::vector<std::string>& args, std::string* out = nullptr) const;
  pid_t Spawn(const std::vector<std::string>& args, const std::string& log) const;

  std::string root_, socket_, script_, log_, alsa_config_;
  pid_t server_ = -1;
  bool stopped_ = false;
  std::vector<pid_t> players_;
  int played_ = 0;
};

}  // namespace quorvel::testing
