// Whole-file speed and memory of the filter, side by side with the cost of
// copying the same file and with other tools that low-pass a WAV file, on
// two sources: Gaussian noise and (made by sox, when it is there) pink noise
// at half scale.
//
//   whole_file_bench [--mib N] [--runs N] [--dir DIR] [--skip-memory]
//                    [--reference PREVIOUS_WAVFILTERIIR]
//
// --reference times another build's command beside this one's, on the same
// sources, and checks that this build's output is byte for byte the same.
//
// A host pays the library's first call in a fresh process as well as its
// later ones, so both are timed: the bench runs itself as a child
// (--first-call SRC DST DST2, not meant for people) that times its first
// call and then a second one.
//
// Every contender runs once per round, in an order rotated from round to
// round, on the same page-cached source; medians over the rounds are
// reported, and ratios of medians, since absolute times on a shared machine
// move from run to run while their ratios hold.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelWAVFilterIIR.h"
#include "wav/wav_header.h"

extern char** environ;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint16_t kChannels = 2;
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::size_t mib = 100;
  int runs = 7;
  std::string dir = "/tmp";
  bool memory = true;
  std::string reference;  // a previous build's wavfilteriir, to compare with
};

// Noise at a realistic level: Gaussian, -18 dBFS RMS, so a few samples in a
// million reach full scale, as in loud program material.
void WriteNoiseWav(const std::string& path, std::size_t bytes) {
  const std::size_t frame_bytes = kChannels * 2;
  const auto data_size =
      static_cast<uint32_t>((bytes - quorvel::kWavHeaderSize) / frame_bytes * frame_bytes);
  const quorvel::WavHeader header = {
      quorvel::kRiffId, data_size + 36, quorvel::kWaveId,    quorvel::kFmtId, 16, 1,
      kChannels,        kRate,          kRate * frame_bytes, frame_bytes,     16, quorvel::kDataId,
      data_size};
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const auto head = quorvel::SerializeWavHeader(header);
  std::fwrite(head.data(), 1, head.size(), f);
  std::mt19937 random(2026);
  std::normal_distribution<double> noise(0.0, 32768.0 * std::pow(10.0, -18.0 / 20.0));
  std::vector<int16_t> piece(1 << 19);
  for (std::size_t left = data_size / 2; left > 0;) {
    const std::size_t n = std::min(left, piece.size());
    for (std::size_t i = 0; i < n; ++i) {
      piece[i] = static_cast<int16_t>(std::clamp(std::lround(noise(random)), -32768L, 32767L));
    }
    std::fwrite(piece.data(), 2, n, f);  // the host is little-endian, as WAV is
    left -= n;
  }
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of run(), or nothing if it failed.
std::optional<double> Timed(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = run();
  const double seconds = SecondsSince(start);
  return ok ? std::optional<double>(seconds) : std::nullopt;
}

struct ChildResult {
  bool ok = false;
  long peak_rss_kib = 0;
};

// Runs argv with standard output and error sent to /dev/null.
ChildResult RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return {};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

// Runs argv with standard error sent to /dev/null and returns what it
// wrote on standard output, or nothing if it failed.
std::optional<std::string> RunCapturing(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Pink noise at half scale from sox, as many whole seconds as fit in bytes.
bool WritePinkNoiseWav(const std::string& path, std::size_t bytes) {
  const std::size_t seconds = bytes / (kRate * kChannels * 2);
  return RunQuietly({"sox", "-n", "-r", std::to_string(kRate), "-c", std::to_string(kChannels),
                     "-b", "16", path, "synth", std::to_string(seconds), "pinknoise", "vol", "0.5"})
      .ok;
}

// The library prints one line per call; keep it out of the report.
int32_t FilterInProcess(const std::wstring& in, const std::wstring& out) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  const int32_t result = WAVFilterIIR(in.c_str(), out.c_str());
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(null_fd);
  return result;
}

// The same bytes in and out through user space, in the filter's transfer
// size: what the filter would cost if filtering were free.
bool CopyThroughUserSpace(const std::string& in, const std::string& out) {
  const int src = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int dst = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = src >= 0 && dst >= 0;
  std::vector<char> buffer(256 * 1024);
  for (ssize_t got; ok && (got = ::read(src, buffer.data(), buffer.size())) > 0;) {
    ok = ::write(dst, buffer.data(), static_cast<std::size_t>(got)) == got;
  }
  if (src >= 0) ::close(src);
  if (dst >= 0) ok = ::close(dst) == 0 && ok;
  return ok;
}

// The bench's own paths are ASCII (checked in main), so widening is exact.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

uint64_t Fnv1a(const std::string& path) {
  uint64_t h = 1469598103934665603u;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::vector<unsigned char> buffer(1 << 20);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ buffer[i]) * 1099511628211u;
  }
  std::fclose(f);
  return h;
}

