// One client connection to the service's HTTP code, fed any bytes, with the service's router
// behind it. Whatever arrives: every request the router answered gets that answer, in order,
// framed as HTTP/1.1 with a content-length that fits its body; the connection may end with one
// bodiless refusal of a request it cannot go on from; and the exchange ends by itself.
//
// Input: the bytes the client sends before it shuts down its sending side.
//
// The event loop and the router are made once and kept for every input, and the answers are read
// as they are written, their bodies counted off and never copied: making those anew and copying
// the page cost more than most exchanges. The target's own code is left out of the coverage
// libFuzzer is given (coverage_ignorelist.txt).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/ascii_case.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/memory_stream.hpp"
#include "http_server/request_loop.hpp"
#include "kelo_indexer_ui/router.hpp"

namespace kelo::fuzz {
namespace {

namespace asio = boost::asio;
using namespace kelo::http;
using kelo::ui::Router;

// Far more than any exchange of a fuzz input needs; past it the connection counts as hung.
constexpr std::chrono::seconds exchange_limit{10};

// What the router answered, in order.
struct Answered {
  http::verb method;
  http::status status;
  std::size_t body_size;
};

// The service's router, noting each answer of the exchange in progress. One connection on one
// thread uses it.
class RecordingRouter final : public Handler {
 public:
  Response handle(Request& request) const override {
    Response response = router_.handle(request);
    answered_.push_back({request.head.method(), response.status, response.body.size()});
    return response;
  }

  const std::vector<Answered>& answered() const { return answered_; }
  void forget() { answered_.clear(); }

 private:
  Router router_;
  mutable std::vector<Answered> answered_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The head's lines named `name` (compared without case): how many, and the first one's value.
struct Lines {
  std::size_t count = 0;
  std::string_view first;
};

Lines lines_named(std::string_view head, std::string_view name) {
  Lines lines;
  head.remove_prefix(head.find("\r\n") + 2);  // past the status line
  while (!head.empty()) {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    head.remove_prefix(line.size() + 2);
    const auto colon = line.find(": ");
    if (colon != std::string_view::npos && kelo::ascii_iequals(line.substr(0, colon), name)) {
      if (lines.count++ == 0) lines.first = line.substr(colon + 2);
    }
  }
  return lines;
}

std::size_t decimal(std::string_view digits) {
  std::size_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

// The client's side: reads the answers as the connection writes them and checks each head against
// the router's record of the answer it frames; a body is counted off, not kept.
class AnswerReader final : public Receiver {
 public:
  explicit AnswerReader(const std::vector<Answered>& answered) : answered_(answered) {}

  void begin() {
    head_.clear();
    body_left_ = 0;
    next_ = 0;
    refused_ = false;
  }

  void receive(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (body_left_ > 0) {
        const std::size_t skipped = std::min(body_left_, bytes.size());
        body_left_ -= skipped;
        bytes.remove_prefix(skipped);
        continue;
      }
      // Nothing follows the connection's refusal.
      KELO_FUZZ_CHECK(!refused_);
      const std::size_t searched_from = head_.size() < 3 ? 0 : head_.size() - 3;
      head_.append(bytes);
      const auto end = head_.find("\r\n\r\n", searched_from);
      if (end == std::string::npos) return;
      bytes = bytes.substr(bytes.size() - (head_.size() - end - 4));
      head_.resize(end + 2);
      read_head(head_);
      head_.clear();
    }
  }

  // Once the exchange has ended: every answer of the router was sent whole, and nothing else.
  void end() const {
    KELO_FUZZ_CHECK(head_.empty() && body_left_ == 0);
    KELO_FUZZ_CHECK(next_ == answered_.size());
  }

 private:
  void read_head(std::string_view head) {
    if (head == "HTTP/1.1 100 Continue\r\n") return;
    KELO_FUZZ_CHECK(head.size() > 13 && head.starts_with("HTTP/1.1 ") && head[12] == ' ');
    KELO_FUZZ_CHECK(is_digit(head[9]) && is_digit(head[10]) && is_digit(head[11]));
    const auto status = static_cast<http::status>(decimal(head.substr(9, 3)));
    const Lines lengths = lines_named(head, "content-length");
    KELO_FUZZ_CHECK(lengths.count == 1 && !lengths.first.empty() && lengths.first.size() < 10);
    KELO_FUZZ_CHECK(lengths.first.find_first_not_of("0123456789") == std::string_view::npos);
    const std::size_t length = decimal(lengths.first);
    KELO_FUZZ_CHECK(lines_named(head, "date").count == 1);

    if (next_ == answered_.size()) {
      // No answer of the router is left, so this is the connection's own refusal, its last word.
      const auto code = static_cast<unsigned>(status);
      KELO_FUZZ_CHECK(code >= 400 && code <= 599);
      KELO_FUZZ_CHECK(length == 0);
      const Lines connection = lines_named(head, "connection");
      KELO_FUZZ_CHECK(connection.count == 1 && connection.first == "close");
      refused_ = true;
      return;
    }
    const Answered& answer = answered_[next_++];
    KELO_FUZZ_CHECK(status == answer.status);
    KELO_FUZZ_CHECK(length == answer.body_size);
    if (answer.method != http::verb::head) body_left_ = length;
  }

  const std::vector<Answered>& answered_;
  std::string head_;  // the head being read, kept across exchanges for its capacity
  std::size_t body_left_ = 0;
  std::size_t next_ = 0;  // the answers read
  bool refused_ = false;
};

struct Exchange {
  bool ended = false;  // within exchange_limit
  std::exception_ptr server_failure;
};

// The one place that knows the transport: the connection code on the server's end of an in-memory
// stream, the input waiting for it there, and the end of input right after it.
Exchange exchange(std::string_view input, const Handler& handler, Receiver& client) {
  static asio::io_context io(1);
  Exchange result;
  io.restart();
  MemoryStream server(io, input, client);
  asio::co_spawn(io, serve_stream(server, handler, ConnectionLimits{}),
                 [&](std::exception_ptr failure) { result.server_failure = failure; });
  io.run_for(exchange_limit);
  result.ended = io.stopped();
  return result;
}

}  // namespace
}  // namespace kelo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo::fuzz;
  static RecordingRouter router;
  static AnswerReader client(router.answered());
  router.forget();
  client.begin();
  const Exchange result = exchange({reinterpret_cast<const char*>(data), size}, router, client);
  KELO_FUZZ_CHECK(result.ended);
  KELO_FUZZ_CHECK(!result.server_failure);
  client.end();
  return 0;
}
