/*
 * Runs the logger against a fake manager on a Unix socket in a temporary directory and checks the
 * text sent, the batching and what survives a failure. The main measure is arithmetic on
 * connections: a delivered batch costs one probe plus one connection per record, and its ids start
 * at 1. The flush task's first tick fires at once, so many tests use it up with a warm-up record;
 * after that, only the threshold or an explicit flush ships anything. The socket variable has to
 * be set before a batch ships, because the path is read at that moment.
 */
#include "kelo_proc_sdk/logger.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "test_support/fake_manager.hpp"
#include "test_support/output_capture.hpp"
#include "test_support/runtime.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace kelo::proc {
namespace {

namespace asio = boost::asio;
using kelo::test::FakeManager;
using kelo::test::Runtime;
using kelo::test::ScopedEnv;
using kelo::test::TempDir;
using std::chrono::system_clock;

// Long enough that no tick but the first comes during a test.
constexpr std::chrono::hours quiet_period{1};

// The arguments of one log() call, held by value so that a coroutine can own them until it runs.
struct Record {
  std::string source;
  std::string message;
  std::vector<std::string> tags;
};

// All records in one go, then a flush: nothing else can take them in between on a runtime with
// one thread.
asio::awaitable<void> log_then_flush(std::shared_ptr<KeloLogger> logger, std::vector<Record> records) {
  // `records` is the coroutine's own copy, so moving the strings out leaves a list the caller
  // still holds untouched.
  for (Record& record : records) {
    logger->log(std::move(record.source), std::move(record.message), std::move(record.tags));
  }
  co_await logger->flush();
}

// A logger with one record logged before anything else could run, so its flush task's first
// tick finds it there.
asio::awaitable<std::shared_ptr<KeloLogger>> create_with_record(asio::any_io_executor executor,
                                                                std::chrono::steady_clock::duration period,
                                                                std::string message) {
  // Nothing between the start of the flush task inside create() and the log() below waits for an
  // event, so on a single thread the timer's completion cannot run until the record is in the
  // buffer.
  std::shared_ptr<KeloLogger> logger = co_await KeloLogger::create(std::move(executor), "kelo_indexer_ui", period);
  logger->log("startup", std::move(message), {});
  co_return logger;
}

// Cut to whole seconds like log_epoch(), so a record's epoch can be compared with times taken
// before and after it without a tolerance. The two agree while the count is below 2^32.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
}

std::string content_of(const std::string& raw) { return test::json_of(raw)["params"]["content"].get<std::string>(); }

// The position of a record in its batch, counted from 1, because each batch is sent through a
// fresh client.
std::uint64_t id_of(const std::string& raw) { return test::json_of(raw)["id"].get<std::uint64_t>(); }

// Seconds and milliseconds convert to the clock's duration without a cast. If the clock ticks in
// nanoseconds, the largest case, 4294967301 s, is about 4.3e18 ticks and still fits in signed 64
// bits.
struct EpochCase {
  const char* name;
  system_clock::duration since_epoch;
  std::uint32_t expected;
};

TEST(LogEpoch, KeepsLowThirtyTwoBitsOfWholeSeconds) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Of the two negative cases only the last needs the explicit check for times before the epoch:
  // -1 ms is cut to 0 seconds anyway, while -31536000 s would otherwise wrap to 4263431296.
  const std::vector<EpochCase> cases = {
      {"the epoch", seconds(0), 0},
      {"fraction dropped", milliseconds(1999), 1},
      {"a recent time", seconds(1700000000), 1700000000u},
      {"last 32-bit second", seconds(4294967295LL), 4294967295u},
      {"wraps at 2^32", seconds(4294967296LL), 0},
      {"low bits after wrap", seconds(4294967296LL + 5), 5},
      {"just before the epoch", milliseconds(-1), 0},
      {"long before the epoch", seconds(-86400LL * 365), 0},
  };
  for (const EpochCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_epoch(system_clock::time_point(c.since_epoch)), c.expected);
  }
}

// A fake process manager in a fresh directory, found through KELO_PROC_SOCKET.
class LoggerTest : public ::testing::Test {
 protected:
  // Called from the test body so that a test can choose its handler. It has to come before
  // quiet_logger(), which uses `manager_`.
  void start(FakeManager::Handler handler = FakeManager::answer_ok()) {
    manager_ = std::make_unique<FakeManager>(socket_path_, std::move(handler));
  }