struct Contender {
  Contender(std::string k, std::string n, std::function<std::optional<double>()> r)
      : key(std::move(k)), name(std::move(n)), run(std::move(r)) {}
  std::string key;  // as the ratios name it
  std::string name;
  std::function<std::optional<double>()> run;  // seconds, or nothing on failure
  std::vector<double> seconds;
  bool failed = false;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The two calls of a fresh process, timed inside it (process start and
// library load are not counted).
struct FirstCalls {
  double first = 0, second = 0;
};

std::optional<FirstCalls> RunFirstCalls(const std::string& self, const std::string& src,
                                        const std::string& dst, const std::string& dst2) {
  const std::optional<std::string> text = RunCapturing({self, "--first-call", src, dst, dst2});
  FirstCalls calls;
  if (!text || std::sscanf(text->c_str(), "%lf %lf", &calls.first, &calls.second) != 2) {
    return std::nullopt;
  }
  return calls;
}

// The child's side of RunFirstCalls.
int TimeFirstCalls(const std::string& src, const std::string& dst, const std::string& dst2) {
  double seconds[2];
  for (int k = 0; k < 2; ++k) {
    const auto start = std::chrono::steady_clock::now();
    if (FilterInProcess(Wide(src), Wide(k == 0 ? dst : dst2)) != WAVFILTERIIR_OK) return 1;
    seconds[k] = SecondsSince(start);
  }
  std::printf("%.9f %.9f\n", seconds[0], seconds[1]);
  return 0;
}

struct Source {
  std::string name;
  std::string path;
};

void SpeedReport(const Options& o, const std::string& self, const Source& source) {
  const std::string& src = source.path;
  const std::string out = o.dir + "/quorvel-bench-out-";
  std::printf("\nSource: %s, %zu MiB, %u Hz, %u channels, 16-bit\n", source.name.c_str(), o.mib,
              kRate, kChannels);
  const double mib = static_cast<double>(o.mib);

  std::vector<double> later_calls;  // the fresh processes' second calls
  std::vector<Contender> contenders;
  contenders.push_back(
      {"a", "(a) cat SRC > DST", [&] {
         return Timed([&] {
           return RunQuietly({"/bin/sh", "-c", "cat \"$0\" > \"$1\"", src, out + "cat.wav"}).ok;
         });
       }});
  contenders.push_back({"a'", "(a') read/write copy, 256 KiB", [&] {
                          return Timed([&] { return CopyThroughUserSpace(src, out + "copy.wav"); });
                        }});
  contenders.push_back({"b", "(b) WAVFilterIIR, later call", [&] {
                          return Timed([&] {
                            return FilterInProcess(Wide(src), Wide(out + "lib.wav")) ==
                                   WAVFILTERIIR_OK;
                          });
                        }});
  contenders.push_back({"b'", "(b') WAVFilterIIR, first call", [&]() -> std::optional<double> {
                          const std::optional<FirstCalls> calls =
                              RunFirstCalls(self, src, out + "first.wav", out + "second.wav");
                          if (!calls) return std::nullopt;
                          later_calls.push_back(calls->second);
                          return calls->first;
                        }});
  contenders.push_back(
      {"c", "(c) wavfilteriir filter", [&] {
         return Timed([&] {
           return RunQuietly({QUORVEL_CLI_PATH, "filter", src, out + "cli.wav"}).ok;
         });
       }});
  if (!o.reference.empty()) {
    contenders.push_back(
        {"c0", "(c0) previous build's command", [&] {
           return Timed([&] {
             return RunQuietly({o.reference, "filter", src, out + "reference.wav"}).ok;
           });
         }});
  }
  if (OnPath("sox")) {
    contenders.push_back(
        {"d", "(d) sox lowpass 6000 0.7071q", [&] {
           return Timed([&] {
             return RunQuietly({"sox", src, out + "sox.wav", "lowpass", "6000", "0.7071q"}).ok;
           });
         }});
  } else {
    std::printf("sox is not installed: (d) skipped\n");
  }
  if (OnPath("ffmpeg")) {
    contenders.push_back(
        {"e", "(e) ffmpeg -af lowpass", [&] {
           return Timed([&] {
             return RunQuietly({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", src, "-af",
                                "lowpass=f=6000:width_type=q:w=0.7071", out + "ffmpeg.wav"})
                 .ok;
           });
         }});
  } else {
    std::printf("ffmpeg is not installed: (e) skipped\n");
  }

  // One untimed pass of each puts the source, every destination and every
  // program in the page cache.
  for (auto& c : contenders) c.failed = !c.run();
  later_calls.clear();
  // The first call of a process and the command start from the same
  // residual, so their outputs must be identical; later calls carry on the
  // residual the earlier ones left, which moves the rounding.
  const uint64_t first_sum = Fnv1a(out + "first.wav");
  const uint64_t cli_sum = Fnv1a(out + "cli.wav");
  for (int round = 0; round < o.runs; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + round) % contenders.size()];
      const std::optional<double> seconds = c.run();
      c.failed = c.failed || !seconds;
      c.seconds.push_back(seconds.value_or(0));
    }
  }

  const std::string heading = "median of " + std::to_string(o.runs) + " rounds";
  std::printf("\n%-34s %10s %10s\n", heading.c_str(), "ms", "MiB/s");
  const auto row = [&](const std::string& name, double m, bool failed) {
    std::printf("%-34s %10.1f %10.0f%s\n", name.c_str(), m * 1000, mib / m,
                failed ? "  (FAILED)" : "");
  };
  for (const auto& c : contenders) {
    row(c.name, Median(c.seconds), c.failed);
    if (c.key == "b'" && !later_calls.empty()) {
      row("(b'') the same process, 2nd call", Median(later_calls), c.failed);
    }
  }
  const auto median_of = [&](const std::string& key) -> std::optional<double> {
    for (const auto& c : contenders) {
      if (c.key == key) return Median(c.seconds);
    }
    return std::nullopt;
  };
  const double a = *median_of("a"), a_user = *median_of("a'"), c = *median_of("c");
  const double b = *median_of("b"), b_first = *median_of("b'");
  std::printf("\n(b)/(a) %.2f   (b)/(a') %.2f   (b')/(a) %.2f   (b')/(a') %.2f\n", b / a,
              b / a_user, b_first / a, b_first / a_user);
  if (!later_calls.empty()) {
    // Per process, then the median: the first call against the second one.
    std::vector<double> penalty;
    const auto first = std::find_if(contenders.begin(), contenders.end(),
                                    [](const Contender& k) { return k.key == "b'"; });
    for (std::size_t i = 0; i < later_calls.size() && i < first->seconds.size(); ++i) {
      penalty.push_back(first->seconds[i] / later_calls[i]);
    }
    std::printf("(b')/(b'') %.2f (first call of a process over its second, median per process)\n",
                Median(penalty));
  }
  std::printf("(c)/(a) %.2f   (c)/(a') %.2f", c / a, c / a_user);
  if (const auto d = median_of("d")) std::printf("   (d)/(c) %.2f", *d / c);
  if (const auto e = median_of("e")) std::printf("   (e)/(c) %.2f", *e / c);
  std::printf("\n");

  std::printf("output FNV-1a 64: %016llx (first call in a process) %016llx (command)%s\n",
              static_cast<unsigned long long>(first_sum), static_cast<unsigned long long>(cli_sum),
              first_sum == cli_sum ? "" : "  MISMATCH");
  if (!o.reference.empty()) {
    const uint64_t ref_sum = Fnv1a(out + "reference.wav");
    std::printf("previous build's output:     %016llx %s\n",
                static_cast<unsigned long long>(ref_sum),
                ref_sum == cli_sum ? "identical" : "DIFFERENT");
    if (const auto c0 = median_of("c0")) std::printf("(c)/(c0) %.2f\n", c / *c0);
  }
  for (const char* tag :
       {"cat", "copy", "lib", "first", "second", "cli", "reference", "sox", "ffmpeg"}) {
    std::remove((out + tag + ".wav").c_str());
  }
}

