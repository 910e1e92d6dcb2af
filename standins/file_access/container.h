/// The members of a file that is an archive. Used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "file_access/formats.h"
#include "file_access/member_reader.h"

namespace xio {

class Container {
 public:
  /// Null for a file that is no container. `file` and `unpacking` must outlive the result.
  static std::unique_ptr<Container> Recognize(File& file, Unpacking& unpacking,
                                              std::string_view fullName);

  /// For `Recognize`.
  Container(File& file, Format format, Unpacking& unpacking, std::string defaultName);

  /// A reader that stands on the first member.
  std::shared_ptr<MemberReader> Enumerate();
  /// The member on which the latest enumeration stands comes first. That needs no search, and tells
  /// apart members of the same name. `damage` tells why a member holds only what could be unpacked.
  Error OpenMember(std::string_view name, std::unique_ptr<File>& file, Error& damage);

 private:
  std::shared_ptr<MemberReader> NewReader();
  MemberReader* Search(std::string_view name);

  File& file_;
  Format format_;
  Unpacking& unpacking_;
  std::string defaultName_;
  std::shared_ptr<MemberReader> unused_;  ///< The reader that recognised the container.
  std::weak_ptr<MemberReader> enumeration_;
  std::shared_ptr<MemberReader> search_;
};

}  // namespace xio
