/// What a file-access handle stands for: a file that was opened through the file callbacks, or an
/// object of the file-access library. Only `XioLib` uses these. It calls them outside its lock,
/// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "host/util/scope_exit.h"
#include "objectio/seek.h"
#include "objectio/xio_exports.h"
#include "vqsm/file_access.h"

namespace vqsm {

class XioObject : Pinned {
 public:
  virtual ~XioObject() = default;

  /// None for a file that the library does not know.
  virtual std::optional<XioHandle> LibraryHandle() const = 0;
  virtual bool Close() = 0;
  virtual std::optional<uint64_t> GetSize() = 0;
  virtual bool SetSize(int64_t size) = 0;
  virtual bool Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual std::optional<uint64_t> Tell() = 0;
  virtual std::optional<uint32_t> Read(void* buffer, uint32_t size) = 0;
  virtual std::optional<uint32_t> Write(const void* buffer, uint32_t size) = 0;
  virtual bool GetFullName(std::span<char> name) = 0;
  virtual std::optional<uint32_t> GetOSHandle() = 0;

  /// For an object that is closed while someone else still holds it.
  void CloseWhenDestroyed() { closeWhenDestroyed_ = true; }

 protected:
  bool closeWhenDestroyed_ = false;
};

class LocalXioObject final : public XioObject {
 public:
  LocalXioObject(const XioFileCallbacks& callbacks, uint32_t id, std::string name)
      : callbacks_(callbacks), id_(id), name_(std::move(name)) {}
  ~LocalXioObject() override;

  std::optional<XioHandle> LibraryHandle() const override { return std::nullopt; }
  bool Close() override;
  std::optional<uint64_t> GetSize() override;
  bool SetSize(int64_t size) override;
  bool Seek(int64_t offset, SeekOrigin origin) override;
  std::optional<uint64_t> Tell() override;
  std::optional<uint32_t> Read(void* buffer, uint32_t size) override;
  std::optional<uint32_t> Write(const void* buffer, uint32_t size) override;
  bool GetFullName(std::span<char> name) override;
  std::optional<uint32_t> GetOSHandle() override { return id_; }

 private:
  const XioFileCallbacks& callbacks_;
  uint32_t id_;
  std::string name_;
};

/// Falls back on the library's 32-bit functions where it lacks the 64-bit ones.
class LibraryXioObject final : public XioObject {
 public:
  LibraryXioObject(const XioFunctions& functions, XioHandle handle,
                   std::shared_ptr<XioObject> container)
      : functions_(functions), handle_(handle), container_(std::move(container)) {}
  ~LibraryXioObject() override;

  std::optional<XioHandle> LibraryHandle() const override { return handle_; }
  bool Close() override;
  std::optional<uint64_t> GetSize() override;
  bool SetSize(int64_t size) override;
  bool Seek(int64_t offset, SeekOrigin origin) override;
  std::optional<uint64_t> Tell() override;
  std::optional<uint32_t> Read(void* buffer, uint32_t size) override;
  std::optional<uint32_t> Write(const void* buffer, uint32_t size) override;
  bool GetFullName(std::span<char> name) override;
  std::optional<uint32_t> GetOSHandle() override;

 private:
  const XioFunctions& functions_;
  XioHandle handle_;
  std::shared_ptr<XioObject> container_;  ///< Of a member, which is closed before it.
};

}  // namespace vqsm
