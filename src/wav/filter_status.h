#pragma once

namespace quorvel {

// What became of a filter call. Judging the source is its first step, so
// the layout's search answers in it too (LocateSamples); the public codes
// are made from it in one place (frame/result_codes.cpp).
enum class FilterStatus {
  kOk,                       // the destination is written in full
  kSourceOpenFailed,         // the destination is not touched
  kUnsupportedWidth,         // not 16 bits per sample; the destination is not touched
  kNotPcm,                   // 16 bits, but not plain PCM; the destination is not touched
  kNotAWav,                  // no usable WAV layout; the destination is not touched
  kDestinationCreateFailed,  // the source was fine
  kSameFile,                 // source and destination are one file; nothing written
  kIoError,                  // a read or write failed; the destination is incomplete
  kNoMemory,                 // no memory for the buffers; the destination is as it was
};

}  // namespace quorvel
