// Any bytes as a source for the file filter, through a plan the input's last
// bytes choose (file_filter_plan.h): from a regular file or a pipe, into a
// file, a pipe, a full device, the source itself or a folder that does not
// exist, in transfers of a few KiB or the library's own. What must come out
// is stated apart from the library's code (expected_layout.h) and filtered
// by the one-step-per-sample reference: the result code; on success the
// destination is, byte for byte, the source with exactly those samples
// filtered, and the residual is the reference's; a refused source leaves
// the destination and the residual as they were. Memory errors and races
// on the helper threads are the sanitizers' to find.
//
// Files live in a private folder on a memory file system, written and read
// with plain system calls, so a run waits on no disk.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/biquad_block.h"
#include "dsp/low_pass.h"
#include "expected_layout.h"
#include "file_filter_plan.h"
#include "reference_filter.h"
#include "filter/wav_file_filter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using quorvel::FilterStatus;
using quorvel::fuzz::Destination;
using quorvel::fuzz::ExpectedLayout;
using quorvel::fuzz::Verdict;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "file_filter_fuzz: %s\n", what);
  std::abort();
}

// A private folder, on /dev/shm where there is one, removed at exit.
struct Folder {
  std::string dir, source, destination, missing;
  bool have_proc_fds = false;  // pipes can be named as /proc/self/fd/N
  std::optional<std::string> full_device;
};

const Folder& PrivateFolder() {
  static const Folder folder = [] {
    Folder f;
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string dir = std::string(base) + "/quorvel-fuzz-XXXXXX";
      if (::mkdtemp(dir.data()) != nullptr) {
        f.dir = dir;
        break;
      }
    }
    if (f.dir.empty()) Fail("no private folder");
    f.source = f.dir + "/in.wav";
    f.destination = f.dir + "/out.wav";
    f.missing = f.dir + "/missing/out.wav";
    f.have_proc_fds = ::access("/proc/self/fd", X_OK) == 0;
    struct stat st {};
    if (::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) f.full_device = "/dev/full";
    // Its name outlives every static object, for the removal at exit.
    static char removed_at_exit[256];
    std::snprintf(removed_at_exit, sizeof removed_at_exit, "%s", f.dir.c_str());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    return f;
  }();
  return folder;
}

void WriteAll(int fd, const uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) Fail("cannot write the target's own file");
    done += static_cast<std::size_t>(put);
  }
}

// A file of the folder kept open from call to call, rewritten in place and
// read back by position: two system calls each way instead of an open, a
// truncation and a close every time. Closed once the name is removed (the
// filter may then create another file under it).
class KeptFile {
 public:
  explicit KeptFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  void Write(const uint8_t* data, std::size_t size) {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail("cannot write a file");
    for (std::size_t done = 0; done < size;) {
      const ssize_t put = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (put <= 0) Fail("cannot write a file");
      done += static_cast<std::size_t>(put);
    }
  }
  void Read(Bytes& out) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("cannot read a file back");
    out.resize(static_cast<std::size_t>(st.st_size));
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t got =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
      if (got <= 0) Fail("cannot read a file back");
      done += static_cast<std::size_t>(got);
    }
  }
  void Remove() {
    ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Everything left to read from fd, into out; false if there is no such file.
bool ReadAll(int fd, Bytes& out) {
  out.clear();
  if (fd < 0) return false;
  std::array<uint8_t, 16384> chunk;
  for (ssize_t got; (got = ::read(fd, chunk.data(), chunk.size())) != 0;) {
    if (got < 0) Fail("cannot read back");
    out.insert(out.end(), chunk.data(), chunk.data() + got);
  }
  ::close(fd);
  return true;
}

// A pipe as a name the filter opens, made large enough to hold what goes
// through it, so that nothing waits: the source is written into it whole
// and its writing end closed before the call; a destination pipe is read
// once the call has closed its end.
struct NamedPipe {
  int read_end = -1, write_end = -1;
  std::string Name(int fd) const { return "/proc/self/fd/" + std::to_string(fd); }
  bool Open(std::size_t capacity) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) Fail("no pipe");
    read_end = fds[0];
    write_end = fds[1];
    ::fcntl(write_end, F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(capacity, 1 << 20)));
    return static_cast<std::size_t>(::fcntl(write_end, F_GETPIPE_SZ)) >= capacity;
  }
  void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~NamedPipe() {
    Close(read_end);
    Close(write_end);
  }
};

FilterStatus Refusal(Verdict verdict) {
  switch (verdict) {
    case Verdict::kUnsupportedWidth: return FilterStatus::kUnsupportedWidth;
    case Verdict::kNotPcm: return FilterStatus::kNotPcm;
    case Verdict::kNotAWav:
    case Verdict::kTaken: break;
  }
  return FilterStatus::kNotAWav;
}

