// Hostile request heads and bodies through the real binary: each is refused (and its connection
// closed) or, where every HTTP/1.1 reader agrees on it, served; and the next connection is served.
// The refusals are of requests whose framing two readers could take differently (a proxy and this
// service), which would let a request hide inside another one's body.

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/running_service.hpp"
#include "test_support/raw_http.hpp"
#include "test_support/service_process.hpp"

namespace kelo::test {
namespace {

// Sent after a request whose end is in question: it must never be answered on that connection.
const std::string smuggled = "GET /smuggled HTTP/1.1\r\nhost: x\r\n\r\n";

struct HostileCase {
  std::string what;
  std::string request;
  int status;               // the expected answer's status; 0: the connection closes without one
  bool refused = true;      // the answer is followed by the close; otherwise the connection goes on
  bool half_close = false;  // the client shuts its sending side after the request
};

std::string post(const std::string& fields, const std::string& body = "") {
  return "POST /health HTTP/1.1\r\nhost: x\r\n" + fields + "\r\n" + body;
}

std::string many_fields(std::size_t count, std::size_t value_size = 24) {
  std::string fields;
  for (std::size_t i = 0; i < count; ++i) {
    fields += "x-field-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
  }
  return fields;
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

const std::string chunked_hello = "5\r\nhello\r\n0\r\n\r\n";

// A field whose folded value fills the parser's 4 KiB fold buffer exactly, the token list ending in
// `last` (in another case than the parser's own word for it).
std::string folded_to_the_fold_buffer_end(std::string_view name, std::string_view last) {
  constexpr std::size_t fold_buffer = 4096;
  return std::string(name) + ": " + std::string(fold_buffer - last.size() - 2, 'a') + ",\r\n " + std::string(last) +
         "\r\n";
}

std::string get_with(const std::string& fields) { return "GET /health HTTP/1.1\r\n" + fields + "\r\n"; }

const std::vector<HostileCase>& hostile_cases() {
  using namespace std::string_literals;
  static const std::vector<HostileCase> cases = {
      // Content-Length together with Transfer-Encoding, in either order and with any coding.
      {"content-length, then chunked", post("content-length: 4\r\ntransfer-encoding: chunked\r\n", chunked_hello), 400},
      {"chunked, then content-length", post("transfer-encoding: chunked\r\ncontent-length: 4\r\n", chunked_hello), 400},
      {"gzip, then content-length", post("transfer-encoding: gzip\r\ncontent-length: 0\r\n", smuggled), 400},
      {"content-length, then gzip", post("content-length: 0\r\ntransfer-encoding: gzip\r\n", smuggled), 400},
      // Two Content-Length values that differ, on two lines or in one list; equal ones are one length.
      {"content-length 0 and 5", post("content-length: 0\r\ncontent-length: 5\r\n", "hello"), 400},
      {"content-length list 5, 6", post("content-length: 5, 6\r\n", "hello!"), 400},
      {"content-length list 5, 5", post("content-length: 5, 5\r\n", "hello"), 405, false},
      {"content-length +5", post("content-length: +5\r\n", "hello"), 400},
      {"content-length -1", post("content-length: -1\r\n"), 400},
      {"content-length 0x5", post("content-length: 0x5\r\n", "hello"), 400},
      {"content-length over 64 bits", post("content-length: 18446744073709551616\r\n"), 400},
      {"content-length empty", post("content-length: \r\n"), 400},
      // A Transfer-Encoding whose last coding is not chunked leaves the body's end unknown.
      {"gzip alone", post("transfer-encoding: gzip\r\n", smuggled), 400},
      {"chunked, then gzip", post("transfer-encoding: chunked, gzip\r\n", chunked_hello), 400},
      {"identity", post("transfer-encoding: identity\r\n", smuggled), 400},
      {"empty transfer-encoding", post("transfer-encoding: \r\n", smuggled), 400},
      {"chunked twice in one list", post("transfer-encoding: chunked, chunked\r\n", chunked_hello), 400},
      {"chunked on two lines", post("transfer-encoding: chunked\r\ntransfer-encoding: chunked\r\n", chunked_hello),
       400},
      {"a coding like chunked", post("transfer-encoding: xchunked\r\n", smuggled), 400},
      {"chunked with a parameter", post("transfer-encoding: chunked;q=1\r\n", chunked_hello), 400},
      // Chunked last, but after a coding the service does not decode.
      {"gzip, then chunked", post("transfer-encoding: gzip, chunked\r\n", chunked_hello), 501},
      {"gzip and chunked on two lines",
       post("transfer-encoding: gzip\r\ntransfer-encoding: chunked\r\n", chunked_hello), 501},
      // Plain chunked, whatever its case and spacing, is fine.
      {"Chunked in capitals", post("transfer-encoding: Chunked\r\n", chunked_hello), 405, false},
      {"chunked among blanks", post("transfer-encoding: \t chunked \t\r\n", chunked_hello), 405, false},
      // HTTP/1.0 has no transfer codings: a reader of HTTP/1.0 takes the chunks for the next request.
      {"HTTP/1.0 with chunked",
       "POST /health HTTP/1.0\r\nconnection: keep-alive\r\ntransfer-encoding: chunked\r\n\r\n" + chunked_hello, 400},
      // Obsolete line folding: some readers join the lines, some take the second for a field.
      {"folded field", post("x-note: one\r\n two\r\n"), 400},
      {"folded with a tab", post("x-note: one\r\n\ttwo\r\n"), 400},
      {"transfer-encoding on a folded line", post("transfer-encoding:\r\n chunked\r\n", chunked_hello), 400},
      {"content-length on a folded line", post("content-length:\r\n 5\r\n", "hello"), 400},
      // Line ends other than CRLF.
      {"bare LF after the request line", "GET /health HTTP/1.1\nhost: x\r\n\r\n", 400},
      {"bare LF after a field", "GET /health HTTP/1.1\r\nhost: x\nx-a: b\r\n\r\n", 400},
      {"bare LF ending the head", "GET /health HTTP/1.1\r\nhost: x\r\n\n" + smuggled, 400},
      {"bare CR in a field", "GET /health HTTP/1.1\r\nhost: x\r\nx-a: b\rc\r\n\r\n", 400},
      // NUL and other control bytes.
      {"NUL in a field value", "GET /health HTTP/1.1\r\nhost: x\r\nx-a: b\0c\r\n\r\n"s, 400},
      {"NUL in a field name", "GET /health HTTP/1.1\r\nhost: x\r\nx-\0a: b\r\n\r\n"s, 400},
      {"NUL in the target", "GET /hea\0lth HTTP/1.1\r\nhost: x\r\n\r\n"s, 400},
      {"control byte in a value",
       "GET /health HTTP/1.1\r\nhost: x\r\nx-a: b\x01"
       "c\r\n\r\n",
       400},
      {"DEL in a value",
       "GET /health HTTP/1.1\r\nhost: x\r\nx-a: b\x7f"
       "c\r\n\r\n",
       400},
      {"blank before the colon", post("transfer-encoding : chunked\r\n", chunked_hello), 400},
      {"obs-text in a value", "GET /health HTTP/1.1\r\nhost: x\r\nx-a: caf\xc3\xa9\r\n\r\n", 200, false},
      // Heads past 32 KiB, and heads of more than 100 fields: each field costs memory of its own.
      {"request line that never ends", "GET /" + std::string(40 * 1024, 'a'), 431},
      {"many small fields", "GET /health HTTP/1.1\r\nhost: x\r\n" + many_fields(1000) + "\r\n", 431},
      {"head just within the limit, in 100 fields",
       "GET /health HTTP/1.1\r\nhost: x\r\n" + many_fields(99, 300) + "\r\n", 200, false},
      {"101 fields", "GET /health HTTP/1.1\r\nhost: x\r\n" + many_fields(100) + "\r\n", 431},
      {"8,170 empty fields in 32,705 bytes", "GET /health HTTP/1.1\r\nhost: x\r\n" + repeated("a:\r\n", 8170) + "\r\n",
       431},
      {"4,000 fields, then 4,000 trailer fields",
       post(repeated("a:\r\n", 3999) + "transfer-encoding: chunked\r\n", "0\r\n" + repeated("a:\r\n", 4000) + "\r\n"),
       431},
      // A trailer of up to 100 fields counts for nothing; one of more closes the connection.
      {"100 trailer fields", post("transfer-encoding: chunked\r\n", "0\r\n" + many_fields(100) + "\r\n"), 405, false},
      {"101 trailer fields", post("transfer-encoding: chunked\r\n", "0\r\n" + many_fields(101) + "\r\n"), 0},
      // Every HTTP/1.1 request names one host, in a form a URI could hold.
      {"no host", "GET /health HTTP/1.1\r\n\r\n", 400},
      {"two host lines", get_with("host: x\r\nhost: x\r\n"), 400},
      {"host and HOST", get_with("host: x\r\nHOST: y\r\n"), 400},
      {"a host with a blank", get_with("host: a b\r\n"), 400},
      {"a host with a path", get_with("host: x/health\r\n"), 400},
      {"a host with a user", get_with("host: user@x\r\n"), 400},
      {"a port that is no number", get_with("host: x:8o\r\n"), 400},
      {"an IPv6 literal not closed", get_with("host: [::1\r\n"), 400},
      {"no IPv6 address in brackets", get_with("host: [x]\r\n"), 400},
      {"a host with a byte above ASCII", get_with("host: caf\xc3\xa9\r\n"), 400},
      {"host with a port", get_with("host: ui.example:8080\r\n"), 200, false},
      {"host an IPv6 literal", get_with("host: [::1]:80\r\n"), 200, false},
      {"host an IPv4 address", get_with("host: 127.0.0.1\r\n"), 200, false},
      {"host empty", get_with("host:\r\n"), 200, false},
      {"host with escapes and sub-delims", get_with("host: a%2Db!$&'()*+,;=~_.\r\n"), 200, false},
      {"HTTP/1.0 without host", "GET /health HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", 200, false},
      {"HTTP/1.0 with two host lines", "GET /health HTTP/1.0\r\nhost: x\r\nhost: y\r\nconnection: keep-alive\r\n\r\n",
       400},
      // A scheme compared to the end of the target, in another case (the comparison once read past it).
      {"target HTTPS:// alone", "GET HTTPS:// HTTP/1.1\r\nhost: x\r\n\r\n", 400},
      {"target Http:// alone", "GET Http:// HTTP/1.1\r\nhost: x\r\n\r\n", 400},
      {"target hTTP://x", "GET hTTP://x/health HTTP/1.1\r\nhost: x\r\n\r\n", 200, false},
      // Tokens the parser compares at the very end of its fold buffer, in the head and in a trailer.
      {"connection folded to the fold buffer's end",
       get_with("host: x\r\n" + folded_to_the_fold_buffer_end("connection", "Close")), 400},
      {"transfer-encoding folded to the fold buffer's end",
       post(folded_to_the_fold_buffer_end("transfer-encoding", "Chunked"), chunked_hello), 400},
      {"a trailer's connection folded to the fold buffer's end",
       post("transfer-encoding: chunked\r\n", "0\r\n" + folded_to_the_fold_buffer_end("connection", "Close") + "\r\n"),
       405, false},
      // Chunk sizes.
      {"chunk size over 64 bits", post("transfer-encoding: chunked\r\n", "10000000000000000\r\nx\r\n0\r\n\r\n"), 400},
      {"negative chunk size", post("transfer-encoding: chunked\r\n", "-1\r\nx\r\n0\r\n\r\n"), 400},
      {"chunk size in 0x form", post("transfer-encoding: chunked\r\n", "0x5\r\nhello\r\n0\r\n\r\n"), 400},
      {"blank after the chunk size", post("transfer-encoding: chunked\r\n", "5 \r\nhello\r\n0\r\n\r\n"), 400},
      {"chunk longer than its size", post("transfer-encoding: chunked\r\n", "3\r\nhello\r\n0\r\n\r\n"), 400},
      {"chunk size with an extension", post("transfer-encoding: chunked\r\n", "5;n=v\r\nhello\r\n0\r\n\r\n"), 405,
       false},
      {"1 GB chunk cut short", post("transfer-encoding: chunked\r\n", "40000000\r\n" + std::string(4096, 'x')), 400,
       true, true},
      // Pipelined after a bad request: the second is never read.
      {"pipelined after a bad field", "GET /health HTTP/1.1\r\nhost: x\r\nno colon\r\n\r\n" + smuggled, 400},
      {"pipelined after a bad chunk", post("transfer-encoding: chunked\r\n", "zz\r\n\r\n" + smuggled), 400},
  };
  return cases;
}

using HostileHttp = RunningService;

TEST_F(HostileHttp, RefusesWhatReadersCouldTakeDifferentlyAndServesTheNextConnection) {
  for (const auto& c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    UnixClient client(socket_);
    client.send(c.request);
    if (c.half_close) client.shutdown_write();
    const auto answer = client.read_answer();
    if (c.status == 0) {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(client.closed_by_peer());
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status);
      if (c.refused) {
        EXPECT_EQ(answer->header("connection"), "close");
        // Nothing more: in particular no answer to a request that came after the refused one.
        EXPECT_TRUE(client.closed_by_peer());
      } else {
        client.send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
        const auto next = client.read_answer();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, expected_health);
      }
    }
    const auto fresh = get("/health");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body, expected_health);
  }
}

