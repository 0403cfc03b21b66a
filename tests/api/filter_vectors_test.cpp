// Sample values of the file filter through the shared library. Each scenario
// runs in a fresh process, since the residual carries over between calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "fresh_process.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

// A canonical WAV puts 12 bytes of RIFF/WAVE header, a 24-byte fmt chunk and an 8-byte data chunk
// header before the first sample: 12 + 24 + 8 = 44.
constexpr std::size_t kHeader = 44;

class FilterVectorsTest : public ::testing::Test {
 protected:
  // Filters each source in turn in one fresh process; returns the sample
  // values of each destination.
  std::vector<std::vector<int16_t>> FilterInOrder(const std::vector<Bytes>& sources) {
    std::vector<std::wstring> src, dst;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      WriteFile(dir_.Path("in" + std::to_string(i)), sources[i]);
      src.push_back(Wide(dir_.Path("in" + std::to_string(i))));
      dst.push_back(Wide(dir_.Path("out" + std::to_string(i))));
    }
    // The child hands back only the result codes; the samples travel through the destination
    // files. All calls share this one child, so call i + 1 starts from the residual that call i
    // left.
    const FreshRun run = RunInFreshProcess([&] {
      std::vector<int32_t> results;
      for (std::size_t i = 0; i < src.size(); ++i) {
        results.push_back(WAVFilterIIR(src[i].c_str(), dst[i].c_str()));
      }
      return results;
    });
    std::vector<std::vector<int16_t>> outputs;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // EXPECT and not ASSERT, because a gtest ASSERT cannot return from a function that yields a
      // value. A failed call is therefore reported and the loop still reads its destination.
      EXPECT_EQ(run.results.at(i), WAVFILTERIIR_OK);
      // Read before returning: the next FilterInOrder in the same test writes in0, out0 and so on
      // again.
      outputs.push_back(SamplesAt(ReadFile(dir_.Path("out" + std::to_string(i))), kHeader));
    }
    return outputs;
  }

  std::vector<int16_t> FilterFirst(const Bytes& source) { return FilterInOrder({source})[0]; }

  TempDir dir_;
};

std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, unsigned channels,
                             unsigned ch) {
  std::vector<int16_t> out;
  // Starts at the channel's own sample in frame 0 and steps a whole frame: with 2 channels, ch 1
  // takes indices 1, 3, 5.
  for (std::size_t i = ch; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

TEST_F(FilterVectorsTest, FullScaleStepSharesResidualAndClampsOvershoot) {
  const auto out = FilterFirst(MakeCanonicalWav({.samples = Repeat({32767, 32767}, 8)}));
  // The 5th frame's 34579 and 34580 are stored clamped, not wrapped.
  const std::vector<int16_t> expected_head = {3671,  3672,  14157, 14159, 25688,
                                              25690, 32368, 32370, 32767, 32767};
  // Ten values are five stereo frames, left before right. Equal inputs give 3671 and 3672 in the
  // first frame because the right channel is computed with the residual the left one has just
  // left.
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 10), expected_head);
}

TEST_F(FilterVectorsTest, ImpulseResponse) {
  std::vector<int16_t> samples(2 * 12, 0);
  samples[0] = 32767;
  const auto out = FilterFirst(MakeCanonicalWav({.samples = samples}));
  // The running sums of these values give the left channel of the full-scale step: 3671, then 3671
  // + 10486 = 14157, then 25688 and 32368. A change of coefficients has to move both tables
  // together.
  const std::vector<int16_t> expected = {3671, 10486, 11531, 6680, 2210, -140,
                                         -792, -635,  -303,  -66,  35,   50};
  EXPECT_EQ(Channel(out, 2, 0), expected);
}

TEST_F(FilterVectorsTest, SharedResidualCouplesTheChannels) {
  const auto same = FilterFirst(MakeCanonicalWav({.samples = Repeat({1000, 1000}, 40)}));
  // The left input is the same 1000 in both runs, yet it settles at 999 here and at 1000 above.
  // Only the right channel differs, so the gap shows its influence through the residual.
  const auto opposite = FilterFirst(MakeCanonicalWav({.samples = Repeat({1000, -1000}, 40)}));
  for (std::size_t f = 15; f < 40; ++f) {
    EXPECT_EQ(same[2 * f], 1000) << f;
    EXPECT_EQ(same[2 * f + 1], 1000) << f;
  }
  for (std::size_t f = 12; f < 40; ++f) {
    EXPECT_EQ(opposite[2 * f], 999) << f;
    EXPECT_EQ(opposite[2 * f + 1], -999) << f;
  }
}

std::vector<int16_t> Noise(std::size_t n, unsigned seed) {
  std::vector<int16_t> out(n);
  for (auto& s : out) {
    seed = seed * 1103515245u + 12345u;
    // The unsigned product wraps by definition, and the high half is kept because the low bits of
    // such a generator repeat quickly. Seed 7 becomes 3429651764, whose high half 52332 is stored
    // as -13204, so samples span the full signed range.
    s = static_cast<int16_t>(seed >> 16);
  }
  return out;
}

