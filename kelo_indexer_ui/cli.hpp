#pragma once

// The command line and the default socket location.

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "common/environment.hpp"

namespace kelo::ui {

struct Cli {
  std::optional<std::string> bind;  // --bind or KELO_INDEXER_UI_BIND, valid UTF-8
  // --frame-ancestors or KELO_INDEXER_UI_FRAME_ANCESTORS as frame_ancestors_list() writes it; 'self'
  // when neither is given.
  std::string frame_ancestors;
};

// Parses the arguments (args[0] is the program name). Help and version are written to `out` and
// give exit status 0; a usage error is written to `err` and gives 2. Otherwise the parsed Cli.
std::variant<Cli, int> parse_command_line(std::span<const char* const> args, std::ostream& out, std::ostream& err);

// $KELO_SOCKET_DIR/kelo_indexer/ui.sock, where an unset or non-UTF-8 KELO_SOCKET_DIR falls back to
// $HOME/kelo/var/sockets. Throws FatalError("HOME must be set", ...) when HOME is needed and is
// missing or not valid UTF-8.
std::string default_ui_socket(const EnvLookup& env = process_env);

}  // namespace kelo::ui