// The limit is on the whole head, the request line and the blank line after the fields included.
TEST_F(HostileHttp, CountsTheWholeHeadAgainstItsLimit) {
  const std::string start = "GET /health HTTP/1.1\r\nhost: x\r\nx-pad: ";
  for (const auto& [size, status] : {std::pair{32 * 1024, 200}, {32 * 1024 + 1, 431}}) {
    UnixClient client(socket_);
    client.send(start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n");
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << "a head of " << size << " bytes";
  }
}

TEST_F(HostileHttp, ThrowsAGigabyteChunkAwayAsItArrives) {
  const std::size_t before = process_->peak_resident_kib();
  ASSERT_GT(before, 0u);
  UnixClient client(socket_);
  client.send(post("transfer-encoding: chunked\r\n", "40000000\r\n"));
  const std::string megabyte(1 << 20, 'x');
  constexpr std::size_t sent_mib = 48;
  for (std::size_t i = 0; i < sent_mib; ++i) client.send(megabyte);
  // The service is still reading the chunk and serves others meanwhile.
  const auto other = get("/health");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, expected_health);
  if (resident_memory_is_the_programs_own) {
    EXPECT_LT(process_->peak_resident_kib() - before, sent_mib * 1024 / 3);
  }
  // Cut short, the request is malformed.
  client.shutdown_write();
  const auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
}