  // A logger whose flush task has had its first tick and sleeps for an hour; the manager's
  // records start afresh.
  std::shared_ptr<KeloLogger> quiet_logger(Runtime& runtime) {
    // The warm-up record costs two connections, a probe and a call. They have to be cleared before
    // a test counts its own, or a total such as 5 would come out as 7.
    auto logger = runtime.run(create_with_record(runtime.executor(), quiet_period, "warm-up"));
    // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(manager_->wait_for_requests(1));
    manager_->clear();
    return logger;
  }

  // The order of these members matters: the path is built from the directory and the variable from
  // the path. Destruction runs the other way, so the manager goes before the directory that holds
  // its socket.
  TempDir dir_;
  std::string socket_path_ = dir_.file("pm.sock");
  ScopedEnv proc_socket_{"KELO_PROC_SOCKET", socket_path_};
  std::unique_ptr<FakeManager> manager_;
};

using KeloLoggerWire = LoggerTest;

TEST_F(KeloLoggerWire, SendsExactCallsAndNumbersEachBatchFromOne) {
  start();
  Runtime runtime;
  auto logger = quiet_logger(runtime);
  const std::int64_t before = now_seconds();

  // The first batch has two records and the second has one, so the expected ids are 1, 2 and then
  // 1 again. A client kept between flushes would give 3 for the last.
  runtime.run(
      log_then_flush(logger, {{"startup", "listening on /run/ui.sock", {}}, {"shutdown", "received SIGTERM", {}}}));
  runtime.run(log_then_flush(logger, {{"shutdown", "server stopped", {}}}));

  const std::int64_t after = now_seconds();
  const std::vector<std::string> requests = manager_->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The start of each params object, with the id its call should carry.
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {R"("src":"kelo_indexer_ui.startup","content":"listening on /run/ui.sock")", 1},
      {R"("src":"kelo_indexer_ui.shutdown","content":"received SIGTERM")", 2},
      {R"("src":"kelo_indexer_ui.shutdown","content":"server stopped")", 1},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const std::int64_t epoch = test::json_of(requests[i])["params"]["epoch"].get<std::int64_t>();
    EXPECT_GE(epoch, before);
    EXPECT_LE(epoch, after);
    // The whole text is compared, which also fixes the order of the members and the absence of
    // `tags`. The epoch cannot be known beforehand, so it is taken from the request once the
    // bounds above have held.
    EXPECT_EQ(requests[i], test::logs_insert_call("{" + expected[i].first +
                                                      R"(,"context_name":"core","loglevel":2,"error":false,"epoch":)" +
                                                      std::to_string(epoch) + "}",
                                                  expected[i].second));
  }
  EXPECT_EQ(manager_->accepted(), 5u);  // a probe per batch, a connection per record
}

TEST_F(KeloLoggerWire, SendsTagsMemberOnlyWhenThereAreTags) {
  start();
  Runtime runtime;
  auto logger = quiet_logger(runtime);
  // A list holding one empty string is not an empty list, so its member is sent. The two orders of
  // "a" and "b" show that tags are not sorted.
  const std::vector<std::vector<std::string>> tag_lists = {{}, {"a", "b"}, {"b", "a"}, {""}, {}};
  std::vector<Record> records;
  for (const auto& tags : tag_lists) records.push_back({"startup", "m", tags});

  runtime.run(log_then_flush(logger, records));

  const std::vector<std::string> requests = manager_->requests();
  // Has to stop the test on a mismatch, because the loop uses the request's index on `tag_lists`
  // too.
  ASSERT_EQ(requests.size(), tag_lists.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json params = test::json_of(requests[i])["params"];
    if (tag_lists[i].empty()) {
      EXPECT_FALSE(params.contains("tags")) << params;
    } else {
      EXPECT_EQ(params["tags"], nlohmann::json(tag_lists[i])) << params;
    }
  }
}

using KeloLoggerThreshold = LoggerTest;

