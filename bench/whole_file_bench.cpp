// Whole-file speed and memory of the filter, side by side with the cost of
// copying the same file and with other tools that low-pass a WAV file, on
// Gaussian noise in three layouts (stereo 44 100 Hz, mono 8000 Hz, six
// channels 48 000 Hz) and (made by sox, when it is there) stereo pink noise
// at half scale; the one-thread transfer path against the pipelined one;
// the CPU time (user + system, every thread) beside the wall time; and the
// start of one process per short file against cat's.
//
//   whole_file_bench [--mib N] [--runs N] [--dir DIR] [--skip-memory]
//                    [--tiny-files N] [--reference PREVIOUS_WAVFILTERIIR]
//   whole_file_bench --matrix [--sizes MIB,...] [--cores N,...] [--cpus LIST]
//                    [--dest-dirs DIR,...] [--runs N] [--dir DIR]
//
// --reference times another build's command beside this one's, on the same
// sources, and checks that this build's output is byte for byte the same.
//
// Every report sets each case beside two floors: `cat SRC > DST` (which
// copies with copy_file_range where the kernel allows it, so its bytes never
// enter user space) and transform_floor (read, halve every sample, write, in
// 256 KiB transfers: what any program that transforms the samples must
// pay), on one thread and pipelined.
//
// --matrix times only the command, the library's two transfer paths, cat and
// the transform floor, for every source size of --sizes (default
// 1,10,100,1024 MiB), every core count of --cores (default 4,2,1: the
// process and its children confined to the first N CPUs of --cpus, by
// default the CPUs the bench may run on), every destination folder of
// --dest-dirs (default DIR and /dev/shm: the page cache of DIR's file
// system, and tmpfs), each into a new destination (removed before every
// run, outside the timing) and into an existing one (the previous run's
// output, cut by the program).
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
#include <sched.h>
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
#include "filter/wav_file_filter.h"
#include "wav/wav_header.h"

extern char** environ;

namespace {

struct Format {
  uint32_t rate;
  uint16_t channels;
};
constexpr Format kStereo = {44100, 2};

struct Options {
  std::size_t mib = 100;
  int runs = 7;
  std::string dir = "/tmp";
  bool memory = true;
  int tiny_files = 300;
  std::string reference;  // a previous build's wavfilteriir, to compare with
  bool matrix = false;
  std::vector<std::size_t> sizes_mib = {1, 10, 100, 1024};
  std::vector<int> cores = {4, 2, 1};
  std::vector<int> cpus;               // empty: the CPUs the bench may run on
  std::vector<std::string> dest_dirs;  // empty: DIR and /dev/shm
};

// Noise at a realistic level: Gaussian, -18 dBFS RMS, so a few samples in a
// million reach full scale, as in loud program material.
void WriteNoiseWav(const std::string& path, std::size_t bytes, Format format = kStereo) {
  const auto frame_bytes = static_cast<uint16_t>(format.channels * 2);
  const auto data_size =
      static_cast<uint32_t>((bytes - quorvel::kWavHeaderSize) / frame_bytes * frame_bytes);
  const quorvel::WavHeader header = {quorvel::kRiffId,
                                     data_size + 36,
                                     quorvel::kWaveId,
                                     quorvel::kFmtId,
                                     16,
                                     1,
                                     format.channels,
                                     format.rate,
                                     format.rate * frame_bytes,
                                     frame_bytes,
                                     16,
                                     quorvel::kDataId,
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

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One run's wall time and CPU time (user + system, every thread).
struct Sample {
  double wall = 0;
  double cpu = 0;
};

// Times run() in this process, or nothing if it failed.
std::optional<Sample> Timed(const std::function<bool()>& run) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = run();
  const double seconds = SecondsSince(start);
  ::getrusage(RUSAGE_SELF, &after);
  if (!ok) return std::nullopt;
  return Sample{seconds, CpuSeconds(after) - CpuSeconds(before)};
}

struct ChildResult {
  bool ok = false;
  long peak_rss_kib = 0;
  Sample sample;  // the child's own and its children's
};

// Runs argv with standard output sent to stdout_path (created or cut) and
// standard error to /dev/null.
ChildResult RunQuietly(const std::vector<std::string>& argv,
                       const std::string& stdout_path = "/dev/null") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return {};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss,
          Sample{SecondsSince(start), CpuSeconds(usage)}};
}

