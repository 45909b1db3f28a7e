#include "kelo_indexer_ui/service_manager_notifier.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelo::ui {

ServiceManagerNotifier ServiceManagerNotifier::from_environment() {
  ServiceManagerNotifier notifier;
  const char* value = std::getenv("NOTIFY_SOCKET");
  if (value == nullptr) return notifier;
  const std::string_view name(value);
  Address manager{};
  manager.address.sun_family = AF_UNIX;
  // Only absolute paths and abstract names; anything else (empty, relative, another kind of
  // address) is no socket of a service manager.
  const bool path = name.starts_with('/');
  const bool abstract = name.starts_with('@') && name.size() > 1;
  if ((!path && !abstract) || name.size() > sizeof manager.address.sun_path) {
    return notifier;
  }
  std::memcpy(manager.address.sun_path, name.data(), name.size());
  if (abstract) manager.address.sun_path[0] = '\0';  // the abstract namespace: no terminating NUL either
  manager.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  notifier.manager_ = manager;
  return notifier;
}

void ServiceManagerNotifier::notify(std::string_view state) const {
  if (!manager_) return;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&manager_->address),
           manager_->length);
  ::close(fd);
}

}  // namespace kelo::ui
