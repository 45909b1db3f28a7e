#pragma once

// The service body: socket set-up, the accept loop, the signal task and the orderly shutdown.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http_server/inherited_listener.hpp"
#include "http_server/os_error.hpp"
#include "http_server/worker_pool.hpp"
#include "kelo_indexer_ui/static_files.hpp"

namespace kelo::ui {

// How long each of the two shutdown flushes of the process-manager log (after the signal, after
// the server stopped) may take before the service goes on stopping without it.
inline constexpr std::chrono::milliseconds shutdown_flush_limit{3000};

// Runs on the calling thread's context, which must be single-threaded, with the signal task and the
// process-manager log; connections run on `workers`. The page is served with `page_settings`.
// Serves on the socket the service manager handed over, if `handed_over` names one for this
// process (its file is the manager's: never made, replaced or removed here), else on `bind` or the
// default path. Tells the service manager, if there is one, when it is ready and when it stops.
// Returns nothing after an orderly stop on SIGINT or SIGTERM, or the first operating-system error
// met taking over the socket, creating the socket directory, binding or accepting. Throws
// FatalError when the socket path cannot be resolved.
boost::asio::awaitable<std::optional<http::OsError>> run_serve(std::optional<std::string> bind,
                                                               PageSettings page_settings,
                                                               http::ListenEnvironment handed_over,
                                                               http::WorkerPool& workers);

}  // namespace kelo::ui