// A child's run as a contender's sample, or nothing if it failed.
std::optional<Sample> AsSample(const ChildResult& r) {
  return r.ok ? std::optional<Sample>(r.sample) : std::nullopt;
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
  const std::size_t seconds = bytes / (kStereo.rate * kStereo.channels * 2);
  return RunQuietly({"sox", "-n", "-r", std::to_string(kStereo.rate), "-c",
                     std::to_string(kStereo.channels), "-b", "16", path, "synth",
                     std::to_string(seconds), "pinknoise", "vol", "0.5"})
      .ok;
}

// The library's file filter called directly, on one transfer path: the
// one-thread one, or the pipelined one whatever the size, with the library's
// ring or one of ring_transfers. Each call starts from a zero residual, as
// the command does, so the outputs compare.
bool FilterWithPlan(const std::string& in, const std::string& out, bool pipelined,
                    std::size_t ring_transfers = 0) {
  quorvel::FilterResidual residual;
  quorvel::TransferPlan plan;
  plan.pipeline_from_bytes = pipelined ? 0 : UINT64_MAX;
  plan.pipeline_on_one_cpu = pipelined;  // the pipeline even where the command goes without
  if (ring_transfers != 0) plan.ring_transfers = ring_transfers;
  return quorvel::FilterWavFile(
             in.c_str(), out.c_str(), residual, [](uint32_t) {}, plan) ==
         quorvel::FilterStatus::kOk;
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
  Contender(std::string k, std::string n, std::function<std::optional<Sample>()> r,
            std::function<void()> b = {})
      : key(std::move(k)), name(std::move(n)), run(std::move(r)), before(std::move(b)) {}
  std::string key;  // as the ratios name it
  std::string name;
  std::function<std::optional<Sample>()> run;  // nothing on failure
  std::function<void()> before;                // untimed, before every run
  std::vector<double> seconds;
  std::vector<double> cpu;  // NaN where not measured
  bool failed = false;
};

// The median of the measured values (NaN marks one not measured); NaN when
// there is none.
double Median(std::vector<double> v) {
  std::erase_if(v, [](double x) { return std::isnan(x); });
  if (v.empty()) return std::nan("");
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
  Format format;
};

// Runs every contender once untimed, then once per round in an order rotated
// from round to round.
void RunRounds(std::vector<Contender>& contenders, int runs) {
  for (auto& c : contenders) {
    if (c.before) c.before();
    c.failed = !c.run();
  }
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + round) % contenders.size()];
      if (c.before) c.before();
      const std::optional<Sample> sample = c.run();
      c.failed = c.failed || !sample;
      c.seconds.push_back(sample ? sample->wall : 0);
      c.cpu.push_back(sample ? sample->cpu : std::nan(""));
    }
  }
}

struct Medians {
  double wall, cpu;
};

std::optional<Medians> MediansOf(const std::vector<Contender>& contenders, const std::string& key) {
  for (const auto& c : contenders) {
    if (c.key == key) return Medians{Median(c.seconds), Median(c.cpu)};
  }
  return std::nullopt;
}

