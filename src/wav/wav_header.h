#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

inline constexpr std::size_t kWavHeaderSize = 44;
using FourCC = std::array<uint8_t, 4>;
using WavHeaderBytes = std::array<uint8_t, kWavHeaderSize>;

// The canonical 44-byte RIFF/WAVE header: a 16-byte "fmt " chunk followed at
// once by "data".
struct WavHeader {
  FourCC riff_id;
  uint32_t riff_size;
  FourCC wave_id;
  FourCC fmt_id;
  uint32_t fmt_size;
  uint16_t format_tag;
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  FourCC data_id;
  uint32_t data_size;
};

// Where each field of the canonical header sits, little-endian.
inline constexpr std::size_t kRiffIdOffset = 0;
inline constexpr std::size_t kRiffSizeOffset = 4;
inline constexpr std::size_t kWaveIdOffset = 8;
inline constexpr std::size_t kFmtIdOffset = 12;
inline constexpr std::size_t kFmtSizeOffset = 16;
inline constexpr std::size_t kFormatTagOffset = 20;
inline constexpr std::size_t kChannelsOffset = 22;
inline constexpr std::size_t kSampleRateOffset = 24;
inline constexpr std::size_t kBytesPerSecondOffset = 28;
inline constexpr std::size_t kBlockAlignOffset = 32;
inline constexpr std::size_t kBitsPerSampleOffset = 34;
inline constexpr std::size_t kDataIdOffset = 36;
inline constexpr std::size_t kDataSizeOffset = 40;

inline constexpr FourCC kRiffId = {'R', 'I', 'F', 'F'};
inline constexpr FourCC kWaveId = {'W', 'A', 'V', 'E'};
inline constexpr FourCC kFmtId = {'f', 'm', 't', ' '};
inline constexpr FourCC kDataId = {'d', 'a', 't', 'a'};

// The fields as the bytes hold them, whatever they say.
WavHeader ParseWavHeader(const WavHeaderBytes& bytes);
WavHeaderBytes SerializeWavHeader(const WavHeader& header);

}  // namespace quorvel
