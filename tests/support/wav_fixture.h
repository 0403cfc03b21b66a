#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

using Bytes = std::vector<uint8_t>;

// Bytes of a canonical 44-byte-header WAV file holding the given interleaved
// samples. data_size defaults to the samples' size.
struct CanonicalWav {
  uint16_t channels = 2;
  uint16_t bits_per_sample = 16;
  uint32_t sample_rate = 44100;
  std::vector<int16_t> samples = {};
  int64_t data_size = -1;
};
Bytes MakeCanonicalWav(const CanonicalWav& wav);

// One RIFF chunk: id, little-endian size, payload and pad byte if odd.
Bytes Chunk(const std::string& id, const Bytes& payload);
// "RIFF" size "WAVE" followed by the given chunks.
Bytes RiffWave(const std::vector<Bytes>& chunks);
// An RF64 (or BW64, by form) file as ffmpeg writes one: "RF64" 0xFFFFFFFF
// "WAVE", a 28-byte "ds64" chunk with the 64-bit RIFF and data sizes and the
// sample count, "fmt ", then "data" with size 0xFFFFFFFF and samples. The
// sizes are the true ones unless given.
struct Rf64Wav {
  std::string form = "RF64";
  uint16_t channels = 2;
  Bytes samples = {};
  Bytes trailer = {};  // after the data chunk
  std::optional<uint64_t> riff_size = std::nullopt;
  std::optional<uint64_t> data_size = std::nullopt;
};
Bytes MakeRf64Wav(const Rf64Wav& wav);
// A "fmt " payload of the given size (16, 18, 40 ...) for 16-bit PCM.
Bytes FormatPayload(uint16_t channels, uint16_t bits, std::size_t size = 16, uint32_t rate = 44100);
// The same with another format tag; from 40 bytes on, with the extensible
// format's subformat GUID too, whose first field is subformat (1 is PCM,
// 3 floating point).
inline constexpr uint16_t kExtensibleFormatTag = 0xFFFE;
Bytes FormatPayloadWithTag(uint16_t tag, uint16_t channels, uint16_t bits, std::size_t size = 16,
                           uint8_t subformat = 1);
Bytes SamplesPayload(const std::vector<int16_t>& samples);

Bytes Concat(const std::vector<Bytes>& parts);
std::vector<int16_t> SamplesAt(const Bytes& bytes, std::size_t offset);
uint32_t Le32At(const Bytes& bytes, std::size_t offset);
// bytes with the little-endian value written at offset.
Bytes WithLe32At(Bytes bytes, std::size_t offset, uint32_t value);
// Bytes from up to (not including) to.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to);
// frames copies of one frame.
std::vector<int16_t> Repeat(const std::vector<int16_t>& frame, std::size_t frames);

// Files in a fresh temporary directory, removed with it. Names are UTF-8
// on every platform.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string dir_;
  bool owned_ = true;  // removed with this object
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
bool IsRegularFile(const std::string& path);  // following links, as stat does
// Each true when the path is, afterwards, a directory or another name of the
// existing file.
bool MakeDirectory(const std::string& path);
bool MakeHardLink(const std::string& existing, const std::string& link);
// ASCII and UTF-8 names, as the platform's wchar_t holds them: one unit per
// code point where it is 32-bit, UTF-16 where it is 16-bit.
std::wstring Wide(const std::string& narrow);

}  // namespace quorvel::testing