void MemoryReport(const Options& o) {
  std::printf("\nPeak resident set of `wavfilteriir filter`:\n");
  long peaks[2] = {};
  const std::size_t sizes[2] = {10, 500};
  for (int i = 0; i < 2; ++i) {
    const std::string src = o.dir + "/quorvel-bench-mem.wav";
    const std::string dst = o.dir + "/quorvel-bench-mem-out.wav";
    WriteNoiseWav(src, sizes[i] * 1024 * 1024);
    const ChildResult r = RunQuietly({QUORVEL_CLI_PATH, "filter", src, dst});
    peaks[i] = r.peak_rss_kib;
    std::printf("  %3zu MiB source: %6ld KiB%s\n", sizes[i], r.peak_rss_kib,
                r.ok ? "" : "  (FAILED)");
    std::remove(src.c_str());
    std::remove(dst.c_str());
  }
  const long growth = peaks[1] - peaks[0];
  std::printf("  growth: %ld KiB (%s 1 MiB)\n", growth,
              std::labs(growth) <= 1024 ? "within" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--first-call") {
    return TimeFirstCalls(argv[2], argv[3], argv[4]);
  }
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--mib" && has_value) {
      o.mib = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--runs" && has_value) {
      o.runs = std::atoi(argv[++i]);
    } else if (arg == "--dir" && has_value) {
      o.dir = argv[++i];
    } else if (arg == "--reference" && has_value) {
      o.reference = argv[++i];
    } else if (arg == "--skip-memory") {
      o.memory = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--mib N] [--runs N] [--dir DIR] [--skip-memory]"
                   " [--reference PREVIOUS_WAVFILTERIIR]\n",
                   argv[0]);
      return 2;
    }
  }
  if (o.mib < 1 || o.mib > 4000 || o.runs < 1) {
    std::fprintf(stderr, "--mib must be 1 to 4000 and --runs at least 1\n");
    return 2;
  }
  if (std::any_of(o.dir.begin(), o.dir.end(), [](char ch) { return (ch & 0x80) != 0; })) {
    std::fprintf(stderr, "--dir must be an ASCII path\n");
    return 2;
  }
  // The child processes are this program; /proc/self/exe names it whatever
  // argv[0] says.
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    std::perror("/proc/self/exe");
    return 1;
  }
  self[length] = '\0';

  const std::size_t bytes = o.mib * 1024 * 1024;
  const Source noise = {"Gaussian noise at -18 dBFS RMS", o.dir + "/quorvel-bench-src.wav"};
  WriteNoiseWav(noise.path, bytes);
  SpeedReport(o, self, noise);
  std::remove(noise.path.c_str());
  const Source pink = {"pink noise at half scale (sox synth pinknoise vol 0.5)",
                       o.dir + "/quorvel-bench-pink.wav"};
  if (!OnPath("sox")) {
    std::printf("\nsox is not installed: no pink-noise source\n");
  } else if (!WritePinkNoiseWav(pink.path, bytes)) {
    std::printf("\nsox could not make the pink-noise source\n");
  } else {
    SpeedReport(o, self, pink);
  }
  std::remove(pink.path.c_str());
  if (o.memory) MemoryReport(o);
  return 0;
}