void SpeedReport(const Options& o, const std::string& self, const Source& source) {
  const std::string& src = source.path;
  const std::string out = o.dir + "/quorvel-bench-out-";
  std::printf("\nSource: %s, %zu MiB, %u Hz, %u channels, 16-bit\n", source.name.c_str(), o.mib,
              source.format.rate, source.format.channels);
  const double mib = static_cast<double>(o.mib);
  // The filter's cutoff is 20/147 of the sample rate.
  const std::string cutoff = std::to_string(source.format.rate * 20 / 147);

  std::vector<double> later_calls;  // the fresh processes' second calls
  std::vector<Contender> contenders;
  contenders.push_back({"a", "(a) cat SRC > DST", [&] {
                          return AsSample(RunQuietly(
                              {"/bin/sh", "-c", "cat \"$0\" > \"$1\"", src, out + "cat.wav"}));
                        }});
  contenders.push_back({"a'", "(a') read/write copy, 256 KiB", [&] {
                          return Timed([&] { return CopyThroughUserSpace(src, out + "copy.wav"); });
                        }});
  contenders.push_back(
      {"f1", "(f1) transform floor, one thread", [&] {
         return AsSample(RunQuietly({QUORVEL_FLOOR_PATH, "one-thread", src, out + "floor1.wav"}));
       }});
  contenders.push_back(
      {"f2", "(f2) transform floor, pipelined", [&] {
         return AsSample(RunQuietly({QUORVEL_FLOOR_PATH, "pipelined", src, out + "floor2.wav"}));
       }});
  contenders.push_back({"b", "(b) WAVFilterIIR, later call", [&] {
                          return Timed([&] {
                            return FilterInProcess(Wide(src), Wide(out + "lib.wav")) ==
                                   WAVFILTERIIR_OK;
                          });
                        }});
  contenders.push_back({"b'", "(b') WAVFilterIIR, first call", [&]() -> std::optional<Sample> {
                          const std::optional<FirstCalls> calls =
                              RunFirstCalls(self, src, out + "first.wav", out + "second.wav");
                          if (!calls) return std::nullopt;
                          later_calls.push_back(calls->second);
                          return Sample{calls->first, std::nan("")};
                        }});
  contenders.push_back({"p1", "(p1) one-thread transfers", [&] {
                          return Timed([&] { return FilterWithPlan(src, out + "one.wav", false); });
                        }});
  contenders.push_back({"p2", "(p2) pipelined transfers", [&] {
                          return Timed([&] { return FilterWithPlan(src, out + "pipe.wav", true); });
                        }});
  contenders.push_back(
      {"c", "(c) wavfilteriir filter", [&] {
         return AsSample(RunQuietly({QUORVEL_CLI_PATH, "filter", src, out + "cli.wav"}));
       }});
  if (!o.reference.empty()) {
    contenders.push_back(
        {"c0", "(c0) previous build's command", [&] {
           return AsSample(RunQuietly({o.reference, "filter", src, out + "reference.wav"}));
         }});
  }
  if (OnPath("sox")) {
    contenders.push_back(
        {"d", "(d) sox lowpass " + cutoff + " 0.7071q", [&] {
           return AsSample(RunQuietly({"sox", src, out + "sox.wav", "lowpass", cutoff, "0.7071q"}));
         }});
  } else {
    std::printf("sox is not installed: (d) skipped\n");
  }
  if (OnPath("ffmpeg")) {
    contenders.push_back(
        {"e", "(e) ffmpeg -af lowpass", [&] {
           return AsSample(
               RunQuietly({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", src, "-af",
                           "lowpass=f=" + cutoff + ":width_type=q:w=0.7071", out + "ffmpeg.wav"}));
         }});
    // Its default runs the filter graph on several threads, which costs far
    // more than it gains for one low-pass.
    contenders.push_back(
        {"e1", "(e') ffmpeg -filter_threads 1", [&] {
           return AsSample(RunQuietly(
               {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-filter_threads", "1", "-i", src,
                "-af", "lowpass=f=" + cutoff + ":width_type=q:w=0.7071", out + "ffmpeg1.wav"}));
         }});
  } else {
    std::printf("ffmpeg is not installed: (e) skipped\n");
  }

  // One untimed pass of each puts the source, every destination and every
  // program in the page cache.
  RunRounds(contenders, o.runs);
  // The untimed pass's second call is not a round's.
  if (!later_calls.empty()) later_calls.erase(later_calls.begin());
  // The first call of a process, the command and the direct calls start from
  // the same residual, so their outputs must be identical; later calls carry
  // on the residual the earlier ones left, which moves the rounding.
  const uint64_t first_sum = Fnv1a(out + "first.wav");
  const uint64_t cli_sum = Fnv1a(out + "cli.wav");
  const uint64_t one_sum = Fnv1a(out + "one.wav");
  const uint64_t pipe_sum = Fnv1a(out + "pipe.wav");

  const std::string heading = "median of " + std::to_string(o.runs) + " rounds";
  std::printf("\n%-34s %10s %10s %10s\n", heading.c_str(), "wall ms", "MiB/s", "CPU ms");
  const auto row = [&](const std::string& name, double m, double cpu, bool failed) {
    char cpu_text[32] = "-";
    if (!std::isnan(cpu)) std::snprintf(cpu_text, sizeof cpu_text, "%.1f", cpu * 1000);
    std::printf("%-34s %10.1f %10.0f %10s%s\n", name.c_str(), m * 1000, mib / m, cpu_text,
                failed ? "  (FAILED)" : "");
  };
  for (const auto& c : contenders) {
    row(c.name, Median(c.seconds), Median(c.cpu), c.failed);
    if (c.key == "b'" && !later_calls.empty()) {
      row("(b'') the same process, 2nd call", Median(later_calls), std::nan(""), c.failed);
    }
  }
  const Medians a = *MediansOf(contenders, "a"), a_user = *MediansOf(contenders, "a'");
  const Medians b = *MediansOf(contenders, "b"), b_first = *MediansOf(contenders, "b'");
  const Medians c = *MediansOf(contenders, "c");
  const Medians p1 = *MediansOf(contenders, "p1"), p2 = *MediansOf(contenders, "p2");
  std::printf("\n(b)/(a) %.2f   (b)/(a') %.2f   (b')/(a) %.2f   (b')/(a') %.2f\n", b.wall / a.wall,
              b.wall / a_user.wall, b_first.wall / a.wall, b_first.wall / a_user.wall);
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
  std::printf("(p2)/(p1) wall %.2f CPU %.2f   (p1)/(a) %.2f   (p2)/(a) %.2f\n", p2.wall / p1.wall,
              p2.cpu / p1.cpu, p1.wall / a.wall, p2.wall / a.wall);
  const Medians f1 = *MediansOf(contenders, "f1"), f2 = *MediansOf(contenders, "f2");
  std::printf("(c)/(a) %.2f   (c)/(a') %.2f", c.wall / a.wall, c.wall / a_user.wall);
  if (const auto d = MediansOf(contenders, "d")) std::printf("   (d)/(c) %.2f", d->wall / c.wall);
  if (const auto e = MediansOf(contenders, "e")) std::printf("   (e)/(c) %.2f", e->wall / c.wall);
  if (const auto e1 = MediansOf(contenders, "e1")) {
    std::printf("   (e')/(c) %.2f", e1->wall / c.wall);
  }
  std::printf("\n");
  std::printf(
      "floors: (f1)/(a) %.2f   (f2)/(a) %.2f   (c)/(f1) %.2f   (c)/(f2) %.2f   "
      "(p1)/(f1) %.2f   (p2)/(f2) %.2f\n",
      f1.wall / a.wall, f2.wall / a.wall, c.wall / f1.wall, c.wall / f2.wall, p1.wall / f1.wall,
      p2.wall / f2.wall);

  std::printf("output FNV-1a 64: %016llx (first call in a process) %016llx (command)%s\n",
              static_cast<unsigned long long>(first_sum), static_cast<unsigned long long>(cli_sum),
              first_sum == cli_sum ? "" : "  MISMATCH");
  std::printf("one-thread %016llx, pipelined %016llx%s\n", static_cast<unsigned long long>(one_sum),
              static_cast<unsigned long long>(pipe_sum),
              one_sum == pipe_sum && one_sum == cli_sum ? "  (both the command's)" : "  MISMATCH");
  if (!o.reference.empty()) {
    const uint64_t ref_sum = Fnv1a(out + "reference.wav");
    std::printf("previous build's output:     %016llx %s\n",
                static_cast<unsigned long long>(ref_sum),
                ref_sum == cli_sum ? "identical" : "DIFFERENT");
    if (const auto c0 = MediansOf(contenders, "c0")) {
      std::printf("(c)/(c0) wall %.2f CPU %.2f\n", c.wall / c0->wall, c.cpu / c0->cpu);
    }
  }
  for (const char* tag : {"cat", "copy", "floor1", "floor2", "lib", "first", "second", "one",
                          "pipe", "cli", "reference", "sox", "ffmpeg", "ffmpeg1"}) {
    std::remove((out + tag + ".wav").c_str());
  }
}

