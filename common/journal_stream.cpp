#include "common/journal_stream.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <utility>

namespace kelo {
namespace {

// "DEVICE:INODE" in decimal, as systemd writes it.
std::optional<std::pair<std::uintmax_t, std::uintmax_t>> parse_device_and_inode(std::string_view text) {
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  const char* const end = text.data() + text.size();
  const auto [colon, device_error] = std::from_chars(text.data(), end, device);
  if (device_error != std::errc{} || colon == text.data() || colon == end || *colon != ':') return std::nullopt;
  const auto [rest, inode_error] = std::from_chars(colon + 1, end, inode);
  if (inode_error != std::errc{} || rest == colon + 1 || rest != end) return std::nullopt;
  return std::pair{device, inode};
}

}  // namespace

bool is_journal_stream(int fd, std::optional<std::string_view> journal_stream) {
  if (!journal_stream) return false;
  const auto named = parse_device_and_inode(*journal_stream);
  struct stat status {};
  if (!named || ::fstat(fd, &status) != 0) return false;
  return named->first == status.st_dev && named->second == status.st_ino;
}

}  // namespace kelo
