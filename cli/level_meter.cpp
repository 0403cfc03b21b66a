#include "level_meter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kBarCells = 20;
constexpr double kBarFloorDb = -60.0;

int32_t BlockPeak(const std::array<uint8_t, kRecordingBlockBytes>& block) {
  int32_t peak = 0;
  for (std::size_t i = 0; i < block.size(); i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>(block[i] | block[i + 1] << 8));
    peak = std::max(peak, std::abs(static_cast<int32_t>(sample)));
  }
  return peak;
}

}  // namespace

LevelMeter::LevelMeter(const Argument& path, bool enabled)
    : file_(enabled ? RecordingReader::Open(path) : std::nullopt) {}

bool LevelMeter::Update() {
  if (!file_) return false;
  const std::optional<uint64_t> size = file_->Size();
  if (!size) return false;
  bool arrived = false;
  // The recorder appends in order, so a file this long holds the block whole.
  while (*size >= kRecordingHeaderBytes + (next_block_ + 1) * kRecordingBlockBytes) {
    std::array<uint8_t, kRecordingBlockBytes> block;
    if (!file_->ReadAt(kRecordingHeaderBytes + next_block_ * kRecordingBlockBytes, block.data(),
                       block.size())) {
      break;
    }
    peak_ = BlockPeak(block);
    ++next_block_;
    arrived = true;
  }
  return arrived;
}

std::string LevelMeter::Text() const { return peak_ ? FormatLevel(*peak_) : std::string(); }

std::string FormatLevel(int32_t peak) {
  char text[64];
  if (peak <= 0) {
    std::snprintf(text, sizeof text, "   -inf dBFS |%*s|", kBarCells, "");
    return text;
  }
  // Peak 16384 is -6.0 dB, so 54 / 60 * 20 gives 18 cells; peak 1, at -90.3 dB, is clamped to
  // none.
  const double db = 20.0 * std::log10(peak / 32768.0);
  const int cells = std::clamp(
      static_cast<int>(std::lround((db - kBarFloorDb) / -kBarFloorDb * kBarCells)), 0, kBarCells);
  std::snprintf(text, sizeof text, "  %5.1f dBFS |%s%*s|", db,
                std::string(static_cast<std::size_t>(cells), '#').c_str(), kBarCells - cells, "");
  return text;
}
