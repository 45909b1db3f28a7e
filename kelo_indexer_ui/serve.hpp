#pragma once

// The service body: socket set-up, the accept loop, the signal task and the orderly shutdown.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "kelo_indexer_ui/os_error.hpp"

namespace kelo::ui {

// Runs on the calling thread's context; connections and the signal task run on `workers`.
// Returns nothing after an orderly stop on SIGINT or SIGTERM, or the first operating-system error
// met creating the socket directory, binding or accepting. Throws FatalError when the socket path
// cannot be resolved.
boost::asio::awaitable<std::optional<OsError>> run_serve(std::optional<std::string> bind,
                                                         boost::asio::io_context& workers);

}  // namespace kelo::ui