// Connections that hold a head as large as it may be, in as many fields as it may have, while their
// bodies never come: each costs at most 64 KiB, and once they have gone the memory goes back.
TEST_F(HostileHttp, HoldsLargeHeadsInBoundedMemoryAndGivesItBack) {
  constexpr std::size_t connections = 300;
  const std::string head = "POST /health HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 10\r\n" +
                           many_fields(97, 320) + "\r\n";
  ASSERT_LE(head.size(), 32u * 1024);
  const std::size_t before = process_->resident_kib();
  std::vector<std::unique_ptr<UnixClient>> held;
  for (std::size_t i = 0; i < connections; ++i) {
    held.push_back(std::make_unique<UnixClient>(socket_));
    held.back()->send(head);
  }
  // The interim answer comes once the head is parsed and the body awaited.
  for (auto& client : held) {
    const auto go_on = client->read_answer();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
  }
  const std::size_t holding = process_->resident_kib();
  held.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t after = process_->resident_kib();
  while (after > before + 4 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = process_->resident_kib();
  }
  if (resident_memory_is_the_programs_own) {
    EXPECT_LT((holding - before) / connections, 64u) << "KiB a connection";
    EXPECT_LT(process_->peak_resident_kib() - before, connections * 64);
    EXPECT_LT(after, before + 4 * 1024) << "KiB resident once the connections have gone, from " << before;
  }
  const auto fresh = get("/health");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, expected_health);
}