// The sample counts the call reported; the console line itself is the
// exported surface's, not the filter's.
std::vector<uint32_t> reported;
void RecordSampleCount(uint32_t samples) { reported.push_back(samples); }

// The source with the whole frames that start before stop (and lie within
// the samples) filtered one step per sample from residual, which is left
// as the filter must leave it.
void FilterLikeTheReference(Bytes& bytes, const ExpectedLayout& e, uint64_t stop,
                            quorvel::FilterResidual& residual) {
  const uint64_t frame = 2 * e.channels;
  const uint64_t whole = (e.samples_end - e.samples_begin) / frame;
  const uint64_t before_stop =
      stop <= e.samples_begin ? 0 : (stop - e.samples_begin + frame - 1) / frame;
  std::array<quorvel::BiquadState, quorvel::kMaxChannels> states{};
  quorvel::testing::ReferenceFilterPcm16(
      bytes.data() + e.samples_begin, static_cast<std::size_t>(std::min(whole, before_stop)),
      e.channels, states.data(), quorvel::ToQ30(quorvel::kBuiltInLowPass), residual);
}

// Whether found is the residual the reference leaves after 0, 1, 2, ...
// whole frames of the samples that end within the first piece a pipe can
// give, of at most transfer bytes and the megabyte held back to judge a
// size that may have wrapped.
bool ResidualAfterSomeWholeFrames(Bytes& bytes, const ExpectedLayout& e, std::size_t transfer_bytes,
                                  quorvel::FilterResidual residual, quorvel::FilterResidual found) {
  constexpr uint64_t kHeldBackBytes = uint64_t{1} << 20;
  const uint64_t frame = 2 * e.channels;
  const uint64_t piece_end = std::min<uint64_t>(
      e.samples_end, std::max(transfer_bytes, quorvel::kMinTransferBytes) + kHeldBackBytes);
  const uint64_t frames = piece_end <= e.samples_begin ? 0 : (piece_end - e.samples_begin) / frame;
  std::array<quorvel::BiquadState, quorvel::kMaxChannels> states{};
  const quorvel::BiquadCoefficients q30 = quorvel::ToQ30(quorvel::kBuiltInLowPass);
  for (uint64_t k = 0;; ++k) {
    if (residual.bits == found.bits) return true;
    if (k == frames) return false;
    quorvel::testing::ReferenceFilterPcm16(bytes.data() + e.samples_begin + k * frame, 1,
                                           e.channels, states.data(), q30, residual);
  }
}

}  // namespace