TEST_F(KeloLoggerThreshold, FiveHundredthRecordShipsAllFiveHundredInOrder) {
  start();
  Runtime runtime;
  auto logger = quiet_logger(runtime);

  runtime.call([&logger] {
    // Leaves the buffer one short of ship_threshold, so the single append in the next call is the
    // one that crosses it.
    for (int i = 0; i < 499; ++i) logger->log("load", "record " + std::to_string(i), {});
  });
  runtime.call([&logger] { logger->log("load", "record 499", {}); });

  // Only the append that reaches 500 can ship now; had the 499th shipped, the 500th would wait
  // for a tick an hour away.
  ASSERT_TRUE(manager_->wait_for_requests(500));
  const std::vector<std::string> requests = manager_->requests();
  ASSERT_EQ(requests.size(), 500u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_EQ(content_of(requests[i]), "record " + std::to_string(i));
    // Ids running from 1 to 500 without a restart show that one client carried the records, and so
    // that they were one batch.
    ASSERT_EQ(id_of(requests[i]), i + 1);
  }
  // One probe and 500 calls.
  EXPECT_EQ(manager_->accepted(), 501u);

  // With nothing buffered, ship_entries() returns before it connects, so the count below stays the
  // same. A leftover record would add two connections.
  runtime.run(logger->flush());  // the threshold emptied the buffer
  EXPECT_EQ(manager_->accepted(), 501u);
}

using KeloLoggerFlush = LoggerTest;

TEST_F(KeloLoggerFlush, DeliversRecordLoggedJustBefore) {
  start();
  Runtime runtime;
  auto logger = quiet_logger(runtime);

  runtime.run(log_then_flush(logger, {{"shutdown", "server stopped", {}}}));

  // Nothing to wait for: the flush ended after its calls did.
  const std::vector<std::string> requests = manager_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(content_of(requests[0]), "server stopped");
}

