#include "http_server/socket_reader.hpp"

#include <sys/socket.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <gtest/gtest.h>

#include "test_support/run_task.hpp"

namespace kelo::http {
namespace {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using boost::system::error_code;
using namespace std::chrono_literals;

using kelo::test::rethrow;
using kelo::test::sleep_for;

// A connected pair: the reader reads `socket`; the test writes and closes `peer` as a client would.
struct SocketPair {
  asio::io_context io{1};
  stream_protocol::socket socket{io};
  stream_protocol::socket peer{io};
  int running = 0;

  SocketPair() { asio::local::connect_pair(socket, peer); }

  void send(std::string_view bytes) {
    ASSERT_EQ(::send(peer.native_handle(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  void spawn(asio::awaitable<void> task) {
    ++running;
    asio::co_spawn(io, std::move(task), [this](std::exception_ptr failure) {
      if (--running == 0) io.stop();  // a watch on the open socket would keep it running
      rethrow(failure);
    });
  }

  // Runs the tasks until they end, for at most two seconds: a read that waited for bytes the poll
  // had already announced would wait for ever, and the test sees it unfinished.
  void run() { io.run_for(2s); }
};

// What a read gave: the bytes, or the error.
struct Read {
  error_code error;
  std::string bytes;
};

Read read_now(SocketReader& reader, std::size_t size = 64) {
  std::string buffer(size, '\0');
  const auto [ec, n] = reader.read_now(asio::buffer(buffer));
  buffer.resize(n);
  return {ec, buffer};
}

// read_now, then async_read_some if nothing was there: the way the request loop reads.
asio::awaitable<Read> read_some(SocketReader& reader) {
  std::string buffer(64, '\0');
  auto result = reader.read_now(asio::buffer(buffer));
  if (std::get<0>(result) == asio::error::would_block) result = co_await reader.async_read_some(asio::buffer(buffer));
  const auto [ec, n] = result;
  buffer.resize(n);
  co_return Read{ec, buffer};
}

TEST(SocketReader, ReadsWhatIsThereWithoutWaiting) {
  SocketPair pair;
  SocketReader reader(pair.socket);
  pair.send("GET / HTTP/1.1\r\n\r\n");
  const Read read = read_now(reader);
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.bytes, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_now(reader).error, asio::error::would_block);
}

TEST(SocketReader, ReadsOnWhileAReadFillsItsBuffer) {
  SocketPair pair;
  SocketReader reader(pair.socket);
  pair.send("0123456789");
  std::vector<std::string> pieces;
  while (true) {
    const Read read = read_now(reader, 4);
    if (read.error) {
      EXPECT_EQ(read.error, asio::error::would_block);
      break;
    }
    pieces.push_back(read.bytes);
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"0123", "4567", "89"}));
}

// The request loop's round: a request, the answer's time, the next request. Bytes that come while
// nobody waits are heard by the watch, so neither a read at once nor a wait misses them.
asio::awaitable<void> read_four_requests(SocketReader& reader, std::vector<Read>& reads) {
  reads.push_back(co_await read_some(reader));  // waits: nothing sent yet
  co_await sleep_for(50ms);                     // "answering"; the second request comes meanwhile
  reads.push_back(read_now(reader));
  reads.push_back(co_await read_some(reader));  // waits again
  co_await sleep_for(50ms);                     // the fourth comes meanwhile; read_some finds it
  reads.push_back(co_await read_some(reader));
}

asio::awaitable<void> send_four_requests(SocketPair& pair) {
  co_await sleep_for(20ms);
  pair.send("one");
  co_await sleep_for(20ms);
  pair.send("two");
  co_await sleep_for(40ms);
  pair.send("three");
  co_await sleep_for(20ms);
  pair.send("four");
}

TEST(SocketReader, HearsBytesWhetherTheyComeDuringAWaitOrBetweenReads) {
  SocketPair pair;
  SocketReader reader(pair.socket);
  std::vector<Read> reads;
  pair.spawn(read_four_requests(reader, reads));
  pair.spawn(send_four_requests(pair));
  pair.run();
  ASSERT_EQ(reads.size(), 4u);
  for (const Read& read : reads) EXPECT_FALSE(read.error) << read.error.message();
  EXPECT_EQ(reads[0].bytes, "one");
  EXPECT_EQ(reads[1].bytes, "two");
  EXPECT_EQ(reads[2].bytes, "three");
  EXPECT_EQ(reads[3].bytes, "four");
}

asio::awaitable<void> read_into(SocketReader& reader, std::optional<Read>& read) { read = co_await read_some(reader); }

asio::awaitable<void> close_later(stream_protocol::socket& socket) {
  co_await sleep_for(20ms);
  socket.close();
}

// How the peer ends: its last bytes, if any, then its close or the shutdown of its sending side,
// in one go, before the first read or while a read waits. A read that comes back short cannot
// tell that the end came with the bytes, and the poll has already said "readable" for both.
struct PeerEnd {
  const char* name;
  std::string last_bytes;
  bool half_close;
  bool before_the_read;
};

void PrintTo(const PeerEnd& c, std::ostream* out) { *out << c.name; }

void end_peer(SocketPair& pair, const PeerEnd& end) {
  if (!end.last_bytes.empty()) pair.send(end.last_bytes);
  if (end.half_close) {
    ASSERT_EQ(::shutdown(pair.peer.native_handle(), SHUT_WR), 0);
  } else {
    pair.peer.close();
  }
}

asio::awaitable<void> end_peer_later(SocketPair& pair, PeerEnd end) {
  co_await sleep_for(20ms);
  end_peer(pair, end);
}

// Reads until a read fails, as the request loop would wait for the next request.
asio::awaitable<void> read_to_the_end(SocketReader& reader, std::string& bytes, error_code& end) {
  while (true) {
    const Read read = co_await read_some(reader);
    if (read.error) {
      end = read.error;
      co_return;
    }
    bytes += read.bytes;
  }
}

class SocketReaderAtThePeersEnd : public testing::TestWithParam<PeerEnd> {};

TEST_P(SocketReaderAtThePeersEnd, GivesTheLastBytesThenTheEndOfTheStream) {
  SocketPair pair;
  SocketReader reader(pair.socket);
  if (GetParam().before_the_read) end_peer(pair, GetParam());
  std::string bytes;
  error_code end;
  pair.spawn(read_to_the_end(reader, bytes, end));
  if (!GetParam().before_the_read) pair.spawn(end_peer_later(pair, GetParam()));
  pair.run();
  EXPECT_EQ(bytes, GetParam().last_bytes);
  EXPECT_EQ(end, asio::error::eof) << end.message();
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketReaderAtThePeersEnd,
                         testing::Values(PeerEnd{"closed before the read", "", false, true},
                                         PeerEnd{"closed during the wait", "", false, false},
                                         PeerEnd{"bytes and close before the read", "last", false, true},
                                         PeerEnd{"bytes and close during the wait", "last", false, false},
                                         PeerEnd{"bytes and half-close before the read", "last", true, true},
                                         PeerEnd{"bytes and half-close during the wait", "last", true, false}));

// As when the connection's watchdog cuts a connection that sends nothing.
TEST(SocketReader, EndsAWaitWhenItsOwnSocketIsClosed) {
  SocketPair pair;
  SocketReader reader(pair.socket);
  std::optional<Read> read;
  pair.spawn(read_into(reader, read));
  pair.spawn(close_later(pair.socket));
  pair.run();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->error);
}

// Sets its flag when the task that holds it is destroyed.
struct Gone {
  bool& flag;
  ~Gone() { flag = true; }
};

asio::awaitable<void> wait_for_ever(stream_protocol::socket& socket, bool& task_gone) {
  Gone gone{task_gone};
  SocketReader reader(socket);
  co_await read_some(reader);
  ADD_FAILURE() << "the read ended";
}

// The context torn down while a read waits, as at the service's stop: the waiting task goes with it
// (a leak would show under ASan).
TEST(SocketReader, GoesWithItsContextWhileAReadWaits) {
  bool task_gone = false;
  {
    SocketPair pair;
    pair.spawn(wait_for_ever(pair.socket, task_gone));
    pair.io.run_for(20ms);
    EXPECT_FALSE(task_gone);
  }
  EXPECT_TRUE(task_gone);
}

}  // namespace
}  // namespace kelo::http