// A chunk-size line, a chunk extension or a trailer field that never ends: the connection holds
// at most a head's worth of it, then refuses the request.
TEST_F(HostileHttp, RefusesAFramingLineThatNeverEnds) {
  struct EndlessLine {
    std::string what;
    std::string start;
    char filler;
  };
  const std::string chunked = post("transfer-encoding: chunked\r\n");
  const EndlessLine lines[] = {
      {"chunk-size line", chunked, '0'},
      {"chunk extension", chunked + "5;e=", 'a'},
      {"trailer field", chunked + "0\r\nx-t: ", 'a'},
  };
  constexpr std::size_t offered_mib = 64;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.what);
    const std::size_t before = process_->peak_resident_kib();
    UnixClient client(socket_);
    client.send(line.start);
    const std::string megabyte(1 << 20, line.filler);
    std::size_t sent_mib = 0;
    try {
      for (; sent_mib < offered_mib; ++sent_mib) client.send(megabyte);
    } catch (const std::runtime_error&) {
      // the service stopped reading and closed the connection
    }
    EXPECT_LT(sent_mib, offered_mib);
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(client.closed_by_peer());
    if (resident_memory_is_the_programs_own) {
      EXPECT_LT(process_->peak_resident_kib() - before, 8u * 1024);
    }
    const auto fresh = get("/health");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body, expected_health);
  }
}

