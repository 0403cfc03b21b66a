// The waveIn capture stream where wine's ALSA has no capture device: CTest
// runs this under no_capture_device.conf.

#include <gtest/gtest.h>
#include <windows.h>  // with the waveform-audio API

#include "recorder/capture_stream.h"

namespace quorvel {
namespace {

TEST(WaveInWithoutCaptureDeviceTest, OpeningGivesNoStream) {
  ASSERT_EQ(::waveInGetNumDevs(), 0u)
      << "wine has a capture device: run this under no_capture_device.conf (ALSA_CONFIG_PATH)";
  EXPECT_EQ(OpenPlatformCaptureStream({8000, 1}), nullptr);
  // Nothing was left half open: asking again gives the same answer.
  EXPECT_EQ(OpenPlatformCaptureStream({8000, 1}), nullptr);
}

}  // namespace
}  // namespace quorvel
