/// A file that is open through the host services, for the thread of one engine call. Whatever
/// fails throws `std::runtime_error`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vqsm/engine.h"

namespace signature_engine {

inline constexpr size_t kBlockSize = 64 * 1024;

class HostFile {
 public:
  /// To get the object that is being scanned, `name` must be the pointer that the host gave.
  HostFile(const ZnaHostServices& services, uint32_t parent, const char* name, uint32_t mode);
  ~HostFile() { services_.closeFile(handle_); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  uint64_t Size() const;
  /// Shorter than `size` only at the end of the file.
  std::string Read(uint64_t offset, size_t size) const;
  /// As `Read`, onto the end of `bytes`.
  void ReadInto(std::string& bytes, uint64_t offset, size_t size) const;
  std::string ReadAll() const;
  void Write(uint64_t offset, std::string_view bytes) const;
  void Truncate(uint64_t size) const;

 private:
  void Seek(uint64_t offset) const;

  const ZnaHostServices& services_;
  const uint32_t handle_;
};

}  // namespace signature_engine
