#include "recorder/recording_file.h"

#include "recorder/recording_format.h"

namespace quorvel {
namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

}  // namespace

RecordingFile::Opened RecordingFile::Open(NativePath name,
                                          std::chrono::steady_clock::time_point until) {
  if (file_) return Opened::kFailed;
  OutputFile::RecordingOpen why = OutputFile::RecordingOpen::kFailed;
  file_ = OutputFile::OpenForRecording(name, until, created_, why);
  name_ = file_ ? name : nullptr;
  if (why == OutputFile::RecordingOpen::kInUse) return Opened::kInUse;
  return file_ ? Opened::kOpened : Opened::kFailed;
}

void RecordingFile::Discard() {
  if (!file_) return;
  file_->Close();
  file_.reset();
  // Only a file this recording made under its name is removed; one that was
  // there before was never written, and an unnamed one is gone with its
  // descriptor.
  if (created_ && name_ != nullptr) RemoveFile(name_);
  created_ = false;
  name_ = nullptr;
}

RecordingFile::Began RecordingFile::Begin() {
  WavHeader record = RecordingHeader(0);
  // A pipe or a socket never takes the rewritten header: a streaming WAV,
  // whose sizes say "unknown", as readers of such streams expect.
  if (!file_->IsRegular()) record.riff_size = record.data_size = kUnknownSize;
  const WavHeaderBytes header = SerializeWavHeader(record);
  // The header over the old contents first, then the cut: a file that was
  // there is never empty, even to a kill in between.
  if (!file_->ReplaceWith(header.data(), header.size())) return Began::kFailed;
  bool name_taken = false;
  if (!file_->Publish(name_, name_taken)) return name_taken ? Began::kNameTaken : Began::kFailed;
  end_ = header.size();
  // The host's string is not kept past its call; the file is the recording's.
  created_ = false;
  name_ = nullptr;
  return Began::kBegun;
}

bool RecordingFile::WriteHeader(uint32_t blocks) {
  const WavHeaderBytes header = SerializeWavHeader(RecordingHeader(blocks));
  return file_->WriteAt(0, header.data(), header.size());
}

bool RecordingFile::AppendBlock(const uint8_t* block, uint32_t blocks) {
  // Block first, header after: the header never counts a block that is not
  // all there. A pipe or a device takes the blocks but no rewritten header.
  if (file_->Write(block, kRecordingBlockBytes) &&
      (!file_->IsRegular() || WriteHeader(blocks + 1))) {
    end_ += kRecordingBlockBytes;
    return true;
  }
  file_->TruncateTo(end_);
  return false;
}

bool RecordingFile::Finish(uint32_t blocks) {
  if (!file_) return false;
  const bool written = !file_->IsRegular() || WriteHeader(blocks);
  const bool synced = file_->Sync();
  const bool closed = file_->Close();
  file_.reset();
  return written && synced && closed;
}

void RecordingFile::CutBackAndFinish(uint32_t blocks) {
  if (!file_) return;
  if (file_->IsRegular()) {
    file_->TruncateTo(uint64_t{kWavHeaderSize} + uint64_t{blocks} * kRecordingBlockBytes);
  }
  Finish(blocks);
}

}  // namespace quorvel
