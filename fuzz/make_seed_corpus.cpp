// Writes the fuzzers' seed corpus into a folder: small WAV files of every
// layout the reader knows, and the ways they commonly go wrong. With
// --with-plans, for the whole-file target, each file several times, each
// followed by a plan (file_filter_plan.h) for another way through the
// filter.
//
//   make_seed_corpus OUT_DIR [--with-plans]

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "file_filter_plan.h"
#include "wav_fixture.h"

namespace {

using quorvel::testing::Bytes;
using quorvel::testing::CanonicalWav;
using quorvel::testing::Chunk;
using quorvel::testing::Concat;
using quorvel::testing::FormatPayload;
using quorvel::testing::FormatPayloadWithTag;
using quorvel::testing::MakeCanonicalWav;
using quorvel::testing::MakeRf64Wav;
using quorvel::testing::RiffWave;
using quorvel::testing::SamplesPayload;
using quorvel::testing::Slice;
using quorvel::testing::WithLe32At;

// A 16-bit stereo "fmt " payload with another tag (and subformat, from 40
// bytes on).
Bytes FormatWithTag(uint16_t tag, std::size_t size = 16, uint8_t subformat = 1) {
  return FormatPayloadWithTag(tag, 2, 16, size, subformat);
}

// Repeatable sample values that cover both signs: -30000, -28763 and so on in steps of 1237. The
// cast wraps past 32767, so the value at index 51 is 33087 - 65536 = -32449. The argument counts
// samples, not frames, which is why callers multiply by the channel count.
std::vector<int16_t> Ramp(std::size_t n) {
  std::vector<int16_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(i * 1237 - 30000));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_plans = argc == 3 && std::string(argv[2]) == "--with-plans";
  if (argc != 2 && !with_plans) {
    std::fprintf(stderr, "usage: %s OUT_DIR [--with-plans]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  const Bytes stereo = MakeCanonicalWav({.channels = 2, .samples = Ramp(2 * 300)});
  const Bytes fmt = Chunk("fmt ", FormatPayload(2, 16));
  const Bytes data = Chunk("data", SamplesPayload(Ramp(2 * 40)));
  const Bytes list = Chunk("LIST", Bytes(27, 'x'));  // odd size: padded
  const std::vector<std::pair<std::string, Bytes>> seeds = {
      {"canonical_stereo", stereo},
      {"canonical_mono", MakeCanonicalWav({.channels = 1, .samples = Ramp(500)})},
      {"canonical_8_channels", MakeCanonicalWav({.channels = 8, .samples = Ramp(8 * 20)})},
      {"list_before_data", RiffWave({fmt, list, data})},
      {"fmt_18", RiffWave({Chunk("fmt ", FormatPayload(2, 16, 18)), data})},
      {"fmt_40", RiffWave({Chunk("fmt ", FormatPayload(2, 16, 40)), list, data})},
      {"trailing_chunks",
       Concat({RiffWave({fmt, data}), Chunk("LIST", Bytes(6, 'a')), Chunk("id3 ", Bytes(5, 'b'))})},
      {"odd_data_size", MakeCanonicalWav({.samples = Ramp(2 * 10), .data_size = 7})},
      {"zero_data_size", MakeCanonicalWav({.samples = Ramp(2 * 10), .data_size = 0})},
      {"data_size_ffffffff", MakeCanonicalWav({.samples = Ramp(2 * 10), .data_size = 0xFFFFFFFF})},
      {"riff_size_ffffffff", WithLe32At(RiffWave({fmt, list, data}), 4, 0xFFFFFFFF)},
      {"chunk_size_ffffffff",
       RiffWave(
           {fmt, Concat({Bytes{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(8)}), data})},
      {"truncated_in_riff", Slice(stereo, 0, 10)},
      {"truncated_in_header", Slice(stereo, 0, 40)},
      {"truncated_in_fmt", Slice(RiffWave({Chunk("fmt ", FormatPayload(2, 16, 40)), data}), 0, 40)},
      {"truncated_in_frame", Slice(stereo, 0, 44 + 4 * 10 + 3)},
      {"no_channels", MakeCanonicalWav({.channels = 0, .samples = Ramp(20)})},
      {"nine_channels", MakeCanonicalWav({.channels = 9, .samples = Ramp(9 * 4)})},
      {"8_bit", MakeCanonicalWav({.bits_per_sample = 8, .samples = Ramp(20)})},
      {"24_bit", MakeCanonicalWav({.bits_per_sample = 24, .samples = Ramp(30)})},
      {"32_bit", MakeCanonicalWav({.bits_per_sample = 32, .samples = Ramp(40)})},
      {"extensible_pcm", RiffWave({Chunk("fmt ", FormatWithTag(0xFFFE, 40)), data})},
      {"extensible_float", RiffWave({Chunk("fmt ", FormatWithTag(0xFFFE, 40, 3)), data})},
      {"float_16_bit", RiffWave({Chunk("fmt ", FormatWithTag(3)), data})},
      {"ac3", RiffWave({Chunk("fmt ", FormatWithTag(0x2000)), data})},
      {"bext_first", [&] {
         Bytes description(64, ' ');
         const std::string text = "0123456789abcdefdata";
         std::copy(text.begin(), text.end(), description.begin());
         return RiffWave({Chunk("bext", description), fmt, data});
       }()},
      {"trailing_junk", Concat({RiffWave({fmt, data}), Chunk("LIST", Bytes(4, 'a')), Bytes{1, 2, 3}})},
      {"trailing_id3v1", Concat({RiffWave({fmt, data}), Bytes{'T', 'A', 'G'}, Bytes(125, 'x')})},
      {"trailing_zeros", Concat({RiffWave({fmt, data}), Bytes(300, 0)})},
      {"data_size_past_end",
       Concat({MakeCanonicalWav({.samples = Ramp(2 * 10), .data_size = 4000}), list})},
      {"data_size_sox_six_channels",
       MakeCanonicalWav({.channels = 6, .samples = Ramp(6 * 10), .data_size = 0x7FFFEFFC})},
      {"data_size_gst", MakeCanonicalWav({.samples = Ramp(2 * 10), .data_size = 0x7FFF0000})},
      {"data_size_arecord", MakeCanonicalWav({.samples = Ramp(2 * 10), .data_size = 0x80000000})},
      {"rf64", MakeRf64Wav({.samples = SamplesPayload(Ramp(2 * 40)), .trailer = list})},
      {"bw64_unknown_size", MakeRf64Wav({.form = "BW64", .samples = SamplesPayload(Ramp(2 * 40)), .data_size = 0})},
      {"short_not_a_wav", Bytes(40, 0)},
  };
  // The ways through the filter a seed takes with --with-plans: transfers
  // of a few hundred bytes from a file and from a pipe, the library's own
  // plan into a pipe, and a device that refuses every write, all on the
  // calling thread; every third seed also on the helpers, from a file into
  // a full device and from a pipe that starts them part-way. (A run on the
  // helpers costs several times one on the calling thread: the mutations
  // of a corpus mostly on them would run far fewer inputs.)
  using quorvel::fuzz::Destination;
  using quorvel::fuzz::EncodePlan;
  using Plan = std::array<uint8_t, quorvel::fuzz::kPlanBytes>;
  const std::vector<std::pair<std::string, Plan>> plans = {
      {"one_thread", EncodePlan(Destination::kExistingFile, false, false, 20, 255, 16)},
      {"pipe", EncodePlan(Destination::kAbsentFile, true, false, 12, 255, 2)},
      {"library_plan_into_pipe", EncodePlan(Destination::kPipe, false, true, 0, 0, 2)},
      {"full_device", EncodePlan(Destination::kFullDevice, false, false, 9, 255, 4)},
  };
  const std::vector<std::pair<std::string, Plan>> helper_plans = {
      {"helpers_into_full_device", EncodePlan(Destination::kFullDevice, false, false, 12, 0, 3)},
      {"pipe_then_helpers", EncodePlan(Destination::kExistingFile, true, false, 15, 4, 2)},
  };
  std::size_t written = 0;
  const auto write = [&](const std::string& name, const Bytes& bytes) {
    std::FILE* f = std::fopen((dir / (name + ".wav")).c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::perror(name.c_str());
      return false;
    }
    ++written;
    return true;
  };
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const auto& [name, bytes] = seeds[i];
    if (!with_plans) {
      if (!write(name, bytes)) return 1;
      continue;
    }
    const bool on_helpers = i % 3 == 0;
    for (const auto* list : {&plans, &helper_plans}) {
      if (list == &helper_plans && !on_helpers) continue;
      for (const auto& [plan_name, plan] : *list) {
        if (!write(name + "." + plan_name, Concat({bytes, Bytes(plan.begin(), plan.end())}))) {
          return 1;
        }
      }
    }
  }
  std::printf("%zu seeds in %s\n", written, dir.c_str());
  return 0;
}
