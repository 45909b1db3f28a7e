#pragma once

// How much of what was written to a socket its peer has not read yet: on a Unix stream socket, the
// bytes in the send queue (SIOCOUTQ), which shrinks as the reader takes them. The writer itself
// learns of the reader only when the kernel reports room, and a Unix socket does so once three
// quarters of its send buffer (about 208 KiB) have drained: a reader at a few hundred bytes a
// second takes many minutes to get there.

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <optional>

namespace kelo::http {

inline std::optional<std::uint64_t> unread_bytes(int socket) noexcept {
  int queued = 0;
  if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::uint64_t>(queued);
}

}  // namespace kelo::http
