#pragma once

#include <spdlog/logger.h>

#include "common/console_log.hpp"

namespace kelo::http {

// The console log's target of the HTTP server: its connections, its accept loop and the tasks
// spawned for them.
inline spdlog::logger& server_log() { return console_logger("kelo_indexer_ui::http"); }

}  // namespace kelo::http