// Many one-second files, one process per file: what a start costs, against
// cat's (run directly, its output sent to the destination, as `cat SRC >
// DST` does without the shell).
void TinyFilesReport(const Options& o) {
  const std::string dir = o.dir + "/quorvel-bench-tiny";
  ::mkdir(dir.c_str(), 0755);
  const std::size_t bytes = kStereo.rate * kStereo.channels * 2 + quorvel::kWavHeaderSize;
  std::vector<std::string> files;
  for (int i = 0; i < o.tiny_files; ++i) {
    files.push_back(dir + "/take" + std::to_string(i) + ".wav");
    WriteNoiseWav(files.back(), bytes);
  }
  const std::string out = dir + "/out.wav";
  std::vector<Contender> contenders;
  const auto per_file = [&](const std::function<ChildResult(const std::string&)>& one) {
    return [&files, one]() -> std::optional<Sample> {
      Sample all;
      for (const std::string& f : files) {
        const ChildResult r = one(f);
        if (!r.ok) return std::nullopt;
        all.wall += r.sample.wall / static_cast<double>(files.size());
        all.cpu += r.sample.cpu / static_cast<double>(files.size());
      }
      return all;
    };
  };
  contenders.push_back({"a", "(a) cat SRC > DST", per_file([&](const std::string& f) {
                          return RunQuietly({"cat", f}, out);
                        })});
  contenders.push_back({"c", "(c) wavfilteriir filter", per_file([&](const std::string& f) {
                          return RunQuietly({QUORVEL_CLI_PATH, "filter", f, out});
                        })});
  if (!o.reference.empty()) {
    contenders.push_back(
        {"c0", "(c0) previous build's command", per_file([&](const std::string& f) {
           return RunQuietly({o.reference, "filter", f, out});
         })});
  }
  RunRounds(contenders, o.runs);
  std::printf(
      "\nOne-second stereo 44 100 Hz files (%zu bytes), one process each, %d files a "
      "round, median of %d rounds:\n",
      bytes, o.tiny_files, o.runs);
  std::printf("%-34s %10s %10s\n", "per file", "wall us", "CPU us");
  for (const auto& c : contenders) {
    std::printf("%-34s %10.0f %10.0f%s\n", c.name.c_str(), Median(c.seconds) * 1e6,
                Median(c.cpu) * 1e6, c.failed ? "  (FAILED)" : "");
  }
  const Medians a = *MediansOf(contenders, "a"), c = *MediansOf(contenders, "c");
  std::printf("(c)/(a) wall %.2f CPU %.2f", c.wall / a.wall, c.cpu / a.cpu);
  if (const auto c0 = MediansOf(contenders, "c0")) {
    std::printf("   (c0)/(a) wall %.2f CPU %.2f", c0->wall / a.wall, c0->cpu / a.cpu);
  }
  std::printf("\n");
  for (const std::string& f : files) std::remove(f.c_str());
  std::remove(out.c_str());
  ::rmdir(dir.c_str());
}

