#include "wav_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <type_traits>

#if defined(_WIN32)
#include "shared_temp_dirs.h"
#endif

namespace quorvel::testing {
namespace {

// Windows names files in UTF-16, and its narrow names go through a code page
// that cannot hold every name; POSIX systems take the UTF-8 bytes as they are.
constexpr bool kWideFileNames = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

std::filesystem::path FsPath(const std::string& utf8) {
  if constexpr (kWideFileNames) return std::filesystem::path(Wide(utf8));
  return std::filesystem::path(utf8);
}

// The char8_t units are copied one by one into chars, which keeps the UTF-8 bytes unchanged where
// the native path is wide.
std::string Utf8(const std::filesystem::path& path) {
  if constexpr (kWideFileNames) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
  }
  return path.string();
}

void PutLe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutId(Bytes& out, const std::string& id) { out.insert(out.end(), id.begin(), id.end()); }

}  // namespace

Bytes FormatPayload(uint16_t channels, uint16_t bits, std::size_t size, uint32_t rate) {
  Bytes p;
  // Bytes per frame: 2 channels of 16 bits give 4, so the byte rate at 44100 is 176400.
  const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  PutLe16(p, 1);
  PutLe16(p, channels);
  PutLe32(p, rate);
  PutLe32(p, rate * align);
  PutLe16(p, align);
  PutLe16(p, bits);
  // The fields above fill 16 bytes; a size of 18 or 40 adds 2 or 24 zero bytes, and a smaller size
  // cuts fields off.
  p.resize(size, 0);
  return p;
}

