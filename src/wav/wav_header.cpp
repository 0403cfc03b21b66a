#include "wav/wav_header.h"

#include <algorithm>

#include "wav/byte_order.h"

namespace quorvel {
namespace {

FourCC LoadId(const uint8_t* p) {
  FourCC id;
  std::copy_n(p, id.size(), id.begin());
  return id;
}

}  // namespace

WavHeader ParseWavHeader(const WavHeaderBytes& bytes) {
  const uint8_t* p = bytes.data();
  return {.riff_id = LoadId(p + kRiffIdOffset),
          .riff_size = LoadLe32(p + kRiffSizeOffset),
          .wave_id = LoadId(p + kWaveIdOffset),
          .fmt_id = LoadId(p + kFmtIdOffset),
          .fmt_size = LoadLe32(p + kFmtSizeOffset),
          .format_tag = LoadLe16(p + kFormatTagOffset),
          .channels = LoadLe16(p + kChannelsOffset),
          .sample_rate = LoadLe32(p + kSampleRateOffset),
          .bytes_per_second = LoadLe32(p + kBytesPerSecondOffset),
          .block_align = LoadLe16(p + kBlockAlignOffset),
          .bits_per_sample = LoadLe16(p + kBitsPerSampleOffset),
          .data_id = LoadId(p + kDataIdOffset),
          .data_size = LoadLe32(p + kDataSizeOffset)};
}

WavHeaderBytes SerializeWavHeader(const WavHeader& h) {
  WavHeaderBytes bytes{};
  uint8_t* p = bytes.data();
  const auto store_id = [p](std::size_t at, const FourCC& id) {
    std::copy(id.begin(), id.end(), p + at);
  };
  store_id(kRiffIdOffset, h.riff_id);
  StoreLe32(p + kRiffSizeOffset, h.riff_size);
  store_id(kWaveIdOffset, h.wave_id);
  store_id(kFmtIdOffset, h.fmt_id);
  StoreLe32(p + kFmtSizeOffset, h.fmt_size);
  StoreLe16(p + kFormatTagOffset, h.format_tag);
  StoreLe16(p + kChannelsOffset, h.channels);
  StoreLe32(p + kSampleRateOffset, h.sample_rate);
  StoreLe32(p + kBytesPerSecondOffset, h.bytes_per_second);
  StoreLe16(p + kBlockAlignOffset, h.block_align);
  StoreLe16(p + kBitsPerSampleOffset, h.bits_per_sample);
  store_id(kDataIdOffset, h.data_id);
  StoreLe32(p + kDataSizeOffset, h.data_size);
  return bytes;
}

}  // namespace quorvel
