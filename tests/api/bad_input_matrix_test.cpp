// Bad input and faults through the public filter function, one row each:
// the input, the result it must give, and what must be true of both files
// afterwards. Tests run as root in CI, so every failure here is one that
// permission bits cannot cause: missing folders, directories, devices, links.
// Rows that cannot exist on a platform are left out there: a wchar_t that is
// no UTF-16 on Windows, names Windows refuses or takes for another elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "QuorvelWAVFilterIIR.h"
#include "fresh_process.h"
#include "full_device.h"
#include "wav_fixture.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quorvel::testing {
namespace {

// What the destination path holds after the call.
enum class After {
  kAbsent,      // never created
  kComplete,    // as long as the source
  kUntouched,   // what was there before, byte for byte
  kNotChecked,  // a device
  kNothingNew   // a name no file may have: no file of any name was created
};

struct Paths {
  std::string source, destination;
};

// How a path reaches the call: as the file's name, or as something that is
// no file name at all.
enum class Name { kFile, kNull, kEmpty, kLoneSurrogate, kSurrogatePair, kBeyondUnicode };

struct Row {
  const char* name;
  // Prepares the files in dir (where in.wav already holds a good source)
  // and says which paths to pass.
  std::function<Paths(const TempDir& dir)> setup;
  int32_t expected;
  After destination_after;
  Name source_name = Name::kFile;
  Name destination_name = Name::kFile;
};

const std::vector<int16_t> kFrames = [] {
  std::vector<int16_t> v;
  for (int i = 0; i < 2 * 200; ++i) v.push_back(static_cast<int16_t>(i * 131 - 26000));
  return v;
}();
const Bytes kGood = MakeCanonicalWav({.samples = kFrames});

// The source holds bytes; the destination already holds other bytes, which
// survive only a refused source.
std::function<Paths(const TempDir&)> SourceBytes(Bytes bytes) {
  return [bytes](const TempDir& dir) {
    WriteFile(dir.Path("in.wav"), bytes);
    WriteFile(dir.Path("out.wav"), Bytes(5000, 0xAB));
    return Paths{dir.Path("in.wav"), dir.Path("out.wav")};
  };
}

// The source holds bytes; the destination does not exist yet.
std::function<Paths(const TempDir&)> SourceBytesOnly(Bytes bytes) {
  return [bytes](const TempDir& dir) {
    WriteFile(dir.Path("in.wav"), bytes);
    return Paths{dir.Path("in.wav"), dir.Path("out.wav")};
  };
}

// The good source, and a destination path made from the folder.
std::function<Paths(const TempDir&)> Destination(std::function<std::string(const TempDir&)> make) {
  return [make](const TempDir& dir) { return Paths{dir.Path("in.wav"), make(dir)}; };
}

std::string Fresh(const TempDir& dir) { return dir.Path("out.wav"); }

std::optional<Bytes> ReadIfRegular(const std::string& path) {
  if (!IsRegularFile(path)) return std::nullopt;
  return ReadFile(path);
}

const Bytes kRiffWithLongFmt =
    RiffWave({Chunk("fmt ", FormatPayload(2, 16, 40)), Chunk("data", SamplesPayload(kFrames))});

// A 16-bit source whose format tag is tag, canonical or (with a 40-byte
// "fmt ") extensible with the given subformat (1 is PCM, 3 floating point).
Bytes WithFormat(uint16_t tag, std::size_t fmt_size = 16, uint8_t subformat = 1) {
  return RiffWave({Chunk("fmt ", FormatPayloadWithTag(tag, 2, 16, fmt_size, subformat)),
                   Chunk("data", SamplesPayload(kFrames))});
}

// A broadcast file whose "bext" description puts the letters "data" at 36.
const Bytes kBextFirst = [] {
  Bytes description(602, ' ');
  const std::string text = "Take 1, scene 12data follows";
  std::copy(text.begin(), text.end(), description.begin());
  return RiffWave({Chunk("bext", description), Chunk("fmt ", FormatPayload(2, 16)),
                   Chunk("data", SamplesPayload(kFrames))});
}();

const std::vector<Row> kRows = {
    // Names that are no file name.
    {"null source", Destination(Fresh), WAVFILTERIIR_BAD_PATH, After::kAbsent, Name::kNull},
    {"null destination", Destination(Fresh), WAVFILTERIIR_BAD_PATH, After::kAbsent, Name::kFile,
     Name::kNull},
    {"empty source", Destination(Fresh), WAVFILTERIIR_BAD_PATH, After::kAbsent, Name::kEmpty},
    {"empty destination", Destination(Fresh), WAVFILTERIIR_BAD_PATH, After::kAbsent, Name::kFile,
     Name::kEmpty},
    {"lone surrogate in the destination", Destination(Fresh), WAVFILTERIIR_BAD_PATH, After::kAbsent,
     Name::kFile, Name::kLoneSurrogate},
#if !defined(_WIN32)
    // Where wchar_t is 32-bit; on Windows these are a valid name and none.
    {"surrogate pair in the destination", Destination(Fresh), WAVFILTERIIR_BAD_PATH, After::kAbsent,
     Name::kFile, Name::kSurrogatePair},
    {"code point above U+10FFFF in the source", Destination(Fresh), WAVFILTERIIR_BAD_PATH,
     After::kAbsent, Name::kBeyondUnicode},
#endif
    // Files that cannot be opened as asked.
    {"missing source",
     [](const TempDir& d) {
       return Paths{d.Path("none.wav"), d.Path("out.wav")};
     },
     WAVFILTERIIR_SOURCE_OPEN_FAILED, After::kAbsent},
    {"directory as source",
     [](const TempDir& d) {
       MakeDirectory(d.Path("sub"));
       return Paths{d.Path("sub"), d.Path("out.wav")};
     },
     WAVFILTERIIR_SOURCE_OPEN_FAILED, After::kAbsent},
    {"directory as destination", Destination([](const TempDir& d) {
       MakeDirectory(d.Path("sub"));
       return d.Path("sub");
     }),
     WAVFILTERIIR_DEST_CREATE_FAILED, After::kNotChecked},
    {"destination in a missing folder",
     Destination([](const TempDir& d) { return d.Path("no/such/out.wav"); }),
     WAVFILTERIIR_DEST_CREATE_FAILED, After::kAbsent},
    {"same file", Destination([](const TempDir& d) { return d.Path("in.wav"); }),
     WAVFILTERIIR_SAME_FILE, After::kUntouched},
#if defined(_WIN32)
    // Characters no Windows name may hold, and other spellings the system
    // takes for the same name. (Symbolic links need a privilege there.)
    {"name with < in the destination",
     Destination([](const TempDir& d) { return d.Path("out<1>.wav"); }),
     WAVFILTERIIR_DEST_CREATE_FAILED, After::kNothingNew},
    {"name with | in the source",
     [](const TempDir& d) {
       return Paths{d.Path("in|1.wav"), d.Path("out.wav")};
     },
     WAVFILTERIIR_SOURCE_OPEN_FAILED, After::kAbsent},
    {"same file in other letter case",
     Destination([](const TempDir& d) { return d.Path("IN.Wav"); }), WAVFILTERIIR_SAME_FILE,
     After::kUntouched},
    {"same file with trailing dots and spaces",
     Destination([](const TempDir& d) { return d.Path("in.wav. ."); }), WAVFILTERIIR_SAME_FILE,
     After::kUntouched},
    {"same file by its long path form", Destination([](const TempDir& d) {
       std::string path = d.Path("in.wav");
       std::replace(path.begin(), path.end(), '/', '\\');
       return "\\\\?\\" + path;
     }),
     WAVFILTERIIR_SAME_FILE, After::kUntouched},
    // An emoji is in no code page: only the wide file API can name it.
    {"names outside every code page",
     [](const TempDir& d) {
       const std::string source = d.Path("\xF0\x9F\x8E\xB5 in.wav");  // U+1F3B5
       WriteFile(source, kGood);
       return Paths{source, d.Path("\xE6\xBB\xA4\xF0\x9F\x8E\xB6.wav")};  // U+6EE4 U+1F3B6
     },
     WAVFILTERIIR_OK, After::kComplete},
#else
    {"same file through a symbolic link", Destination([](const TempDir& d) {
       ::symlink(d.Path("in.wav").c_str(), d.Path("soft.wav").c_str());
       return d.Path("soft.wav");
     }),
     WAVFILTERIIR_SAME_FILE, After::kUntouched},
#endif
    {"same file through a hard link", Destination([](const TempDir& d) {
       MakeHardLink(d.Path("in.wav"), d.Path("hard.wav"));
       return d.Path("hard.wav");
     }),
     WAVFILTERIIR_SAME_FILE, After::kUntouched},
#if !defined(_WIN32)
    {"full device", Destination([](const TempDir&) { return std::string("/dev/full"); }),
     WAVFILTERIIR_IO_ERROR, After::kNotChecked},
#endif
    // Sources cut short or lying about their sizes.
    {"cut inside the header", SourceBytes(Slice(kGood, 0, 30)), WAVFILTERIIR_NOT_A_WAV,
     After::kUntouched},
    // 36 to 43 bytes whose bytes 34-35 are not 16: a width only where a
    // "fmt " chunk sits at byte 12.
    {"36 zero bytes", SourceBytes(Bytes(36, 0)), WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    {"a line of text", SourceBytes(Bytes(40, 'x')), WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    {"a JUNK chunk first, cut to 36 bytes",
     SourceBytes(Slice(RiffWave({Chunk("JUNK", Bytes(4)), Chunk("fmt ", FormatPayload(2, 16)),
                                 Chunk("data", SamplesPayload(kFrames))}),
                       0, 36)),
     WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    {"8 bits, cut to 40 bytes",
     SourceBytes(Slice(MakeCanonicalWav({.bits_per_sample = 8, .samples = kFrames}), 0, 40)),
     WAVFILTERIIR_UNSUPPORTED_WIDTH, After::kUntouched},
    {"cut inside the fmt chunk", SourceBytes(Slice(kRiffWithLongFmt, 0, 50)),
     WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    {"cut inside the header, no destination yet", SourceBytesOnly(Slice(kGood, 0, 30)),
     WAVFILTERIIR_NOT_A_WAV, After::kAbsent},
    {"cut inside a frame", SourceBytes(Slice(kGood, 0, 44 + 4 * 50 + 3)), WAVFILTERIIR_OK,
     After::kComplete},
    {"data size past the end",
     SourceBytes(MakeCanonicalWav({.samples = kFrames, .data_size = 100000})), WAVFILTERIIR_OK,
     After::kComplete},
    {"data size 0xFFFFFFFF",
     SourceBytes(MakeCanonicalWav({.samples = kFrames, .data_size = 0xFFFFFFFF})), WAVFILTERIIR_OK,
     After::kComplete},
    {"chunk size past the end",
     SourceBytes(RiffWave({Chunk("fmt ", FormatPayload(2, 16)),
                           Concat({Bytes{'L', 'I', 'S', 'T', 0x00, 0x10, 0x00, 0x00}, Bytes(8)}),
                           Chunk("data", SamplesPayload(kFrames))})),
     WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    {"chunk size wrapping 32 bits",
     SourceBytes(RiffWave({Chunk("fmt ", FormatPayload(2, 16)),
                           Concat({Bytes{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(8)}),
                           Chunk("data", SamplesPayload(kFrames))})),
     WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    {"data at byte 36 without RIFF", SourceBytes([] {
       Bytes b = kGood;
       b[0] = 'X';
       return b;
     }()),
     WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    // Layouts that look like something else at first sight.
    {"bext description with data at byte 36", SourceBytes(kBextFirst), WAVFILTERIIR_OK,
     After::kComplete},
    {"extensible PCM", SourceBytes(WithFormat(0xFFFE, 40)), WAVFILTERIIR_OK, After::kComplete},
    // Formats the filter does not take.
    {"0 channels", SourceBytes(MakeCanonicalWav({.channels = 0, .samples = kFrames})),
     WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    {"9 channels", SourceBytes(MakeCanonicalWav({.channels = 9, .samples = kFrames})),
     WAVFILTERIIR_NOT_A_WAV, After::kUntouched},
    {"8 bits", SourceBytes(MakeCanonicalWav({.bits_per_sample = 8, .samples = kFrames})),
     WAVFILTERIIR_UNSUPPORTED_WIDTH, After::kUntouched},
    {"24 bits", SourceBytes(MakeCanonicalWav({.bits_per_sample = 24, .samples = kFrames})),
     WAVFILTERIIR_UNSUPPORTED_WIDTH, After::kUntouched},
    {"32 bits", SourceBytes(MakeCanonicalWav({.bits_per_sample = 32, .samples = kFrames})),
     WAVFILTERIIR_UNSUPPORTED_WIDTH, After::kUntouched},
    {"24 bits, no destination yet",
     SourceBytesOnly(MakeCanonicalWav({.bits_per_sample = 24, .samples = kFrames})),
     WAVFILTERIIR_UNSUPPORTED_WIDTH, After::kAbsent},
    {"16-bit floating point", SourceBytes(WithFormat(3)), WAVFILTERIIR_NOT_PCM, After::kUntouched},
    {"AC-3", SourceBytes(WithFormat(0x2000)), WAVFILTERIIR_NOT_PCM, After::kUntouched},
    {"WMA", SourceBytes(WithFormat(0x0161)), WAVFILTERIIR_NOT_PCM, After::kUntouched},
    {"DTS", SourceBytes(WithFormat(0x2001)), WAVFILTERIIR_NOT_PCM, After::kUntouched},
    {"AAC", SourceBytes(WithFormat(0x00FF)), WAVFILTERIIR_NOT_PCM, After::kUntouched},
    {"FLAC", SourceBytes(WithFormat(0xF1AC)), WAVFILTERIIR_NOT_PCM, After::kUntouched},
    {"extensible floating point", SourceBytes(WithFormat(0xFFFE, 40, 3)), WAVFILTERIIR_NOT_PCM,
     After::kUntouched},
    {"extensible tag in a canonical header", SourceBytes(WithFormat(0xFFFE)), WAVFILTERIIR_NOT_PCM,
     After::kUntouched},
    {"AC-3, no destination yet", SourceBytesOnly(WithFormat(0x2000)), WAVFILTERIIR_NOT_PCM,
     After::kAbsent},
};

#if defined(_WIN32)
// Windows itself has no device that is always full; wine shows the host's.
std::vector<Row> WithFullDevice(std::vector<Row> rows) {
  if (const std::optional<std::string> full = FullDevicePath()) {
    rows.push_back({"full device", Destination([full = *full](const TempDir&) { return full; }),
                    WAVFILTERIIR_IO_ERROR, After::kNotChecked});
  }
  return rows;
}
const std::vector<Row> kAllRows = WithFullDevice(kRows);
#else
const std::vector<Row>& kAllRows = kRows;
#endif

std::optional<std::wstring> WidePath(Name name, const std::string& path) {
  switch (name) {
    case Name::kFile: return Wide(path);
    case Name::kNull: return std::nullopt;
    case Name::kEmpty: return std::wstring();
    case Name::kLoneSurrogate: return std::wstring(L"/tmp/") + static_cast<wchar_t>(0xDC00);
    // What UTF-16 would read as U+1F3B5; as UTF-32 it is two invalid values.
    case Name::kSurrogatePair:
      return Wide(path) + static_cast<wchar_t>(0xD83C) + static_cast<wchar_t>(0xDFB5);
    case Name::kBeyondUnicode: return std::wstring(L"/tmp/") + static_cast<wchar_t>(0x110000);
  }
  return std::nullopt;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class BadInputMatrixTest : public ::testing::TestWithParam<Row> {};

TEST_P(BadInputMatrixTest, ResultAndBothFilesAfterwards) {
  const Row& row = GetParam();
  TempDir dir;
  WriteFile(dir.Path("in.wav"), kGood);
  const Paths paths = row.setup(dir);
  const std::optional<Bytes> source_before = ReadIfRegular(paths.source);
  const std::optional<Bytes> destination_before = ReadIfRegular(paths.destination);
  const std::vector<std::string> names_before = dir.Names();
  const std::optional<std::wstring> source = WidePath(row.source_name, paths.source);
  const std::optional<std::wstring> destination = WidePath(row.destination_name, paths.destination);

  const FreshRun run = RunInFreshProcess([&] {
    return std::vector<int32_t>{WAVFilterIIR(source ? source->c_str() : nullptr,
                                             destination ? destination->c_str() : nullptr)};
  });
  EXPECT_EQ(run.results.at(0), row.expected);

  if (source_before) {
    EXPECT_EQ(ReadIfRegular(paths.source), source_before) << "source changed";
  }
  const std::optional<Bytes> destination_after = ReadIfRegular(paths.destination);
  switch (row.destination_after) {
    case After::kAbsent:
      EXPECT_FALSE(FileExists(paths.destination)) << "destination created";
      break;
    case After::kComplete:
      ASSERT_TRUE(destination_after.has_value() && source_before.has_value());
      EXPECT_EQ(destination_after->size(), source_before->size());
      break;
    case After::kUntouched: EXPECT_EQ(destination_after, destination_before); break;
    case After::kNotChecked: break;
    case After::kNothingNew: EXPECT_EQ(dir.Names(), names_before) << "a file was created"; break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputMatrixTest, ::testing::ValuesIn(kAllRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quorvel::testing
