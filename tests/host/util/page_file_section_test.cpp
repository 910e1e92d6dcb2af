#include "host/util/page_file_section.h"

#include <gtest/gtest.h>

#include <string>

namespace vqsm {
namespace {

TEST(PageFileSection, ACopyOfAWholePageStillEndsInAZero) {
  const std::string data(4096, 'x');
  const CheckedHandle section = CopyToPageFileSection(std::as_bytes(std::span(data)));
  const MappedView view(MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, data.size() + 1));
  ASSERT_TRUE(view);
  EXPECT_EQ(static_cast<const char*>(view.Get()), data);
}

TEST(PageFileSection, NothingIsKeptOfOneThatCannotBeMapped) {
  const PageFileSection section(0xFFFF0000);
  EXPECT_FALSE(section);
  EXPECT_EQ(section.Handle(), nullptr);
  EXPECT_TRUE(section.Bytes().empty());
}

}  // namespace
}  // namespace vqsm