// The same service with its connections' events on its console log.
class RefusalLog : public RunningService {
 protected:
  RefusalLog() : RunningService({{"KELO_LOG", "kelo_indexer_ui::http=debug"}, {"NO_COLOR", "1"}}) {}
};

TEST_F(RefusalLog, NamesTheRuleAndTheStatusOnce) {
  struct Case {
    std::string request;
    std::string line;  // the end of the one line logged
    bool answered = true;
  };
  const Case cases[] = {
      {post("transfer-encoding: gzip\r\ncontent-length: 0\r\n", smuggled),
       "refused a request with 400 Bad Request: transfer-encoding together with content-length"},
      {post("transfer-encoding: chunked\r\ncontent-length: 4\r\n", chunked_hello),
       "refused a request with 400 Bad Request: bad Content-Length"},
      {post("transfer-encoding: gzip, chunked\r\n", chunked_hello),
       "refused a request with 501 Not Implemented: a transfer coding before chunked"},
      {post("x-note: one\r\n two\r\n"), "refused a request with 400 Bad Request: a folded field line"},
      {"GET /health HTTP/1.1\r\nhost: x\r\n" + many_fields(40, 1000) + "\r\n",
       "refused a request with 431 Request Header Fields Too Large: a head over 32768 bytes"},
      {"GET /health HTTP/1.1\r\nhost: x\r\n" + many_fields(200) + "\r\n",
       "refused a request with 431 Request Header Fields Too Large: a head of more than 100 fields"},
      {post("transfer-encoding: chunked\r\n", "0\r\n" + many_fields(101) + "\r\n"),
       "closing a connection whose trailer has more than 100 fields", false},
      {"GET /health HTTP/1.1\r\n\r\n", "refused a request with 400 Bad Request: an HTTP/1.1 request without host"},
      {get_with("host: x\r\nhost: y\r\n"), "refused a request with 400 Bad Request: more than one host line"},
      {get_with("host: x y\r\n"), "refused a request with 400 Bad Request: a host that is not a host name or address"},
      {"GET /health HTTP/1.1\r\nhost: x\r\nno colon\r\n\r\n", "refused a request with 400 Bad Request: bad field"},
      {post("transfer-encoding: chunked\r\n", "5;e=" + std::string(40 * 1024, 'a')),
       "refused a request with 400 Bad Request: a chunk-size line, chunk extension or trailer over 32768 bytes"},
  };
  for (const auto& c : cases) {
    UnixClient client(socket_);
    client.send(c.request);
    const auto answer = client.read_answer();
    EXPECT_EQ(answer.has_value(), c.answered) << c.line;
    EXPECT_TRUE(client.closed_by_peer()) << c.line;
  }
  std::istringstream lines(process_->standard_output());
  std::vector<std::string> logged;
  for (std::string line; std::getline(lines, line);) logged.push_back(line);
  ASSERT_EQ(logged.size(), std::size(cases)) << process_->standard_output();
  for (std::size_t i = 0; i < logged.size(); ++i) {
    EXPECT_TRUE(logged[i].ends_with(" debug kelo_indexer_ui::http: " + cases[i].line)) << logged[i];
  }
}

}  // namespace
}  // namespace kelo::test
