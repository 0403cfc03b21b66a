// The command's text for every result code of the library: each failure
// code of the public header has its own line, and a code of the other
// function or one the library never gives is "unexpected result".

#include "result_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "QuorvelWAVFilterIIR.h"

namespace {

struct Row {
  int32_t code;
  const char* text;
};

constexpr Row kFilterRows[] = {
    {WAVFILTERIIR_BAD_PATH, "a path is empty, too long or not valid Unicode"},
    {WAVFILTERIIR_SOURCE_OPEN_FAILED, "cannot open the source file"},
    {WAVFILTERIIR_DEST_CREATE_FAILED, "cannot create the destination file"},
    {WAVFILTERIIR_UNSUPPORTED_WIDTH, "the source is not 16 bits per sample"},
    {WAVFILTERIIR_NOT_A_WAV,
     "the source's contents are not a WAV file this filter takes: no RIFF/WAVE header with a "
     "format chunk before the data, 0 or more than 8 channels, or (from a pipe) more than "
     "16 MiB before the samples"},
    {WAVFILTERIIR_IO_ERROR,
     "reading the source failed, or the source ended before the data size its header gives; "
     "the destination is incomplete"},
    {WAVFILTERIIR_SAME_FILE, "source and destination are the same file"},
    {WAVFILTERIIR_NOT_PCM, "the source is not plain PCM (compressed or floating-point data)"},
};

constexpr Row kRecorderRows[] = {
    {SOUNDRECORDER_DEVICE_OPEN_FAILED,
     "no capture device: the default capture source could not be opened for 8000 Hz mono "
     "16-bit"},
    {SOUNDRECORDER_QUEUE_FAILED, "the capture buffer could not be queued"},
    {SOUNDRECORDER_START_FAILED, "capture could not be started"},
    {SOUNDRECORDER_BAD_PATH, "cannot create the file"},
    {SOUNDRECORDER_ALREADY_RECORDING, "a recording is already running"},
    {SOUNDRECORDER_CAPTURE_LOST, "capture was lost: the capture device failed"},
    {SOUNDRECORDER_WRITE_LOST, "writing failed (is the disk full?)"},
    {SOUNDRECORDER_FILE_IN_USE, "another recording holds the file; it is left as it is"},
    {SOUNDRECORDER_WRITE_FAILED,
     "writing the recording failed; the header counts the seconds written whole"},
    {SOUNDRECORDER_DEVICE_HUNG, "the capture device stopped responding"},
};

// Every code the public header names, read from it by the build.
struct HeaderCode {
  const char* name;
  int32_t code;
};
constexpr HeaderCode kHeaderCodes[] = {
#include "header_result_codes.inc"
};

constexpr const char* kUnexpected = "unexpected result";

template <std::size_t N>
bool HasRow(const Row (&rows)[N], int32_t code) {
  for (const Row& row : rows) {
    if (row.code == code) return true;
  }
  return false;
}

TEST(ResultMessagesTest, EachCodeHasItsText) {
  for (const Row& row : kFilterRows) EXPECT_STREQ(FilterFailureMessage(row.code), row.text);
  for (const Row& row : kRecorderRows) EXPECT_STREQ(RecorderFailureMessage(row.code), row.text);
}

TEST(ResultMessagesTest, EveryFailureCodeOfTheHeaderIsInTheTable) {
  ASSERT_GT(std::size(kHeaderCodes), 0u) << "no codes read from the header";
  for (const HeaderCode& c : kHeaderCodes) {
    const std::string name = c.name;
    if (name == "WAVFILTERIIR_OK" || name == "SOUNDRECORDER_OK") continue;
    const bool filter = name.rfind("WAVFILTERIIR_", 0) == 0;
    EXPECT_TRUE(filter ? HasRow(kFilterRows, c.code) : HasRow(kRecorderRows, c.code)) << name;
  }
}

TEST(ResultMessagesTest, OtherCodesAreUnexpected) {
  // The other function's codes, success, and codes the library never gives.
  for (const Row& row : kRecorderRows) EXPECT_STREQ(FilterFailureMessage(row.code), kUnexpected);
  for (const Row& row : kFilterRows) EXPECT_STREQ(RecorderFailureMessage(row.code), kUnexpected);
  for (const int32_t code :
       {int32_t{0}, int32_t{WAVFILTERIIR_OK}, int32_t{119}, int32_t{128}, int32_t{-3}, INT32_MIN}) {
    EXPECT_STREQ(FilterFailureMessage(code), kUnexpected) << code;
    EXPECT_STREQ(RecorderFailureMessage(code), kUnexpected) << code;
  }
}

}  // namespace
