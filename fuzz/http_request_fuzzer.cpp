// One client connection to the service's HTTP code, fed any bytes, with the service's router
// behind it. Whatever arrives: every request the router answered gets that answer, in order,
// framed as HTTP/1.1 with a content-length that fits its body; the connection may end with one
// bodiless refusal of a request it cannot go on from; and the exchange ends by itself.
//
// Input: the bytes the client sends before it shuts down its sending side.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "fuzz/fuzz_check.hpp"
#include "http_server/request_loop.hpp"
#include "kelo_indexer_ui/router.hpp"

namespace {

namespace asio = boost::asio;
namespace http = kelo::http;
using namespace kelo::http;
using kelo::ui::Router;
namespace beast = boost::beast;

// Far more than any exchange of a fuzz input needs; past it the connection counts as hung.
constexpr std::chrono::seconds exchange_limit{10};

// What the router answered, in order.
struct Answered {
  http::verb method;
  http::status status;
  std::size_t body_size;
};

// The service's router, noting each answer. One connection on one thread uses it.
class RecordingRouter final : public Handler {
 public:
  Response handle(Request& request) const override {
    Response response = router_.handle(request);
    answered_.push_back({request.head.method(), response.status, response.body.size()});
    return response;
  }

  const std::vector<Answered>& answered() const { return answered_; }

 private:
  Router router_;
  mutable std::vector<Answered> answered_;
};

struct Exchange {
  bool ended = false;  // within exchange_limit
  std::exception_ptr server_failure;
  std::string received;
};

// The one place that knows the transport: the connection code on one end of an in-memory stream
// pair, the input waiting for it there, and the end of input right after it.
Exchange exchange(std::string_view input, const Handler& handler) {
  Exchange result;
  asio::io_context io;
  beast::test::stream server(io);
  beast::test::stream client(io);
  server.connect(client);
  server.append(input);
  server.close_remote();  // the client has sent everything
  asio::co_spawn(io, serve_stream(server, handler, ConnectionLimits{}),
                 [&](std::exception_ptr failure) { result.server_failure = failure; });
  io.run_for(exchange_limit);
  result.ended = io.stopped();
  result.received = client.str();
  return result;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The values of the head's lines named `name` (compared without case).
std::vector<std::string_view> values_of(std::string_view head, std::string_view name) {
  std::vector<std::string_view> values;
  head.remove_prefix(head.find("\r\n") + 2);  // past the status line
  while (!head.empty()) {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    head.remove_prefix(line.size() + 2);
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos || colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon; ++i) same = same && ascii_lower(line[i]) == name[i];
    if (same) values.push_back(line.substr(colon + 2));
  }
  return values;
}

std::size_t decimal(std::string_view digits) {
  std::size_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

void check_answers(std::string_view received, const std::vector<Answered>& answered) {
  constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
  std::size_t next = 0;
  while (!received.empty()) {
    if (received.starts_with(go_on)) {
      received.remove_prefix(go_on.size());
      continue;
    }
    const auto head_end = received.find("\r\n\r\n");
    KELO_FUZZ_CHECK(head_end != std::string_view::npos);
    const std::string_view head = received.substr(0, head_end + 2);
    received.remove_prefix(head_end + 4);

    KELO_FUZZ_CHECK(head.size() > 13 && head.starts_with("HTTP/1.1 ") && head[12] == ' ');
    KELO_FUZZ_CHECK(is_digit(head[9]) && is_digit(head[10]) && is_digit(head[11]));
    const auto status = static_cast<http::status>(decimal(head.substr(9, 3)));
    const auto lengths = values_of(head, "content-length");
    KELO_FUZZ_CHECK(lengths.size() == 1 && !lengths[0].empty() && lengths[0].size() < 10);
    KELO_FUZZ_CHECK(lengths[0].find_first_not_of("0123456789") == std::string_view::npos);
    const std::size_t length = decimal(lengths[0]);
    KELO_FUZZ_CHECK(values_of(head, "date").size() == 1);

    if (next == answered.size()) {
      // No answer of the router is left, so this is the connection's own refusal, its last word.
      const auto code = static_cast<unsigned>(status);
      KELO_FUZZ_CHECK(code >= 400 && code <= 599);
      KELO_FUZZ_CHECK(length == 0);
      KELO_FUZZ_CHECK(values_of(head, "connection") == std::vector<std::string_view>{"close"});
      KELO_FUZZ_CHECK(received.empty());
      return;
    }
    const Answered& answer = answered[next++];
    KELO_FUZZ_CHECK(status == answer.status);
    KELO_FUZZ_CHECK(length == answer.body_size);
    if (answer.method != http::verb::head) {
      KELO_FUZZ_CHECK(received.size() >= length);
      received.remove_prefix(length);
    }
  }
  KELO_FUZZ_CHECK(next == answered.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const RecordingRouter router;
  const Exchange result = exchange({reinterpret_cast<const char*>(data), size}, router);
  KELO_FUZZ_CHECK(result.ended);
  KELO_FUZZ_CHECK(!result.server_failure);
  check_answers(result.received, router.answered());
  return 0;
}
