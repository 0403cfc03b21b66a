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
  return {LoadId(p),        LoadLe32(p + 4),  LoadId(p + 8),    LoadId(p + 12),   LoadLe32(p + 16),
          LoadLe16(p + 20), LoadLe16(p + 22), LoadLe32(p + 24), LoadLe32(p + 28), LoadLe16(p + 32),
          LoadLe16(p + 34), LoadId(p + 36),   LoadLe32(p + 40)};
}

WavHeaderBytes SerializeWavHeader(const WavHeader& h) {
  WavHeaderBytes bytes{};
  uint8_t* p = bytes.data();
  std::copy(h.riff_id.begin(), h.riff_id.end(), p);
  StoreLe32(p + 4, h.riff_size);
  std::copy(h.wave_id.begin(), h.wave_id.end(), p + 8);
  std::copy(h.fmt_id.begin(), h.fmt_id.end(), p + 12);
  StoreLe32(p + 16, h.fmt_size);
  StoreLe16(p + 20, h.format_tag);
  StoreLe16(p + 22, h.channels);
  StoreLe32(p + 24, h.sample_rate);
  StoreLe32(p + 28, h.bytes_per_second);
  StoreLe16(p + 32, h.block_align);
  StoreLe16(p + 34, h.bits_per_sample);
  std::copy(h.data_id.begin(), h.data_id.end(), p + 36);
  StoreLe32(p + 40, h.data_size);
  return bytes;
}

}  // namespace quorvel