// The command's peak resident set, from a small parent (peak_rss), and
// beside it what wait4 says for the same command spawned from this bench:
// the larger of the command's own and the bench's, carried through exec.
void MemoryReport(const Options& o) {
  std::printf("\nPeak resident set of `wavfilteriir filter`, KiB:\n");
  std::printf("  %-14s %12s %18s %18s\n", "source", "the command", "peak_rss own HWM",
              "wait4 from bench");
  std::vector<long> peaks;
  const std::string src = o.dir + "/quorvel-bench-mem.wav";
  const std::string dst = o.dir + "/quorvel-bench-mem-out.wav";
  const std::string report = o.dir + "/quorvel-bench-mem-report";
  for (const std::size_t mib : {1, 10, 100, 500}) {
    WriteNoiseWav(src, mib * 1024 * 1024);
    const bool ran =
        RunQuietly({QUORVEL_PEAK_RSS_PATH, report, QUORVEL_CLI_PATH, "filter", src, dst}).ok;
    long own = 0, helper = 0;
    int status = -1;
    if (std::FILE* f = std::fopen(report.c_str(), "r")) {
      if (std::fscanf(f, "%ld %d %ld", &own, &status, &helper) != 3) status = -1;
      std::fclose(f);
    }
    const ChildResult spawned = RunQuietly({QUORVEL_CLI_PATH, "filter", src, dst});
    peaks.push_back(own);
    std::printf("  %6zu MiB     %12ld %18ld %18ld%s\n", mib, own, helper, spawned.peak_rss_kib,
                ran && status == 0 && spawned.ok ? "" : "  (FAILED)");
    std::remove(src.c_str());
    std::remove(dst.c_str());
    std::remove(report.c_str());
  }
  const long growth = peaks.back() - peaks[1];
  std::printf("  growth from 10 to 500 MiB: %ld KiB (%s 1 MiB)\n", growth,
              std::labs(growth) <= 1024 ? "within" : "OVER");
}

