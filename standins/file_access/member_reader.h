/// What a pass over a container's members gives, whatever the format: the member it stands on, and
/// its bytes once unpacked. Each reader is used by one thread at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "file_access/file.h"

namespace xio {

/// What a file and all the containers inside it share.
struct Unpacking {
  const XioFileCallbacks& host;
  UINT codePage;
  /// The bytes that may still be unpacked. It ends a bomb whose members are each small enough.
  uint64_t allowance = 0;
};

struct Member {
  std::string name;
  uint64_t size = 0;
  bool hasContent = true;
  /// Why it cannot be opened or, beside its content, why that holds only what could be unpacked.
  Error error = kOk;
  std::shared_ptr<const Content> content;  ///< Once it is unpacked.
  /// For a sparse member: how many of its bytes the sound part of its map places, holes aside.
  std::optional<uint64_t> mappedData;
};

/// Stands for the part of a container that cannot be read, after the members that could.
inline Member UnreadableRest(Error error) { return {.name = "(unreadable)", .error = error}; }

/// Damage never looks like the end: the members stop with one that cannot be read further.
class MemberReader {
 public:
  MemberReader() = default;
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;
  virtual ~MemberReader() = default;

  /// Null after the last member.
  virtual const Member* Current() const = 0;
  /// True when not even one member could be found.
  virtual bool FoundNothing() const = 0;
  virtual void Advance() = 0;
  /// Unpacks the current member, once.
  virtual const Member& Unpack() = 0;
};

/// Reads a member's next bytes into the span: 0 of them after the last.
using ContentSource = std::function<Error(std::span<std::byte>, size_t&)>;

/// Unpacks into `content` all that `source` gives, within the allowance. The size that a header
/// states may be missing or a lie, so `statedSize` only chooses the first buffer.
Error FillContent(Content& content, Unpacking& unpacking, uint64_t statedSize,
                  const ContentSource& source);

/// Gives `member` the content that `unpack` makes of it, unless it has one or cannot be opened.
/// What came before damage is kept beside it.
void UnpackOnce(Member& member, const Unpacking& unpacking,
                const std::function<Error(Content&)>& unpack);

}  // namespace xio
