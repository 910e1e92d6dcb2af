#include "file_access/member_reader.h"

#include <algorithm>

namespace xio {
namespace {

constexpr uint64_t kFirstContentSize = 0x10000;
constexpr uint64_t kContentGrowth = 4;

/// What came before such a failure is scanned all the same, and the failure is told with it.
bool KeepsWhatCame(Error error) {
  return error == VQSM_XIO_ERROR_DAMAGED || error == VQSM_XIO_ERROR_TRUNCATED;
}

}  // namespace

Error FillContent(Content& content, Unpacking& unpacking, uint64_t statedSize,
                  const ContentSource& source) {
  if (statedSize > unpacking.allowance) return VQSM_XIO_ERROR_TOO_LARGE;
  for (;;) {
    // When the buffer is full, one more byte tells whether a larger one is needed.
    std::byte probe{};
    const bool full = content.Room().empty();
    const auto room = full ? std::span(&probe, 1) : content.Room();
    size_t read = 0;
    if (const Error error = source(room, read); error != kOk) return error;
    if (read == 0) return kOk;
    unpacking.allowance -= std::min<uint64_t>(read, unpacking.allowance);
    if (unpacking.allowance == 0) return VQSM_XIO_ERROR_TOO_LARGE;

    if (full) {
      const uint64_t held = content.Bytes().size();
      const bool stated = statedSize > held;
      const uint64_t wanted = std::max(held * kContentGrowth, kFirstContentSize);
      const Error error =
          stated ? content.Reserve(statedSize, statedSize) : content.Reserve(held + 1, wanted);
      if (error != kOk) return error;
      content.Room().front() = probe;
    }
    content.Grow(read);
  }
}

void UnpackOnce(Member& member, const Unpacking& unpacking,
                const std::function<Error(Content&)>& unpack) {
  if (member.content || member.error != kOk) return;
  auto content = std::make_shared<Content>(unpacking.host);
  member.error = unpack(*content);
  if (member.error == kOk || (KeepsWhatCame(member.error) && !content->Bytes().empty())) {
    member.content = std::move(content);
  }
}

}  // namespace xio