// Confines this thread, and so every thread and child it starts later, to
// the first n CPUs of cpus.
bool UseCpus(const std::vector<int>& cpus, int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < n && i < static_cast<int>(cpus.size()); ++i) CPU_SET(cpus[i], &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// One case of the matrix: the command, the library's two paths, cat and the
// floor, into dest_dir, each destination new or existing.
void MatrixCase(const Options& o, const Source& source, std::size_t mib, int cores,
                const std::string& dest_dir, bool new_destination) {
  const std::string& src = source.path;
  const std::string out = dest_dir + "/quorvel-bench-out-";
  std::vector<Contender> contenders;
  const auto removing = [&](const std::string& tag) -> std::function<void()> {
    if (!new_destination) return {};
    return [path = out + tag + ".wav"] { std::remove(path.c_str()); };
  };
  contenders.push_back({"a", "cat",
                        [&] {
                          return AsSample(RunQuietly(
                              {"/bin/sh", "-c", "cat \"$0\" > \"$1\"", src, out + "cat.wav"}));
                        },
                        removing("cat")});
  contenders.push_back(
      {"f1", "floor 1",
       [&] {
         return AsSample(RunQuietly({QUORVEL_FLOOR_PATH, "one-thread", src, out + "floor1.wav"}));
       },
       removing("floor1")});
  contenders.push_back(
      {"f2", "floor p",
       [&] {
         return AsSample(RunQuietly({QUORVEL_FLOOR_PATH, "pipelined", src, out + "floor2.wav"}));
       },
       removing("floor2")});
  contenders.push_back(
      {"c", "command",
       [&] {
         return AsSample(RunQuietly({QUORVEL_CLI_PATH, "filter", src, out + "cli.wav"}));
       },
       removing("cli")});
  contenders.push_back(
      {"p1", "one-thread",
       [&] { return Timed([&] { return FilterWithPlan(src, out + "one.wav", false); }); },
       removing("one")});
  contenders.push_back(
      {"p2", "pipelined",
       [&] { return Timed([&] { return FilterWithPlan(src, out + "pipe.wav", true); }); },
       removing("pipe")});
  contenders.push_back(
      {"p4", "pipelined, ring of 4",
       [&] { return Timed([&] { return FilterWithPlan(src, out + "pipe4.wav", true, 4); }); },
       removing("pipe4")});
  RunRounds(contenders, o.runs);
  const auto m = [&](const char* key) { return *MediansOf(contenders, key); };
  const Medians a = m("a"), f1 = m("f1"), f2 = m("f2"), c = m("c"), p1 = m("p1"), p2 = m("p2"),
                p4 = m("p4");
  bool failed = false;
  for (const auto& k : contenders) failed = failed || k.failed;
  const std::string dest = dest_dir.size() > 9 ? dest_dir.substr(dest_dir.size() - 9) : dest_dir;
  std::printf(
      "%5zu %2d %-9s %-8s %-6s %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %6.2f %6.2f %6.2f %6.2f "
      "%6.2f %6.2f %6.2f %6.2f %7.1f%s\n",
      mib, cores, dest.c_str(), new_destination ? "new" : "existing", source.name.c_str(),
      a.wall * 1000, f1.wall * 1000, f2.wall * 1000, c.wall * 1000, p1.wall * 1000, p2.wall * 1000,
      c.wall / a.wall, c.wall / f1.wall, c.wall / f2.wall, p2.wall / p1.wall, p4.wall / p1.wall,
      p4.cpu / p2.cpu, f1.wall / a.wall, f2.wall / a.wall, c.cpu * 1000,
      failed ? "  (FAILED)" : "");
  std::fflush(stdout);
  for (const char* tag : {"cat", "floor1", "floor2", "cli", "one", "pipe", "pipe4"}) {
    std::remove((out + tag + ".wav").c_str());
  }
}

void MatrixReport(const Options& o) {
  const std::vector<int> cpus = o.cpus.empty() ? AllowedCpus() : o.cpus;
  std::vector<std::string> dest_dirs = o.dest_dirs;
  if (dest_dirs.empty()) dest_dirs = {o.dir, "/dev/shm"};
  std::printf("CPUs used, first N of:");
  for (const int cpu : cpus) std::printf(" %d", cpu);
  std::printf(
      "\nmedians of %d rounds, wall ms: cat, the transform floor on one thread (fl1) and "
      "pipelined (flp), the command, the library's one-thread (1th) and pipelined (pp) paths "
      "called in this process, and the pipelined path with a ring of 4 transfers (pp4/1t: its "
      "wall time over 1th's; pp4cpu: its CPU time over pp's); the command's CPU ms\n",
      o.runs);
  std::printf(
      "%5s %2s %-9s %-8s %-6s %7s %7s %7s %7s %7s %7s %6s %6s %6s %6s %6s %6s %6s %6s %7s\n", "MiB",
      "N", "dest", "dest is", "layout", "cat", "fl1", "flp", "command", "1th", "pp", "c/cat",
      "c/fl1", "c/flp", "pp/1th", "pp4/1t", "pp4cpu", "fl1/ct", "flp/ct", "c CPU");
  const Source layouts[] = {
      {"stereo", o.dir + "/quorvel-bench-src.wav", kStereo},
      {"mono", o.dir + "/quorvel-bench-mono.wav", {8000, 1}},
      {"6 ch", o.dir + "/quorvel-bench-six.wav", {48000, 6}},
  };
  for (const std::size_t mib : o.sizes_mib) {
    for (const Source& layout : layouts)
      WriteNoiseWav(layout.path, mib * 1024 * 1024, layout.format);
    for (const int cores : o.cores) {
      if (!UseCpus(cpus, cores)) {
        std::printf("could not confine the bench to %d CPUs\n", cores);
        continue;
      }
      for (const std::string& dest_dir : dest_dirs) {
        for (const bool new_destination : {true, false}) {
          for (const Source& layout : layouts) {
            MatrixCase(o, layout, mib, cores, dest_dir, new_destination);
          }
        }
      }
    }
    UseCpus(cpus, static_cast<int>(cpus.size()));
    for (const Source& layout : layouts) std::remove(layout.path.c_str());
  }
}

// "1,10,100" as numbers.
template <typename T>
std::vector<T> NumberList(const char* text) {
  std::vector<T> values;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    values.push_back(static_cast<T>(std::strtoul(p, &end, 10)));
    if (end == p) return {};
    p = *end == ',' ? end + 1 : end;
  }
  return values;
}

