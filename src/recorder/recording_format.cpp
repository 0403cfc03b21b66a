#include "recorder/recording_format.h"

namespace quorvel {

WavHeader RecordingHeader(uint32_t block_count) {
  const uint32_t data_size = block_count * kRecordingBlockBytes;
  return {.riff_id = kRiffId,
          .riff_size = data_size + 36,
          .wave_id = kWaveId,
          .fmt_id = kFmtId,
          .fmt_size = 16,
          .format_tag = 1,  // PCM
          .channels = kRecordingFormat.channels,
          .sample_rate = kRecordingFormat.sample_rate,
          .bytes_per_second = kRecordingFormat.bytes_per_second(),
          .block_align = kRecordingFormat.block_align(),
          .bits_per_sample = kRecordingFormat.bits_per_sample,
          .data_id = kDataId,
          .data_size = data_size};
}

}  // namespace quorvel
