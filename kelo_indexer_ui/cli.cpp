#include "kelo_indexer_ui/cli.hpp"

#include <ostream>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "common/socket_directory.hpp"
#include "common/utf8.hpp"
#include "kelo_indexer_ui/content_security_policy.hpp"
#include "kelo_indexer_ui/fatal_error.hpp"
#include "kelo_indexer_ui/service_info.hpp"

namespace kelo::ui {
namespace {

constexpr const char* bind_env = "KELO_INDEXER_UI_BIND";
constexpr const char* frame_ancestors_env = "KELO_INDEXER_UI_FRAME_ANCESTORS";

void print_usage_error(std::ostream& err, const std::string& problem) {
  err << "error: " << problem << "\n\n"
      << "Usage: " << service_name << " [OPTIONS]\n\n"
      << "For more information, try '--help'.\n";
}

// Shows a non-UTF-8 value readably in a diagnostic: printable ASCII as is, every other byte as \xNN.
std::string escape_bytes(std::string_view raw) {
  std::string shown;
  for (unsigned char c : raw) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      shown += fmt::format("\\x{:02x}", c);
    }
  }
  return shown;
}

}  // namespace

std::variant<Cli, int> parse_command_line(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  constexpr const char* invalid_utf8 = "invalid UTF-8 was detected in one or more arguments";
  for (const char* arg : args.subspan(args.empty() ? 0 : 1)) {
    if (!is_valid_utf8(arg)) {
      print_usage_error(err, invalid_utf8);
      return 2;
    }
  }

  CLI::App app{"Kelo Indexer admin UI", std::string(service_name)};
  app.set_version_flag("-V,--version", fmt::format("{} {}", service_name, service_version));
  std::string bind;
  CLI::Option* bind_option = app.add_option("--bind", bind,
                                            "Override the Unix socket path (ui.sock). Defaults to "
                                            "$KELO_SOCKET_DIR/kelo_indexer/ui.sock")
                                 ->type_name("BIND")
                                 ->envname(bind_env);
  std::string frame_ancestors(default_frame_ancestors);
  app.add_option("--frame-ancestors", frame_ancestors,
                 "Who may show the dashboard in a frame: CSP sources such as 'self', 'none' or "
                 "https://host.example, separated by blanks. Defaults to 'self'")
      ->type_name("SOURCES")
      ->envname(frame_ancestors_env);

  // CLI11 wants the arguments without the program name, in reverse order. It reads "--bind=" as
  // "--bind" waiting for the next argument; an empty value after "=" is a value like any other.
  std::vector<std::string> rest;
  for (std::size_t i = args.size(); i > 1; --i) {
    const std::string_view arg(args[i - 1]);
    if (arg == "--bind=" || arg == "--frame-ancestors=") {
      rest.emplace_back();
      rest.emplace_back(arg.substr(0, arg.size() - 1));
    } else {
      rest.emplace_back(args[i - 1]);
    }
  }
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << app.version() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    print_usage_error(err, e.what());
    return 2;
  }

  Cli cli;
  if (bind_option->count() > 0) {
    // The value may have come from the environment, which the argument check above did not see.
    if (!is_valid_utf8(bind)) {
      print_usage_error(err, invalid_utf8);
      return 2;
    }
    cli.bind = std::move(bind);
  } else if (process_env(bind_env)) {
    // CLI11 passes over a variable that is set but empty; its value is the empty path all the same.
    cli.bind.emplace();
  }
  // The value becomes part of a header: only a list of sources, nothing that could end the
  // directive or the policy.
  auto sources = frame_ancestors_list(frame_ancestors);
  if (!sources) {
    print_usage_error(err, "--frame-ancestors: \"" + escape_bytes(frame_ancestors) +
                               "\" is not a list of CSP sources ('self', 'none', a scheme such as https: or a "
                               "host such as https://host.example:8443)");
    return 2;
  }
  cli.frame_ancestors = std::move(*sources);
  return cli;
}

std::string default_ui_socket(const EnvLookup& env) {
  std::optional<std::string> base = socket_dir_from_env(env);
  if (!base) {
    auto home = env("HOME");
    if (!home) throw FatalError("HOME must be set", "environment variable not found");
    if (!is_valid_utf8(*home)) {
      throw FatalError("HOME must be set",
                       "environment variable was not valid unicode: \"" + escape_bytes(*home) + "\"");
    }
    // Appended as text, not joined: a HOME that ends in "/" gives a doubled slash.
    base = *home + "/" + std::string(sockets_under_home);
  }
  return service_socket(std::move(*base), "kelo_indexer", "ui.sock");
}

}  // namespace kelo::ui