Bytes FormatPayloadWithTag(uint16_t tag, uint16_t channels, uint16_t bits, std::size_t size,
                           uint8_t subformat) {
  Bytes p = FormatPayload(channels, bits, size);
  p[0] = static_cast<uint8_t>(tag);
  p[1] = static_cast<uint8_t>(tag >> 8);
  if (size >= 40) {
    // The rest of the GUID is the one every standard subformat shares.
    const Bytes guid = {subformat, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                        0x80,      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::copy(guid.begin(), guid.end(), p.begin() + 24);
  }
  return p;
}

Bytes SamplesPayload(const std::vector<int16_t>& samples) {
  Bytes p;
  for (const int16_t s : samples) PutLe16(p, static_cast<uint16_t>(s));
  return p;
}

Bytes MakeCanonicalWav(const CanonicalWav& wav) {
  const Bytes data = SamplesPayload(wav.samples);
  // A negative data_size means the real length. Any other value goes into the header as given,
  // even where it disagrees with the samples that follow, so a test can make a header that
  // misstates its data.
  const auto data_size = wav.data_size >= 0 ? static_cast<uint32_t>(wav.data_size)
                                            : static_cast<uint32_t>(data.size());
  Bytes out;
  PutId(out, "RIFF");
  // The 36 bytes are "WAVE" (4), the whole format chunk (8 + 16) and the data chunk's header (8).
  // Four samples give 8 + 36 = 44. The sum is 32-bit and wraps for sizes near the top of the
  // range.
  PutLe32(out, data_size + 36);
  PutId(out, "WAVE");
  PutId(out, "fmt ");
  PutLe32(out, 16);
  const Bytes format = FormatPayload(wav.channels, wav.bits_per_sample, 16, wav.sample_rate);
  out.insert(out.end(), format.begin(), format.end());
  PutId(out, "data");
  PutLe32(out, data_size);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Chunk(const std::string& id, const Bytes& payload) {
  Bytes out;
  PutId(out, id);
  PutLe32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  // The pad byte is left out of the size field: a 3-byte payload is recorded as 3 but takes 12
  // bytes with its header.
  if (payload.size() % 2) out.push_back(0);
  return out;
}

Bytes RiffWave(const std::vector<Bytes>& chunks) {
  const Bytes body = Concat(chunks);
  Bytes out;
  PutId(out, "RIFF");
  // The size covers "WAVE" and the chunks, but not the 8 bytes of "RIFF" and the size itself.
  PutLe32(out, static_cast<uint32_t>(body.size() + 4));
  PutId(out, "WAVE");
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes MakeRf64Wav(const Rf64Wav& wav) {
  const Bytes format = Chunk("fmt ", FormatPayload(wav.channels, 16));
  Bytes data;
  PutId(data, "data");
  PutLe32(data, 0xFFFFFFFF);
  data.insert(data.end(), wav.samples.begin(), wav.samples.end());
  if (wav.samples.size() % 2 != 0) data.push_back(0);
  const uint64_t true_riff = 4 + (8 + 28) + format.size() + data.size() + wav.trailer.size();
  const uint64_t riff = wav.riff_size.value_or(true_riff);
  const uint64_t data_size = wav.data_size.value_or(wav.samples.size());
  Bytes ds64;
  for (const uint64_t v : {riff, data_size, data_size / (2 * wav.channels)}) {
    PutLe32(ds64, static_cast<uint32_t>(v));
    PutLe32(ds64, static_cast<uint32_t>(v >> 32));
  }
  PutLe32(ds64, 0);  // no size table
  Bytes out;
  PutId(out, wav.form);
  PutLe32(out, 0xFFFFFFFF);
  PutId(out, "WAVE");
  return Concat({out, Chunk("ds64", ds64), format, data, wav.trailer});
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<int16_t> SamplesAt(const Bytes& bytes, std::size_t offset) {
  std::vector<int16_t> out;
  // Testing i + 1 drops an odd last byte and gives an empty result for an offset at or past the
  // end.
  for (std::size_t i = offset; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return out;
}

uint32_t Le32At(const Bytes& b, std::size_t at) {
  // at() throws std::out_of_range if any of the four bytes is missing. The top byte is widened
  // first because it could shift into the sign bit of an int.
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
         (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

// Takes its own copy, so the caller's bytes stay as they were and one good file can yield many
// altered ones.
Bytes WithLe32At(Bytes b, std::size_t at, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
  return b;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
  // Needs from <= to <= b.size(); the iterators are not range-checked.
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<int16_t> Repeat(const std::vector<int16_t>& frame, std::size_t frames) {
  std::vector<int16_t> out;
  for (std::size_t i = 0; i < frames; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

TempDir::TempDir() {
#if defined(_WIN32)
  // In a test run again for a fresh process, the parent's directory.
  if (std::optional<std::string> inherited = ParentTempDir()) {
    dir_ = std::move(*inherited);
    // Made again, and then removed, only where the parent has removed it.
    owned_ = std::filesystem::create_directory(FsPath(dir_));
    return;
  }
#endif
  // create_directory is false for a name that exists, so a name is taken
  // only by the one who created it, as with mkdtemp.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device entropy;
  // Another attempt follows only when the name was taken. Other failures, such as a missing base
  // directory, throw from create_directory at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = base / ("quorvel-test-" + std::to_string(entropy()));
    if (std::filesystem::create_directory(dir)) {
      dir_ = Utf8(dir);
#if defined(_WIN32)
      NoteTempDir(dir_);
#endif
      return;
    }
  }
  throw std::runtime_error("no fresh temporary directory in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (owned_) std::filesystem::remove_all(FsPath(dir_), ignored);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(dir_))) {
    names.push_back(Utf8(entry.path().filename()));
  }
  // Directory iteration has no specified order, so sorting lets tests compare against a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream in a failed state, so this one check after flushing
  // covers all three steps.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  // In one read: byte-wise iteration is slow on the megabyte files some
  // tests compare, above all in sanitizer builds.
  std::ifstream in(FsPath(path), std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The stream was opened at its end, so its position is the file's size; it must be rewound
  // before reading.
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error("cannot read " + path);
  }
  return bytes;
}

bool FileExists(const std::string& path) {
  // A link counts by itself, even when what it names is gone.
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(FsPath(path), ignored));
}

bool IsRegularFile(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(FsPath(path), ignored);
}

bool MakeDirectory(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directory(FsPath(path), ignored);
  // Judged by the outcome, so a directory that was already there counts as success and a plain
  // file of that name does not.
  return std::filesystem::is_directory(FsPath(path), ignored);
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
  std::error_code ignored;
  std::filesystem::create_hard_link(FsPath(existing), FsPath(link), ignored);
  return std::filesystem::equivalent(FsPath(existing), FsPath(link), ignored);
}

std::wstring Wide(const std::string& narrow) {
  std::wstring out;
  for (std::size_t i = 0; i < narrow.size();) {
    const auto lead = static_cast<uint8_t>(narrow[i]);
    // Expects well-formed UTF-8, since the lead byte alone sets the sequence length.
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask strips the length bits: for C3 A9, C3 & 1F is 3, and shifting in 29 gives U+00E9.
    uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (narrow[i + k] & 0x3F);
    // Code points past FFFF become a surrogate pair in UTF-16: U+1F600 leaves F600, which splits
    // into D83D and DE00.
    if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
      out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
    i += n;
  }
  return out;
}

}  // namespace quorvel::testing
