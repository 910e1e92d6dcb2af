/// A readable copy of a file that cannot be opened, which the system-scan engine makes by reading
/// the volume itself. Any scanning thread asks for one.
#pragma once

#include <optional>
#include <string>

namespace vqsm {

class IAlternateCopySource {
 public:
  /// The path of the copy; none when the engine is not loaded or makes none.
  virtual std::optional<std::wstring> AcquireAlternateCopy(const std::wstring& path) = 0;
  virtual void ReleaseAlternateCopy(const std::wstring& copy) = 0;

 protected:
  ~IAlternateCopySource() = default;
};

/// The scanner manager names the source while no scan runs; null withdraws it.
void SetAlternateCopySource(IAlternateCopySource* source);
IAlternateCopySource* GetAlternateCopySource();

}  // namespace vqsm
