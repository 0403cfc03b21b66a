// Whole-file speed and memory of the filter, side by side with the cost of
// copying the same file and with other tools that low-pass a WAV file.
//
//   whole_file_bench [--mib N] [--runs N] [--dir DIR] [--skip-memory]
//                    [--reference PREVIOUS_WAVFILTERIIR]
//
// --reference runs another build's command on the same source and checks
// that this build's output is byte for byte the same.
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

double Seconds(const std::function<bool()>& run, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  Contender(std::string n, std::function<bool()> r) : name(std::move(n)), run(std::move(r)) {}
  std::string name;
  std::function<bool()> run;
  std::vector<double> seconds;
  bool failed = false;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void SpeedReport(const Options& o) {
  const std::string src = o.dir + "/quorvel-bench-src.wav";
  const std::string out = o.dir + "/quorvel-bench-out-";
  std::printf("Source: %zu MiB, %u Hz, %u channels, 16-bit noise at -18 dBFS RMS\n", o.mib, kRate,
              kChannels);
  WriteNoiseWav(src, o.mib * 1024 * 1024);
  const double mib = static_cast<double>(o.mib);

  std::vector<Contender> contenders;
  contenders.push_back(
      {"(a) cat SRC > DST", [&] {
         return RunQuietly({"/bin/sh", "-c", "cat \"$0\" > \"$1\"", src, out + "cat.wav"}).ok;
       }});
  contenders.push_back({"(a') read/write copy, 256 KiB",
                        [&] { return CopyThroughUserSpace(src, out + "copy.wav"); }});
  contenders.push_back({"(b) WAVFilterIIR in process", [&] {
                          return FilterInProcess(Wide(src), Wide(out + "lib.wav")) ==
                                 WAVFILTERIIR_OK;
                        }});
  contenders.push_back({"(c) wavfilteriir filter", [&] {
                          return RunQuietly({QUORVEL_CLI_PATH, "filter", src, out + "cli.wav"}).ok;
                        }});
  const bool have_sox = OnPath("sox");
  const bool have_ffmpeg = OnPath("ffmpeg");
  if (have_sox) {
    contenders.push_back(
        {"(d) sox lowpass 6000 0.7071q", [&] {
           return RunQuietly({"sox", src, out + "sox.wav", "lowpass", "6000", "0.7071q"}).ok;
         }});
  } else {
    std::printf("sox is not installed: (d) skipped\n");
  }
  if (have_ffmpeg) {
    contenders.push_back(
        {"(e) ffmpeg -af lowpass", [&] {
           return RunQuietly({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", src, "-af",
                              "lowpass=f=6000:width_type=q:w=0.7071", out + "ffmpeg.wav"})
               .ok;
         }});
  } else {
    std::printf("ffmpeg is not installed: (e) skipped\n");
  }

  // One untimed pass of each puts the source, every destination and every
  // program in the page cache.
  for (auto& c : contenders) c.failed = !c.run();
  // The first call in this process and the command start from the same
  // residual, so their outputs must be identical; later calls carry on the
  // residual the earlier ones left, which moves the rounding.
  const uint64_t lib_sum = Fnv1a(out + "lib.wav");
  const uint64_t cli_sum = Fnv1a(out + "cli.wav");
  for (int round = 0; round < o.runs; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + round) % contenders.size()];
      bool ok = false;
      c.seconds.push_back(Seconds(c.run, ok));
      c.failed = c.failed || !ok;
    }
  }

  const std::string heading = "median of " + std::to_string(o.runs) + " rounds";
  std::printf("\n%-32s %10s %10s\n", heading.c_str(), "ms", "MiB/s");
  std::vector<double> medians;
  for (const auto& c : contenders) {
    const double m = Median(c.seconds);
    medians.push_back(m);
    std::printf("%-32s %10.1f %10.0f%s\n", c.name.c_str(), m * 1000, mib / m,
                c.failed ? "  (FAILED)" : "");
  }
  const auto median_of = [&](char tag) -> std::optional<double> {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      if (contenders[i].name[1] == tag && contenders[i].name[2] == ')') return medians[i];
    }
    return std::nullopt;
  };
  const double a = *median_of('a'), b = *median_of('b'), c = *median_of('c');
  std::printf("\n(b)/(a) %.2f   (c)/(a) %.2f", b / a, c / a);
  if (const auto d = median_of('d')) std::printf("   (d)/(c) %.2f", *d / c);
  if (const auto e = median_of('e')) std::printf("   (e)/(c) %.2f", *e / c);
  std::printf("\n");

  std::printf("output FNV-1a 64: %016llx (first call in process) %016llx (command)%s\n",
              static_cast<unsigned long long>(lib_sum), static_cast<unsigned long long>(cli_sum),
              lib_sum == cli_sum ? "" : "  MISMATCH");
  if (!o.reference.empty()) {
    const std::string ref_out = out + "reference.wav";
    const bool ran = RunQuietly({o.reference, "filter", src, ref_out}).ok;
    const uint64_t ref_sum = Fnv1a(ref_out);
    std::printf("reference build's output:  %016llx %s\n", static_cast<unsigned long long>(ref_sum),
                !ran                 ? "(FAILED TO RUN)"
                : ref_sum == cli_sum ? "identical"
                                     : "DIFFERENT");
    std::remove(ref_out.c_str());
  }
  for (const char* tag : {"cat", "copy", "lib", "cli", "sox", "ffmpeg"}) {
    std::remove((out + tag + ".wav").c_str());
  }
  std::remove(src.c_str());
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
  SpeedReport(o);
  if (o.memory) MemoryReport(o);
  return 0;
}