std::vector<std::string> WordList(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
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
    } else if (arg == "--tiny-files" && has_value) {
      o.tiny_files = std::atoi(argv[++i]);
    } else if (arg == "--reference" && has_value) {
      o.reference = argv[++i];
    } else if (arg == "--skip-memory") {
      o.memory = false;
    } else if (arg == "--matrix") {
      o.matrix = true;
    } else if (arg == "--sizes" && has_value) {
      o.sizes_mib = NumberList<std::size_t>(argv[++i]);
    } else if (arg == "--cores" && has_value) {
      o.cores = NumberList<int>(argv[++i]);
    } else if (arg == "--cpus" && has_value) {
      o.cpus = NumberList<int>(argv[++i]);
    } else if (arg == "--dest-dirs" && has_value) {
      o.dest_dirs = WordList(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--mib N] [--runs N] [--dir DIR] [--skip-memory]"
                   " [--tiny-files N] [--reference PREVIOUS_WAVFILTERIIR]\n"
                   "       %s --matrix [--sizes MIB,...] [--cores N,...] [--cpus LIST]"
                   " [--dest-dirs DIR,...] [--runs N] [--dir DIR]\n",
                   argv[0], argv[0]);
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

  if (o.matrix) {
    if (o.sizes_mib.empty() || o.cores.empty() ||
        std::any_of(o.sizes_mib.begin(), o.sizes_mib.end(),
                    [](std::size_t m) { return m < 1 || m > 4000; })) {
      std::fprintf(stderr, "--sizes must be MiB from 1 to 4000 and --cores counts, by commas\n");
      return 2;
    }
    MatrixReport(o);
    return 0;
  }
  const std::size_t bytes = o.mib * 1024 * 1024;
  const Source noises[] = {
      {"Gaussian noise at -18 dBFS RMS, stereo", o.dir + "/quorvel-bench-src.wav", kStereo},
      {"Gaussian noise at -18 dBFS RMS, mono", o.dir + "/quorvel-bench-mono.wav", {8000, 1}},
      {"Gaussian noise at -18 dBFS RMS, 6 channels", o.dir + "/quorvel-bench-six.wav", {48000, 6}},
  };
  for (const Source& noise : noises) {
    WriteNoiseWav(noise.path, bytes, noise.format);
    SpeedReport(o, self, noise);
    std::remove(noise.path.c_str());
  }
  const Source pink = {"pink noise at half scale (sox synth pinknoise vol 0.5)",
                       o.dir + "/quorvel-bench-pink.wav", kStereo};
  if (!OnPath("sox")) {
    std::printf("\nsox is not installed: no pink-noise source\n");
  } else if (!WritePinkNoiseWav(pink.path, bytes)) {
    std::printf("\nsox could not make the pink-noise source\n");
  } else {
    SpeedReport(o, self, pink);
  }
  std::remove(pink.path.c_str());
  if (o.tiny_files > 0) TinyFilesReport(o);
  if (o.memory) MemoryReport(o);
  return 0;
}
