#include "filter/transfer_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorvel {
namespace {

// The buffer a call gives back is the one the next call takes, so a host
// calling again and again allocates it once; calls that hold buffers at the
// same time get buffers of their own, and one larger than is ever kept is
// not kept.
TEST(TransferBufferTest, TheBufferGivenBackIsTakenAgain) {
  uint8_t* kept = nullptr;
  {
    const TransferBuffer first = TransferBuffer::Take(TransferBuffer::kKeptBytes);
    ASSERT_TRUE(first);
    kept = first.get();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kept) % kPageBytes, 0u);
  }
  {
    const TransferBuffer again = TransferBuffer::Take(4096);
    EXPECT_EQ(again.get(), kept);
    const TransferBuffer beside = TransferBuffer::Take(4096);
    ASSERT_TRUE(beside);
    EXPECT_NE(beside.get(), kept);
  }  // both given back: the larger is kept
  {
    const TransferBuffer too_large = TransferBuffer::Take(TransferBuffer::kKeptBytes + 1);
    ASSERT_TRUE(too_large);
    EXPECT_NE(too_large.get(), kept);
  }  // not kept
  EXPECT_EQ(TransferBuffer::Take(16).get(), kept);
}

}  // namespace
}  // namespace quorvel
