// wavprobe: writes the demo's stereo test signal and reports the level of
// chosen tones in a 16-bit PCM WAV file, to show what the low-pass does.
//
//   wavprobe generate OUT.wav            2 s, 44100 Hz stereo, 1 kHz + 12 kHz
//   wavprobe levels FILE.wav [HZ ...]    level of each tone per channel, dBFS

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "wav/byte_order.h"
#include "wav/wav_header.h"

namespace {

using quorvel::WavHeader;

constexpr uint32_t kRate = 44100;
constexpr uint16_t kChannels = 2;
// Both tones complete whole cycles in this time, 2000 and 24000, so measuring one over the full
// signal picks up next to nothing of the other.
constexpr double kSeconds = 2.0;
constexpr double kToneAmplitude = 12000.0;  // each tone; the sum stays below full scale
constexpr double kLowTone = 1000.0;
constexpr double kHighTone = 12000.0;

int Generate(const char* path) {
  const auto frames = static_cast<uint32_t>(kRate * kSeconds);
  std::vector<uint8_t> data(static_cast<std::size_t>(frames) * kChannels * 2);
  for (uint32_t n = 0; n < frames; ++n) {
    const double t = n / static_cast<double>(kRate);
    for (uint16_t ch = 0; ch < kChannels; ++ch) {
      // The right channel's high tone is phase-shifted so the channels differ.
      const double v = kToneAmplitude * std::sin(2 * std::numbers::pi * kLowTone * t) +
                       kToneAmplitude * std::sin(2 * std::numbers::pi * kHighTone * t + ch);
      // The two tones together peak at no more than 24000, so the rounded value fits in 16 bits.
      const auto s = static_cast<int16_t>(std::lround(v));
      // Samples are interleaved by frame: frame 1 of channel 1 is sample 3 and starts at byte 6.
      quorvel::StoreLe16(&data[(static_cast<std::size_t>(n) * kChannels + ch) * 2],
                         static_cast<uint16_t>(s));
    }
  }
  const auto data_size = static_cast<uint32_t>(data.size());
  // The initializers follow the field order of WavHeader. The 36 is the 44-byte header without the
  // 8 bytes of the RIFF id and size, so 352800 data bytes give 352836.
  const WavHeader header = {quorvel::kRiffId,
                            data_size + 36,
                            quorvel::kWaveId,
                            quorvel::kFmtId,
                            16,
                            1,
                            kChannels,
                            kRate,
                            kRate * kChannels * 2,
                            kChannels * 2,
                            16,
                            quorvel::kDataId,
                            data_size};
  const auto head = quorvel::SerializeWavHeader(header);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), head.size());
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Stream errors are sticky, so this one check after the flush also catches a failed open or an
  // earlier failed write.
  if (!out.flush()) {
    std::fprintf(stderr, "wavprobe: cannot write %s\n", path);
    return 1;
  }
  std::printf("wrote %s: %.1f s, %u Hz stereo, %.0f Hz + %.0f Hz tones\n", path, kSeconds, kRate,
              kLowTone, kHighTone);
  return 0;
}

// Amplitude of one frequency in a channel, by the Goertzel recurrence.
double ToneAmplitude(const std::vector<int16_t>& samples, unsigned channels, unsigned ch, double hz,
                     double rate) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  std::size_t count = 0;
  // Starting at ch and stepping by the channel count visits one channel of the interleaved
  // samples; count ends as the number visited.
  for (std::size_t i = ch; i < samples.size(); i += channels, ++count) {
    const double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // This is the squared magnitude of the channel's spectrum at hz, found from the last two states
  // alone. Rounding can leave it slightly below zero when the tone is absent, hence the clamp
  // before the square root.
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // A sine of amplitude A over N samples has magnitude A * N / 2, so doubling and dividing by N
  // recovers A. No samples gives 0 instead of a division by zero.
  return count ? 2 * std::sqrt(std::max(power, 0.0)) / count : 0;
}

int Levels(const char* path, std::vector<double> tones) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // A file that could not be opened reads as empty and is turned away here too. Past this check,
  // copying the header and subtracting its size below stay in bounds.
  if (bytes.size() < quorvel::kWavHeaderSize) {
    std::fprintf(stderr, "wavprobe: %s: not a WAV file\n", path);
    return 1;
  }
  quorvel::WavHeaderBytes head;
  std::memcpy(head.data(), bytes.data(), head.size());
  const WavHeader h = quorvel::ParseWavHeader(head);
  if (h.bits_per_sample != 16 || h.channels == 0) {
    std::fprintf(stderr, "wavprobe: %s: only 16-bit PCM is measured\n", path);
    return 1;
  }
  // Everything after the header is taken as samples; the division drops an odd last byte.
  std::vector<int16_t> samples((bytes.size() - head.size()) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(quorvel::LoadLe16(&bytes[head.size() + 2 * i]));
  }
  // With no tones named, the two that Generate writes are measured.
  if (tones.empty()) tones = {kLowTone, kHighTone};
  std::printf("%s:", path);
  for (unsigned ch = 0; ch < h.channels; ++ch) {
    std::printf("  ch%u", ch);
    for (const double hz : tones) {
      const double a = ToneAmplitude(samples, h.channels, ch, hz, h.sample_rate);
      // The floor of 0.001 keeps log10 away from zero, so silence prints as -150.3 dBFS. A tone of
      // amplitude 12000 gives 20 * log10(12000 / 32768), about -8.7.
      std::printf("  %.0f Hz %6.1f dBFS", hz, 20 * std::log10(std::max(a, 1e-3) / 32768.0));
    }
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "generate") == 0) return Generate(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "levels") == 0) {
    std::vector<double> tones;
    for (int i = 3; i < argc; ++i) tones.push_back(std::atof(argv[i]));
    return Levels(argv[2], tones);
  }
  std::fputs("usage: wavprobe generate OUT.wav | wavprobe levels FILE.wav [HZ ...]\n", stderr);
  return 2;
}