// Whether `flush` ends within `limit`, a bound far beyond any flush that has not hung.
asio::awaitable<bool> ends_within(asio::awaitable<void> flush, std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The operator runs both at once, cancels the other when one succeeds and gives a variant whose
  // index names the winner: 0 for the flush, 1 for the timer. A hung flush therefore yields false
  // and does not block the test.
  const auto first = co_await (std::move(flush) || timer.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

TEST_F(KeloLoggerFlush, DoesNotWaitForABatchTakenBeforeIt) {
  // The threshold batch is stuck at a manager that never answers its first record; the flush of a
  // record logged after that batch was taken ends once its own record has been answered.
  start();
  Runtime runtime;
  auto logger = quiet_logger(runtime);
  manager_->delay_replies(std::nullopt);
  runtime.call([&logger] {
    for (int i = 0; i < 500; ++i) logger->log("load", "record " + std::to_string(i), {});
  });
  // The switch back to prompt replies has to wait for this request. Made earlier, it would let
  // record 0 be answered and the batch move on to record 1.
  ASSERT_TRUE(manager_->wait_for_requests(1));
  manager_->delay_replies(std::chrono::milliseconds(0));

  EXPECT_TRUE(runtime.run(ends_within(log_then_flush(logger, {{"shutdown", "after", {}}}), std::chrono::seconds(20))));
  const std::vector<std::string> requests = manager_->requests();
  // Two and not 501: a batch sends its records one after another, so the other 499 are held behind
  // record 0.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(content_of(requests[0]), "record 0");
  EXPECT_EQ(content_of(requests[1]), "after");
}

TEST_F(KeloLoggerFlush, EmptyFlushMakesNoConnection) {
  start();
  Runtime runtime;
  auto logger = quiet_logger(runtime);

  runtime.run(logger->flush());
  runtime.run(logger->flush());
  runtime.run(log_then_flush(logger, {{"startup", "one", {}}}));

  // Connections are accepted in the order they were made, so a probe from an empty flush would
  // be counted by now.
  ASSERT_EQ(manager_->request_count(), 1u);
  // One probe and one call for the record. Had the two empty flushes probed as well, the count
  // would be 4.
  EXPECT_EQ(manager_->accepted(), 2u);
}

TEST_F(KeloLoggerFlush, LooksUpSocketForEachBatch) {
  start();
  FakeManager other(dir_.file("other.sock"));
  Runtime runtime;
  // No warm-up is needed here, as log_then_flush() leaves no gap in which the first tick could
  // take a record; the tick finds an empty buffer whether it runs before or after.
  auto logger = runtime.run(KeloLogger::create(runtime.executor(), "kelo_indexer_ui", quiet_period));

  runtime.run(log_then_flush(logger, {{"startup", "to the first", {}}}));
  proc_socket_.set(other.socket_path());  // the runtime is idle: nothing reads the environment
  // The logger is the same as before and only the variable differs, so a path remembered from the
  // first batch would send this record to the wrong manager.
  runtime.run(log_then_flush(logger, {{"startup", "to the other", {}}}));

  ASSERT_EQ(manager_->request_count(), 1u);
  EXPECT_EQ(content_of(manager_->requests()[0]), "to the first");
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(content_of(other.requests()[0]), "to the other");
}

using KeloLoggerFlushTask = LoggerTest;

TEST_F(KeloLoggerFlushTask, FirstTickComesAtOnce) {
  start();
  Runtime runtime;

  // There is no flush, and the next tick is an hour away, so the immediate first tick is what has
  // to deliver the record.
  auto logger = runtime.run(create_with_record(runtime.executor(), quiet_period, "early"));

  ASSERT_TRUE(manager_->wait_for_requests(1));
  EXPECT_EQ(content_of(manager_->requests()[0]), "early");
}

TEST_F(KeloLoggerFlushTask, ShipsOnLaterTicksWithoutFlush) {
  start();
  Runtime runtime;
  auto logger = runtime.run(KeloLogger::create(runtime.executor(), "kelo_indexer_ui", std::chrono::milliseconds(20)));

  runtime.call([&logger] { logger->log("startup", "first", {}); });
  ASSERT_TRUE(manager_->wait_for_requests(1));
  // Logged once the first record has arrived, so the tick that took that one had already emptied
  // the buffer and this one needs a later tick.
  runtime.call([&logger] { logger->log("startup", "second", {}); });
  ASSERT_TRUE(manager_->wait_for_requests(2));

  const std::vector<std::string> requests = manager_->requests();
  EXPECT_EQ(content_of(requests[0]), "first");
  EXPECT_EQ(content_of(requests[1]), "second");
}

using KeloLoggerConcurrency = LoggerTest;

TEST_F(KeloLoggerConcurrency, EveryRecordFromManyThreadsArrivesOnce) {
  start();
  Runtime runtime(4);
  auto logger = runtime.run(KeloLogger::create(runtime.executor(), "kelo_indexer_ui"));
  constexpr int writers = 8;
  constexpr int per_writer = 250;

  std::latch logged(writers);
  // Eight writers with 250 records each make 2000. They share four threads, so appends compete
  // with each other and with the runs that ship full batches.
  for (int w = 0; w < writers; ++w) {
    asio::post(runtime.executor(), [&logger, &logged, w] {
      for (int k = 0; k < per_writer; ++k) {
        logger->log("load", std::to_string(w) + "/" + std::to_string(k), {});
      }
      logged.count_down();
    });
  }
  // The flush has to come after the last log() has returned, or records appended later would be
  // left to the one-second ticks.
  logged.wait();
  runtime.run(logger->flush());

  // Batches taken at the threshold may still be on their way.
  constexpr std::size_t total = writers * per_writer;
  ASSERT_TRUE(manager_->wait_for_requests(total));
  const std::vector<std::string> requests = manager_->requests();
  std::set<std::string> contents;
  std::size_t batches = 0;
  // The set folds duplicates together, so 2000 requests with 2000 distinct contents mean that each
  // record came exactly once. An id of 1 marks the start of a batch.
  for (const std::string& raw : requests) {
    contents.insert(content_of(raw));
    if (id_of(raw) == 1) ++batches;
  }
  EXPECT_EQ(requests.size(), total);
  EXPECT_EQ(contents.size(), total);  // none lost, none twice
  // A lower bound of 2000 / 500 = 4. The size is checked under the same lock as the append, so a
  // batch cannot exceed 500, but ticks and the final flush may take smaller ones.
  EXPECT_GE(batches, total / KeloLogger::ship_threshold);
  EXPECT_EQ(manager_->accepted(), total + batches);  // one probe per batch
}

// `reply` receives the request because the JSON-RPC error reply is built from it.
struct FailureCase {
  const char* name;
  std::function<std::string(const std::string& raw_request)> reply;
};

// GoogleTest finds this through the argument's namespace and prints the case by name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// Takes WithParamInterface and not TestWithParam, which would bring in a second ::testing::Test
// base beside the one from LoggerTest.
class KeloLoggerFailures : public LoggerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KeloLoggerFailures, FailedRecordDoesNotStopTheNext) {
  // `index` counts from 0, so 1 is the second record; the first and the third get a normal answer.
  const auto fail_second = [reply = GetParam().reply](const std::string& raw, std::size_t index) {
    return index == 1 ? reply(raw) : FakeManager::answer_ok()(raw, index);
  };
  start(fail_second);
  Runtime runtime;
  auto logger = runtime.run(KeloLogger::create(runtime.executor(), "kelo_indexer_ui", quiet_period));

  runtime.run(log_then_flush(logger, {{"s", "one", {}}, {"s", "two", {}}, {"s", "three", {}}}));

  const std::vector<std::string> requests = manager_->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The failed call still uses up id 2 and the batch keeps its client, so the third record goes
  // out as 3.
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(id_of(requests[i]), i + 1);
  EXPECT_EQ(content_of(requests[2]), "three");
}

// The replies fail at different levels, among them an HTTP status of 500, text that is not HTTP, a
// well-formed RPC error and a 200 reply with broken JSON. The names become part of the test names,
// where GoogleTest does not allow spaces.
INSTANTIATE_TEST_SUITE_P(
    Replies, KeloLoggerFailures,
    ::testing::Values(
        FailureCase{"Http500",
                    [](const std::string&) { return test::http_reply(500, "Internal Server Error", "down"); }},
        FailureCase{"Garbage", [](const std::string&) { return std::string("no HTTP\r\n\r\n"); }},
        FailureCase{
            "RpcError",
            [](const std::string& raw) { return test::rpc_reply(raw, R"("error":{"code":-32000,"message":"no"})"); }},
        FailureCase{"UnreadableBody", [](const std::string&) { return test::http_reply(200, "OK", "{"); }},
        FailureCase{"NoAnswer", [](const std::string&) { return std::string(); }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// `socket` is a function because the cases are built when the tests are registered, before the
// directory of a test exists.
struct AbsentCase {
  const char* name;
  std::function<std::string(const TempDir& dir)> socket;
};

void PrintTo(const AbsentCase& c, std::ostream* out) { *out << c.name; }

// Does not build on LoggerTest, because these tests choose the socket path themselves and begin
// without a manager.
class KeloLoggerNoManager : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(KeloLoggerNoManager, DropsRecordsSilently) {
  TempDir dir;
  ScopedEnv proc_socket("KELO_PROC_SOCKET", GetParam().socket(dir));
  Runtime runtime;
  auto logger = runtime.run(KeloLogger::create(runtime.executor(), "kelo_indexer_ui", quiet_period));

  test::OutputCapture output;
  runtime.run(log_then_flush(logger, {{"startup", "lost", {}}, {"shutdown", "lost too", {}}}));
  EXPECT_EQ(output.finish(), "");

  // A manager appears: only what is logged from now on reaches it.
  FakeManager manager(dir.file("pm.sock"));
  proc_socket.set(manager.socket_path());
  // Shows that the two lost records were not kept for another try: put back into the buffer, they
  // would be sent here and counted below.
  runtime.run(logger->flush());
  runtime.run(log_then_flush(logger, {{"startup", "fresh", {}}}));

  const std::vector<std::string> requests = manager.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(content_of(requests[0]), "fresh");
  // The probe and the call for "fresh"; the empty flush before it added nothing.
  EXPECT_EQ(manager.accepted(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, KeloLoggerNoManager,
    ::testing::Values(AbsentCase{"MissingFile", [](const TempDir& dir) { return dir.file("absent.sock"); }},
                      AbsentCase{"EmptyPath", [](const TempDir&) { return std::string(); }},
                      AbsentCase{"RegularFile",
                                 [](const TempDir& dir) {
                                   const std::string path = dir.file("plain");
                                   // The temporary stream is destroyed at the end of this
                                   // statement, so the file is written and closed before its path
                                   // is handed out.
                                   std::ofstream(path) << "not a socket";
                                   return path;
                                 }},
                      AbsentCase{"PathTooLong", [](const TempDir& dir) { return dir.file(std::string(200, 'x')); }}),
    [](const ::testing::TestParamInfo<AbsentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo::proc