TEST_F(FilterVectorsTest, ResidualCarriesIntoTheNextCall) {
  const Bytes source = MakeCanonicalWav({.samples = Noise(2 * 300, 7)});
  const auto first_alone = FilterInOrder({source})[0];
  const auto twice = FilterInOrder({source, source});
  EXPECT_EQ(twice[0], first_alone);
  ASSERT_EQ(twice[1].size(), first_alone.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < first_alone.size(); ++i) {
    EXPECT_LE(std::abs(twice[1][i] - first_alone[i]), 1) << i;
    differing += twice[1][i] != first_alone[i];
  }
  // Without this the test would also pass if each call began with a cleared residual, since the
  // loop above accepts equal outputs.
  EXPECT_GT(differing, 0u);
}

// The figures docs/api.md gives for what the shared residual does, measured
// on full-scale noise with identical channels: 40 calls in one process, each
// against the first, and the two channels against each other in every call.
TEST_F(FilterVectorsTest, SharedResidualMovesOutputsByTheStatedUnits) {
  std::vector<int16_t> identical_channels;
  for (const int16_t v : Noise(20000, 2))
    identical_channels.insert(identical_channels.end(), {v, v});
  const auto outputs =
      FilterInOrder(std::vector<Bytes>(40, MakeCanonicalWav({.samples = identical_channels})));
  int between_calls = 0, between_channels = 0;
  for (const auto& out : outputs) {
    ASSERT_EQ(out.size(), identical_channels.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The subtraction is done in int, so even opposite full-scale samples cannot overflow. The
      // first output is compared with itself and adds 0.
      between_calls = std::max(between_calls, std::abs(out[i] - outputs[0][i]));
    }
    for (std::size_t i = 0; i < out.size(); i += 2) {
      between_channels = std::max(between_channels, std::abs(out[i] - out[i + 1]));
    }
  }
  // Exact maxima, not upper bounds: a smaller deviation fails too, because the stated figures
  // would then be out of date.
  EXPECT_EQ(between_calls, 3);
  EXPECT_EQ(between_channels, 4);
}

// A tone at half the sample rate is what this low-pass removes completely.
TEST_F(FilterVectorsTest, EveryChannelGetsItsOwnSection) {
  for (const uint16_t channels : {1, 2, 3, 8}) {
    SCOPED_TRACE(channels);
    std::vector<int16_t> samples;
    for (int n = 0; n < 200; ++n) {
      for (unsigned ch = 0; ch < channels; ++ch) {
        // Odd channels hold a constant, even channels the Nyquist tone.
        samples.push_back(ch % 2 ? 5000 : (n % 2 ? -10000 : 10000));
      }
    }
    const auto out = FilterFirst(MakeCanonicalWav({.channels = channels, .samples = samples}));
    ASSERT_EQ(out.size(), samples.size());
    for (unsigned ch = 0; ch < channels; ++ch) {
      const auto c = Channel(out, channels, ch);
      // The first 100 frames are left out so that the start-up transient has died away. The
      // tolerances leave room for rounding and the shared residual.
      for (std::size_t n = 100; n < c.size(); ++n) {
        if (ch % 2) {
          EXPECT_NEAR(c[n], 5000, 1) << "channel " << ch << " frame " << n;
        } else {
          EXPECT_NEAR(c[n], 0, 2) << "channel " << ch << " frame " << n;
        }
      }
    }
  }
}

// Amplitude of one frequency, by the Goertzel recurrence.
double Amplitude(const std::vector<int16_t>& x, double hz, double rate) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (const int16_t v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The root is the magnitude of the frequency's bin, and 2 / N scales it to the peak of a sine.
  // That holds for whole periods: 44100 samples at 1000 Hz hold exactly 1000 of them.
  return 2 * std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(x.size());
}

TEST_F(FilterVectorsTest, CutoffIsAtTwentyOneHundredFortySeventhsOfTheRate) {
  struct Case {
    double hz;
    double gain_db;
    double tolerance_db;
  };
  const double rate = 44100;
  // Dropping 2000 settling frames leaves 44100, one second at this rate, so each whole-number
  // frequency below completes whole periods.
  const std::size_t settle = 2000, frames = 2000 + 44100;
  // 6000 / 44100 is 20 / 147, the cutoff, where half the power passes: 10 * log10(1/2) = -3.01 dB.
  // The other two cases pin the pass band and the slope above it.
  for (const Case& c : {Case{1000, 0.0, 0.1}, Case{6000, -3.01, 0.05}, Case{12000, -16.0, 1.0}}) {
    SCOPED_TRACE(c.hz);
    std::vector<int16_t> tone;
    for (std::size_t n = 0; n < frames; ++n) {
      const auto v = static_cast<int16_t>(
          std::lround(20000 * std::sin(2 * std::numbers::pi * c.hz * n / rate)));
      tone.insert(tone.end(), {v, v});
    }
    const auto out = FilterFirst(MakeCanonicalWav({.samples = tone}));
    const auto in_ch = Channel(tone, 2, 1), out_ch = Channel(out, 2, 1);
    const std::vector<int16_t> in_tail(in_ch.begin() + settle, in_ch.end());
    const std::vector<int16_t> out_tail(out_ch.begin() + settle, out_ch.end());
    // Measured against the rounded input tone rather than the nominal 20000, so its amplitude
    // cancels out.
    const double gain =
        20 * std::log10(Amplitude(out_tail, c.hz, rate) / Amplitude(in_tail, c.hz, rate));
    EXPECT_NEAR(gain, c.gain_db, c.tolerance_db);
  }
}