// The library's helper threads need little stack, and the address
// sanitizer clears the shadow of a thread's whole stack when it starts and
// ends: with the system's 8 MiB default that, not the call, would be most of
// a pipelined run's time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pthread_attr_t small_stacks;
  if (::pthread_attr_init(&small_stacks) == 0) {
    ::pthread_attr_setstacksize(&small_stacks, std::size_t{256} << 10);
    ::pthread_setattr_default_np(&small_stacks);
    ::pthread_attr_destroy(&small_stacks);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size) {
  static const Bytes kLeftAlone = {'l', 'e', 'f', 't', ' ', 'a', 'l', 'o', 'n', 'e'};
  static const std::array<uint8_t, quorvel::fuzz::kPlanBytes> kNoPlan{};
  const Folder& folder = PrivateFolder();
  const bool planned = input_size >= quorvel::fuzz::kPlanBytes;
  const std::size_t size = planned ? input_size - quorvel::fuzz::kPlanBytes : input_size;
  quorvel::fuzz::FilePlan plan =
      quorvel::fuzz::DecodePlan(planned ? input + size : kNoPlan.data(), size);
  // What this machine lacks runs as a regular file instead.
  if (!folder.have_proc_fds) {
    plan.source_through_pipe = false;
    if (plan.destination == Destination::kPipe) plan.destination = Destination::kExistingFile;
  }
  if (plan.destination == Destination::kFullDevice && !folder.full_device) {
    plan.destination = Destination::kExistingFile;
  }

  static KeptFile source_file(folder.source), destination_file(folder.destination);

  // The source.
  NamedPipe source_pipe, destination_pipe;
  std::string source_name = folder.source;
  if (plan.source_through_pipe && source_pipe.Open(size)) {
    WriteAll(source_pipe.write_end, input, size);
    source_pipe.Close(source_pipe.write_end);
    source_name = source_pipe.Name(source_pipe.read_end);
  } else {
    plan.source_through_pipe = false;
    source_file.Write(input, size);
  }

  // The destination.
  std::string destination_name = folder.destination;
  if (plan.destination != Destination::kExistingFile) destination_file.Remove();
  switch (plan.destination) {
    case Destination::kExistingFile:
      destination_file.Write(kLeftAlone.data(), kLeftAlone.size());
      break;
    case Destination::kAbsentFile: break;
    case Destination::kPipe:
      if (destination_pipe.Open(size)) {
        destination_name = destination_pipe.Name(destination_pipe.write_end);
      } else {
        plan.destination = Destination::kAbsentFile;
      }
      break;
    case Destination::kFullDevice: destination_name = *folder.full_device; break;
    case Destination::kTheSource: destination_name = source_name; break;
    case Destination::kMissingFolder: destination_name = folder.missing; break;
  }

  // The filter's residual, carried from call to call as the library does;
  // the reference runs on a copy of it.
  static quorvel::FilterResidual filter_residual;
  quorvel::FilterResidual residual = filter_residual;
  reported.clear();
  const FilterStatus result =
      quorvel::FilterWavFile(source_name.c_str(), destination_name.c_str(), filter_residual,
                             RecordSampleCount, plan.transfer);

  static Bytes destination;
  bool destination_exists = false;
  if (plan.destination == Destination::kPipe) {
    destination_pipe.Close(destination_pipe.write_end);
    destination_exists = ReadAll(std::exchange(destination_pipe.read_end, -1), destination);
  } else if (plan.destination == Destination::kExistingFile) {
    destination_file.Read(destination);
    destination_exists = true;
  } else if (plan.destination == Destination::kTheSource) {
    if (!plan.source_through_pipe) source_file.Read(destination);
    destination_exists = !plan.source_through_pipe;
  } else if (plan.destination != Destination::kFullDevice) {
    destination_exists =
        ReadAll(::open(folder.destination.c_str(), O_RDONLY | O_CLOEXEC), destination);
  }

  const ExpectedLayout e = quorvel::fuzz::ExpectLayout(input, size, plan.source_through_pipe);
  const auto untouched = [&] {
    switch (plan.destination) {
      case Destination::kExistingFile: return destination_exists && destination == kLeftAlone;
      case Destination::kAbsentFile:
      case Destination::kMissingFolder: return !destination_exists;
      case Destination::kPipe: return destination.empty();
      case Destination::kFullDevice: return true;
      case Destination::kTheSource:
        return plan.source_through_pipe || (destination_exists && size == destination.size() &&
                                            std::equal(input, input + size, destination.begin()));
    }
    return false;
  };

  if (e.verdict != Verdict::kTaken) {
    if (result != Refusal(e.verdict)) Fail("a source taken or refused for another reason");
    if (!untouched() || !reported.empty() || filter_residual.bits != residual.bits) {
      Fail("a refused source touched the destination, the count or the residual");
    }
    return 0;
  }
  if (plan.destination == Destination::kTheSource ||
      plan.destination == Destination::kMissingFolder) {
    const FilterStatus expected = plan.destination == Destination::kTheSource
                                      ? FilterStatus::kSameFile
                                      : FilterStatus::kDestinationCreateFailed;
    if (result != expected) Fail("a destination that cannot be written, not reported as such");
    if (!untouched() || !reported.empty() || filter_residual.bits != residual.bits) {
      Fail("a destination that cannot be written, yet something changed");
    }
    return 0;
  }

  // The destination is ready: the count is reported once, before anything
  // is written.
  if (reported.size() != 1 || reported[0] != std::min<uint64_t>(e.data_size / 2, UINT32_MAX))
    Fail("the sample count");
  static Bytes expected;
  expected.assign(input, input + size);
  if (plan.destination == Destination::kFullDevice) {
    if (result != FilterStatus::kIoError) Fail("a full device, not an I/O error");
    if (plan.source_through_pipe) {
      // A pipe's bytes are filtered as they arrive and written soon after:
      // the first write fails after the first piece, whose length is the
      // pipe's timing (at most a transfer, and the megabyte a size that may
      // have wrapped holds back). The residual is the reference's after
      // some whole number of frames, none past that.
      if (!ResidualAfterSomeWholeFrames(expected, e, plan.transfer.transfer_bytes, residual,
                                        filter_residual)) {
        Fail("the residual after a failed write into a pipe");
      }
      return 0;
    }
    // The first write fails, and the residual is left as it stood when the
    // first transfer was complete: every frame that starts in it filtered.
    FilterLikeTheReference(expected, e, plan.transfer.transfer_bytes, residual);
    if (filter_residual.bits != residual.bits) Fail("the residual after a failed write");
    return 0;
  }
  FilterLikeTheReference(expected, e, e.samples_end, residual);
  if (result != (e.ends_early ? FilterStatus::kIoError : FilterStatus::kOk)) {
    Fail("the result of a source that is taken");
  }
  if (destination != expected) Fail("the destination's bytes");
  if (filter_residual.bits != residual.bits) Fail("the residual");
  return 0;
}
