#include "objectio/object_format.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "host/util/long_paths.h"
#include "host/util/scope_exit.h"
#include "objectio/xio_lib.h"

namespace vqsm {
namespace {

using namespace std::string_view_literals;

constexpr size_t kHeadSize = 128;
constexpr size_t kShortestHead = 6;
constexpr size_t kSignatureArea = 16;

struct Signature {
  size_t offset;
  std::string_view bytes;
};

constexpr Signature kCompoundFile = {0, "\xD0\xCF\x11\xE0"};
constexpr Signature kMailbox = {0, "From "};
constexpr Signature kMailStores[] = {
    {0, ">From "},
    // A DBX database: its first word, or any one word of its class identifier.
    {0, "\xCF\xAD\x12\xFE"},
    {4, "\xC5\xFD\x74\x6F"},
    {8, "\x66\xE3\xD1\x11"},
    {12, "\x9A\x4E\x00\xC0"sv},
    {0, "!BDN"},  // Personal folders.
    {0, "JMF6\x03\x00\x01\x00"sv},
};

/// Bytes beyond the head count as 0.
bool Matches(std::span<const std::byte> head, const Signature& signature) {
  std::array<char, kSignatureArea> area{};
  std::ranges::transform(head.first(std::min(head.size(), area.size())), area.begin(),
                         [](std::byte value) { return static_cast<char>(value); });
  return std::string_view(area.data(), area.size())
      .substr(signature.offset)
      .starts_with(signature.bytes);
}

ObjectFormat ReadFormat(XioLib& xio, FileHandleId handle) {
  std::array<std::byte, kHeadSize> buffer{};
  xio.SeekFile(handle, 0);
  const size_t read = xio.ReadFile(handle, buffer.data(), buffer.size()).value_or(0);
  if (read < kShortestHead) return ObjectFormat::Unknown;

  const auto head = std::span(buffer).first(std::min(read, buffer.size()));
  if (Matches(head, kCompoundFile)) return ObjectFormat::CompoundFile;
  if (Matches(head, kMailbox) || IsMailStoreSignature(head)) return ObjectFormat::MailStore;
  return ObjectFormat::Other;
}

}  // namespace

ObjectFormat SniffObjectFormat(FileHandleId handle, const wchar_t* path) {
  XioLib& xio = GetXioLib();
  if (handle != 0) {
    const ScopeExit rewind([&] { xio.SeekFile(handle, 0); });
    return ReadFormat(xio, handle);
  }

  if (!path) return ObjectFormat::Unknown;
  // The caller's own pointer is kept where it can be: a memory object is found by it.
  const auto opened = NeedsLongPathPrefix(path) ? xio.OpenFileW(0, AddLongPathPrefix(path).c_str())
                                                : xio.OpenFileW(0, path);
  if (!opened) return ObjectFormat::Unknown;
  const ScopeExit close([&] { xio.CloseFile(*opened); });
  return ReadFormat(xio, *opened);
}

bool IsMailStoreSignature(std::span<const std::byte> head) {
  return std::ranges::any_of(kMailStores,
                             [&](const Signature& signature) { return Matches(head, signature); });
}

}  // namespace vqsm
