#pragma once

// Tells the service manager how the service stands (sd_notify(3)): one datagram of "NAME=value"
// lines, such as "READY=1" and "STATUS=...", to the socket that NOTIFY_SOCKET names, a path or,
// after "@", a name in the abstract namespace. systemd runs a Type=notify unit as started once
// READY=1 arrives and shows STATUS= in `systemctl status`.
//
// Written here rather than taken from libsystemd: the protocol is one datagram, kept stable for
// programs that speak it themselves, and libsystemd would bring libgcrypt, liblzma, liblz4, libzstd
// and libcap into every process of the service for it.

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace kelo::ui {

class ServiceManagerNotifier {
 public:
  // The socket NOTIFY_SOCKET names; without the variable, or with one that names no Unix socket,
  // there is no service manager to tell and `notify` does nothing.
  static ServiceManagerNotifier from_environment();

  // Sends `state` as one datagram. Best effort: a service manager that cannot be reached changes
  // nothing for the service.
  void notify(std::string_view state) const;

 private:
  struct Address {
    sockaddr_un address;
    socklen_t length;
  };
  std::optional<Address> manager_;
};

}  // namespace kelo::ui
