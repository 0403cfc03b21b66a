#pragma once

// How the whole-file target runs one input: its last kPlanBytes bytes say
// where the source and the destination are and how the file travels (the
// transfer size, the size from which helpers run, the ring), and the bytes
// before them are the source. Small transfers put frames across transfer
// boundaries and run both transfer paths on files of a few KiB.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "filter/wav_file_filter.h"

namespace quorvel::fuzz {

enum class Destination : uint8_t {
  kExistingFile,   // a regular file that holds other bytes
  kAbsentFile,     // no file yet: the call creates it
  kPipe,           // a pipe the target reads once the call returns
  kFullDevice,     // a device that refuses every write
  kTheSource,      // the source's own name
  kMissingFolder,  // a name in a folder that does not exist
};

struct FilePlan {
  bool source_through_pipe = false;
  Destination destination = Destination::kExistingFile;
  TransferPlan transfer;
};

inline constexpr std::size_t kPlanBytes = 4;

// Byte 0: bits 0-2 the destination, bit 3 the source through a pipe, bit 4
// the plan every host gets. Byte 1: the transfer size, from
// kMinTransferBytes in steps of 16 bytes (16 to 4096): each transfer costs
// a few system calls, so most plans take few transfers for a file of a few
// KiB, and some hundreds.
// Byte 2: below 8, the size from which helpers run, in steps of 128 bytes;
// from 8 on, no helpers: a run on the helpers costs several times one on
// the calling thread (two threads started and joined, a hand-over between
// threads per transfer), so a mutated plan mostly stays on one thread.
// Byte 3: the ring, 2 to 16 transfers. On the helpers a source of n bytes
// takes at most kMostHelperTransfers transfers (the transfer size is raised
// to n / kMostHelperTransfers): each is handed on from thread to thread, and
// a ring of 2 hands every transfer on alone, so hundreds of them would cost
// a run what hundreds of runs on one thread do. That is still enough to
// fill any ring and cut frames at its boundaries.
inline constexpr std::size_t kMostHelperTransfers = 24;
inline FilePlan DecodePlan(const uint8_t* plan, std::size_t source_bytes) {
  constexpr std::array<Destination, 8> kDestinations = {
      Destination::kExistingFile, Destination::kAbsentFile,   Destination::kPipe,
      Destination::kFullDevice,   Destination::kTheSource,    Destination::kMissingFolder,
      Destination::kExistingFile, Destination::kAbsentFile};
  FilePlan p;
  p.destination = kDestinations[plan[0] & 7u];
  p.source_through_pipe = (plan[0] & 8u) != 0;
  if ((plan[0] & 16u) == 0) {
    p.transfer.transfer_bytes = kMinTransferBytes + std::size_t{plan[1]} * 16;
    p.transfer.pipeline_from_bytes = plan[2] < 8 ? uint64_t{plan[2]} * 128 : UINT64_MAX;
    p.transfer.ring_transfers = 2 + plan[3] % 15u;
    // scripts/fuzz.sh holds each worker to a core of its own.
    p.transfer.pipeline_on_one_cpu = true;
    if (p.transfer.pipeline_from_bytes != UINT64_MAX) {
      p.transfer.transfer_bytes =
          std::max(p.transfer.transfer_bytes, source_bytes / kMostHelperTransfers);
    }
  }
  return p;
}

inline std::array<uint8_t, kPlanBytes> EncodePlan(Destination destination, bool through_pipe,
                                                  bool library_plan, uint8_t transfer_steps,
                                                  uint8_t pipeline_steps, uint8_t ring) {
  return {static_cast<uint8_t>(static_cast<uint8_t>(destination) | (through_pipe ? 8u : 0u) |
                               (library_plan ? 16u : 0u)),
          transfer_steps, pipeline_steps, static_cast<uint8_t>(ring - 2)};
}

}  // namespace quorvel::fuzz
