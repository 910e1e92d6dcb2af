/*
 * Wraps one handle of the host services, from opening in the constructor to closing in the
 * destructor, and turns their failure codes into exceptions. Reads, writes and truncation each
 * seek first, so no call relies on the position that an earlier one left.
 */
#include "signature_engine/host_file.h"

#include <algorithm>
#include <stdexcept>

namespace signature_engine {
namespace {

void Require(bool succeeded) {
  if (!succeeded) throw std::runtime_error("a host service failed");
}

}  // namespace

HostFile::HostFile(const ZnaHostServices& services, uint32_t parent, const char* name,
                   uint32_t mode)
    : services_(services), handle_(services.openFile(parent, name, mode, /*dropImpersonation=*/0)) {
  // When this throws, the destructor does not run, so a handle that was never opened is not
  // closed.
  Require(handle_ != VQSM_NO_FILE);
}

uint64_t HostFile::Size() const {
  const uint64_t size = services_.getFileSize64(handle_);
  Require(size != VQSM_NO_SIZE64);
  return size;
}

std::string HostFile::Read(uint64_t offset, size_t size) const {
  std::string bytes;
  ReadInto(bytes, offset, size);
  return bytes;
}

void HostFile::ReadInto(std::string& bytes, uint64_t offset, size_t size) const {
  // Room for no more than the object holds: most are far smaller than a block, and every thread
  // queues for the one heap under Wine, the longer the larger the block.
  if (const uint64_t total = services_.getFileSize64(handle_); total != VQSM_NO_SIZE64) {
    // For 100 bytes and offset 60, a request for a whole block shrinks to 40; at or past the end
    // it becomes 0 and nothing is added.
    size = static_cast<size_t>(std::min<uint64_t>(size, total > offset ? total - offset : 0));
  }
  Seek(offset);
  const size_t start = bytes.size();
  bytes.resize(start + size);
  size_t filled = 0;
  // One host read may bring less than was asked for, so only a count of 0 ends the loop early. The
  // final resize then drops the unfilled room.
  while (filled < size) {
    uint32_t count = 0;
    Require(services_.readFile(handle_, &bytes[start + filled], size - filled, &count));
    if (count == 0) break;
    filled += count;
  }
  bytes.resize(start + filled);
}

std::string HostFile::ReadAll() const {
  std::string bytes;
  for (std::string block; !(block = Read(bytes.size(), kBlockSize)).empty();) bytes += block;
  return bytes;
}

void HostFile::Write(uint64_t offset, std::string_view bytes) const {
  if (bytes.empty()) return;
  Seek(offset);
  uint32_t count = 0;
  // A write that stores only part of the bytes counts as failed too.
  Require(services_.writeFile(handle_, bytes.data(), bytes.size(), &count) &&
          count == bytes.size());
}

void HostFile::Truncate(uint64_t size) const {
  // The host call takes no size, so the position set here decides where the file ends.
  Seek(size);
  Require(services_.truncateFile(handle_));
}

void HostFile::Seek(uint64_t offset) const {
  Require(services_.seekFile64(handle_, static_cast<int64_t>(offset), VQSM_SEEK_BEGIN) == offset);
}

}  // namespace signature_engine
