#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/journal_stream.hpp"
#include "test_support/temp_dir.hpp"

namespace kelo {
namespace {

TEST(JournalStream, OnlyTheDeviceAndInodeOfTheDescriptorMatch) {
  test::TempDir dir;
  const int fd = ::open(dir.file("stream").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  const std::string device = std::to_string(status.st_dev);
  const std::string inode = std::to_string(status.st_ino);
  EXPECT_TRUE(is_journal_stream(fd, device + ":" + inode));
  const std::string others[] = {
      device + ":" + std::to_string(status.st_ino + 1),
      std::to_string(status.st_dev + 1) + ":" + inode,
      device + ":" + inode + ":",
      " " + device + ":" + inode,
      device + ":" + inode + " ",
      device + inode,
      ":" + inode,
      device + ":",
      "-" + device + ":" + inode,
      "",
  };
  for (const auto& other : others) EXPECT_FALSE(is_journal_stream(fd, other)) << '"' << other << '"';
  EXPECT_FALSE(is_journal_stream(fd, std::nullopt));
  ::close(fd);
  EXPECT_FALSE(is_journal_stream(fd, device + ":" + inode));  // closed: no stream at all
}

}  // namespace
}  // namespace kelo