TEST_F(FilterVectorsTest, ConcurrentCallsMatchOneOrderOfSequentialCalls) {
  const Bytes a = MakeCanonicalWav({.samples = Noise(2 * 20000, 1)});
  const Bytes b = MakeCanonicalWav({.samples = Noise(2 * 20000, 2)});
  const auto ab = FilterInOrder({a, b});
  const auto ba = FilterInOrder({b, a});

  WriteFile(dir_.Path("a"), a);
  WriteFile(dir_.Path("b"), b);
  const std::wstring in_a = Wide(dir_.Path("a")), in_b = Wide(dir_.Path("b"));
  const std::wstring out_a = Wide(dir_.Path("ca")), out_b = Wide(dir_.Path("cb"));
  const FreshRun run = RunInFreshProcess([&] {
    int32_t ra = 0, rb = 0;
    std::thread ta([&] { ra = WAVFilterIIR(in_a.c_str(), out_a.c_str()); });
    std::thread tb([&] { rb = WAVFilterIIR(in_b.c_str(), out_b.c_str()); });
    ta.join();
    tb.join();
    return std::vector<int32_t>{ra, rb};
  });
  EXPECT_EQ(run.results, (std::vector<int32_t>{WAVFILTERIIR_OK, WAVFILTERIIR_OK}));
  const auto got_a = SamplesAt(ReadFile(dir_.Path("ca")), kHeader);
  const auto got_b = SamplesAt(ReadFile(dir_.Path("cb")), kHeader);
  // Both files must fit the same order. Two outputs that each look like a first call match neither
  // ab nor ba, which is how calls that did not see each other's residual are caught.
  const bool a_first = got_a == ab[0] && got_b == ab[1];
  const bool b_first = got_b == ba[0] && got_a == ba[1];
  EXPECT_TRUE(a_first || b_first);
}

TEST_F(FilterVectorsTest, EightConcurrentCallsAreTheSequentialCallsInSomeOrder) {
  constexpr int kThreads = 8;
  const Bytes source = MakeCanonicalWav({.samples = Noise(2 * 20000, 3)});
  // The k-th call to run on this source starts from the residual k earlier
  // calls on it left, whichever thread makes it.
  std::vector<std::vector<int16_t>> sequential =
      FilterInOrder(std::vector<Bytes>(kThreads, source));
  std::vector<std::wstring> in, out;
  for (int t = 0; t < kThreads; ++t) {
    WriteFile(dir_.Path("copy" + std::to_string(t)), source);
    in.push_back(Wide(dir_.Path("copy" + std::to_string(t))));
    out.push_back(Wide(dir_.Path("filtered" + std::to_string(t))));
  }
  const FreshRun run = RunInFreshProcess([&] {
    // Sized before any thread starts, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<int32_t> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value, since the loop changes it while earlier threads may still be
      // reading it.
      threads.emplace_back([&, t] { results[t] = WAVFilterIIR(in[t].c_str(), out[t].c_str()); });
    }
    for (auto& thread : threads) thread.join();
    return results;
  });
  EXPECT_EQ(run.results, std::vector<int32_t>(kThreads, WAVFILTERIIR_OK));

  std::vector<std::vector<int16_t>> concurrent;
  for (int t = 0; t < kThreads; ++t) {
    const Bytes file = ReadFile(dir_.Path("filtered" + std::to_string(t)));
    // Stops on a short file, so that the loop below cannot index past either vector.
    ASSERT_EQ(file.size(), source.size()) << "call " << t;
    concurrent.push_back(SamplesAt(file, kHeader));
    // A carried residual moves the rounding by a few units: 3 at most,
    // measured on this source, against the first call's output.
    for (std::size_t i = 0; i < concurrent[t].size(); ++i) {
      ASSERT_LE(std::abs(concurrent[t][i] - sequential[0][i]), 3)
          << "call " << t << " sample " << i;
    }
  }
  // Which thread ran k-th is unknown, so both sets are sorted and compared as collections, repeats
  // included. This has to follow the loop above, which needs sequential[0] to be the first call's
  // output.
  std::sort(sequential.begin(), sequential.end());
  std::sort(concurrent.begin(), concurrent.end());
  // A plain boolean keeps a failure from printing the sample vectors.
  EXPECT_TRUE(concurrent == sequential);
}

}  // namespace
}  // namespace quorvel::testing
