// The development indexer through its socket: every method, bad inputs, commit visibility and
// the selection shared by all connections.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/raw_http.hpp"
#include "test_support/service_process.hpp"
#include "test_support/temp_dir.hpp"

namespace kelo::test {
namespace {

using nlohmann::json;
using testing::HasSubstr;
namespace fs = std::filesystem;

// No field sets `fast`, so the schema read back also shows the default of false being filled in.
const json books_schema = json::parse(R"({"fields":[
  {"name":"id","type":"str","stored":true,"indexed":true},
  {"name":"title","type":"text","stored":true,"indexed":true},
  {"name":"body","type":"text","stored":true,"indexed":true},
  {"name":"pages","type":"u64","stored":true,"indexed":true}]})");

// The words are picked so that queries tell the books apart: "inverted" is in the bodies of b1 and
// b3, "index" is in all three, and the titles hold both "Search" and "Searching" to separate whole
// words from prefixes.
const json books = json::parse(R"([
  {"id":"b1","title":"Search engines","body":"an inverted index maps words to documents","pages":120},
  {"id":"b2","title":"Systems software","body":"kernels schedule threads and index pages","pages":300},
  {"id":"b3","title":"Searching fast","body":"a query walks the inverted index","pages":80}])");

// The length is taken from the body as given, so a test can send text that is not valid JSON and
// still have a well-formed HTTP request.
std::string post(std::string_view body) {
  return "POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Every file of the data directory with its contents, to see that a call changed nothing.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Keyed by file name, so two snapshots compare equal whatever order the directory is listed in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    files[entry.path().filename().string()] = content.str();
  }
  return files;
}

// Each test gets its own directory and its own indexer process, and talks to it only through the
// socket. The helpers build on each other: raw sends a body, reply wraps a method call around it,
// and ok also expects a result.
class DevIndexer : public testing::Test {
 protected:
  // Also called in the middle of a test to start a second process on the same directory.
  void SetUp() override {
    process_ = std::make_unique<ServiceProcess>(ProcessOptions{.args = {"--data", data(), "--bind", socket()}},
                                                KELO_DEV_INDEXER_BINARY);
    ASSERT_TRUE(process_->wait_until_accepting(socket())) << process_->standard_error();
  }
  void TearDown() override {
    // process_ may be null here, because a test that has already seen the process exit resets it.
    if (process_) process_->signal(SIGTERM);
    if (process_) process_->wait_for_exit();
  }

  std::string socket() const { return dir_.file("s.sock"); }
  std::string data() const { return dir_.file("data"); }

  HttpAnswer raw(std::string_view body) {
    auto answer = round_trip(socket(), post(body));
    // Throwing ends the test at once, as there would be no status or body to look at.
    if (!answer) throw std::runtime_error("no answer");
    return *answer;
  }
  // The whole reply object of one call.
  json reply(const std::string& method, const json& params = json::object()) {
    const json call = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}};
    return json::parse(raw(call.dump()).body);
  }
  json ok(const std::string& method, const json& params = json::object()) {
    json r = reply(method, params);
    // ADD_FAILURE records the failure but does not stop the test; the lookup below then yields
    // null, since `r` is not const, and the caller goes on with that.
    if (!r.contains("result")) ADD_FAILURE() << method << " failed: " << r.dump();
    return r["result"];
  }
  void load_books(bool commit = true) {
    ok("db.create", {{"name", "books"}, {"schema", books_schema}});
    ok("db.select", {{"name", "books"}});
    ok("doc.add_batch", {{"documents", books}});
    // With `commit` false the three books stay pending, which lets a test look at the state before
    // they become visible.
    if (commit) ok("index.commit");
  }
  std::set<std::string> ids(const json& result) {
    std::set<std::string> out;
    // A hit without an id is recorded as an empty string, so it shows up as a mismatch and does
    // not throw. Being a set, the result says nothing about the order of hits.
    for (const json& hit : result["hits"]) out.insert(hit["doc"].value("id", ""));
    return out;
  }

  // Declared before process_ and so destroyed after it: the directory is still there while the
  // process object is torn down.
  TempDir dir_;
  std::unique_ptr<ServiceProcess> process_;
};

TEST_F(DevIndexer, ServerMethods) {
  const json ping = ok("server.ping");
  EXPECT_EQ(ping["status"], "ok");
  EXPECT_EQ(ping["version"], "0.1.3");
  load_books();
  const json stats = ok("server.stats");
  EXPECT_EQ(stats["databases"], 1);
  EXPECT_EQ(stats["total_docs"], 3);
  EXPECT_TRUE(stats["uptime_secs"].is_number_integer());

  const json discover = ok("rpc.discover");
  EXPECT_EQ(discover["openrpc"], "1.2.6");
  std::set<std::string> names;
  for (const json& m : discover["methods"]) names.insert(m["name"]);
  // The names went through a set, so 18 means 18 different methods; a duplicate entry would lower
  // the number.
  EXPECT_EQ(names.size(), 18u);
  EXPECT_TRUE(names.contains("search.count"));
}

TEST_F(DevIndexer, AnswersAreJsonOverHttp200) {
  const HttpAnswer answer = raw(R"({"jsonrpc":"2.0","id":"x","method":"server.ping","params":{}})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  // The id is sent as a string and must come back as one, unlike the number 7 that reply uses.
  EXPECT_EQ(json::parse(answer.body)["id"], "x");
}

// Walks one database from creation to deletion in order; each step relies on the state the
// previous one left.
TEST_F(DevIndexer, DatabaseLifecycle) {
  EXPECT_EQ(ok("db.create", {{"name", "books"}, {"schema", books_schema}}),
            json({{"success", true}, {"name", "books"}}));
  EXPECT_TRUE(fs::is_regular_file(data() + "/books.db"));
  const json list = ok("db.list");
  ASSERT_EQ(list["databases"].size(), 1u);
  EXPECT_EQ(list["databases"][0]["name"], "books");
  EXPECT_EQ(list["databases"][0]["doc_count"], 0);
  // Nothing is written between the two readings, so the reported size must equal the size of the
  // file on disk.
  EXPECT_EQ(list["databases"][0]["size_bytes"], fs::file_size(data() + "/books.db"));

  EXPECT_EQ(ok("db.select", {{"name", "books"}}), json({{"success", true}, {"name", "books"}, {"doc_count", 0}}));
  const json schema = ok("schema.get");
  ASSERT_EQ(schema["fields"].size(), 4u);
  EXPECT_EQ(schema["fields"][1],
            json({{"name", "title"}, {"type", "text"}, {"stored", true}, {"indexed", true}, {"fast", false}}));

  EXPECT_EQ(ok("db.close", {{"name", "books"}}), json({{"success", true}, {"was_open", true}}));
  // The second close finds no open handle but still succeeds, because the file exists; only
  // was_open changes.
  EXPECT_EQ(ok("db.close", {{"name", "books"}}), json({{"success", true}, {"was_open", false}}));
  EXPECT_EQ(ok("db.info")["name"], "books");  // reopened from disk

  EXPECT_EQ(ok("db.delete", {{"name", "books"}}), json({{"success", true}}));
  EXPECT_FALSE(fs::exists(data() + "/books.db"));
  // Deleting the selected database clears the selection, so the error is about the selection and
  // not about a missing database.
  EXPECT_EQ(reply("db.info")["error"]["message"], "No database selected");
  EXPECT_TRUE(ok("db.list")["databases"].empty());
}

TEST_F(DevIndexer, DocumentsBecomeVisibleOnCommit) {
  load_books(false);
  // The document leaves out `pages`: a field of the schema may be absent from a document.
  EXPECT_EQ(ok("doc.add", {{"document", {{"id", "b4"}, {"title", "Late"}, {"body", "words"}}}})["success"], true);
  EXPECT_EQ(ok("search.query", {{"query", {{"type", "all"}}}})["total_hits"], 0);
  EXPECT_EQ(ok("db.info")["doc_count"], 0);
  // Three books from load_books and the one just added are waiting, while doc_count above is still
  // 0.
  EXPECT_EQ(ok("db.info")["pending_docs"], 4);

  const json commit = ok("index.commit");
  EXPECT_EQ(commit["success"], true);
  EXPECT_EQ(commit["opstamp"], 5);  // four added, one commit
  EXPECT_EQ(ok("index.reload"), json({{"success", true}}));
  EXPECT_EQ(ok("search.query", {{"query", {{"type", "all"}}}})["total_hits"], 4);
  EXPECT_EQ(ok("db.info")["doc_count"], 4);

  EXPECT_EQ(ok("doc.delete", {{"field", "id"}, {"value", "b4"}})["success"], true);
  // The deletion is staged like an addition, so b4 is counted until the next commit brings the
  // number from 4 to 3.
  EXPECT_EQ(ok("search.count", {{"query", {{"type", "all"}}}})["count"], 4);
  ok("index.commit");
  EXPECT_EQ(ok("search.count", {{"query", {{"type", "all"}}}})["count"], 3);
  // Only b2 has 300 pages, so b1 and b3 remain. The value is a JSON number here, where the
  // deletion above used a string.
  EXPECT_EQ(ok("doc.delete", {{"field", "pages"}, {"value", 300}})["success"], true);
  ok("index.commit");
  EXPECT_EQ(ids(ok("search.query", {{"query", {{"type", "all"}}}})), (std::set<std::string>{"b1", "b3"}));
}

TEST_F(DevIndexer, AddBatchReportsCount) {
  ok("db.create", {{"name", "books"}, {"schema", books_schema}});
  ok("db.select", {{"name", "books"}});
  const json added = ok("doc.add_batch", {{"documents", books}});
  EXPECT_EQ(added["added"], 3);
  EXPECT_EQ(added["count"], 3);
  // Each staged document moves the opstamp by one, so three documents on a new database give 3
  // before any commit.
  EXPECT_EQ(added["opstamp"], 3);
}

// `ids` is the complete expected result, so its size also serves as the expected total and count.
struct QueryCase {
  const char* query;
  std::set<std::string> ids;
};

TEST_F(DevIndexer, QueryTypes) {
  load_books();
  // A match needs just one of its words: "kernels query" finds b2 by the first and b3 by the
  // second. A match on "search" finds only b1, as "Searching" is another word, while the prefix
  // finds b3 too. The string "80" is accepted for the numeric `pages`. As an operator, NOT would
  // have excluded b2, which contains "threads". Every body holds "index", so the single hit for
  // the NEAR text shows that "NEAR(index" is not matched as that word alone.
  const QueryCase cases[] = {
      {R"({"type":"all"})", {"b1", "b2", "b3"}},
      {R"({"type":"all","field":"title","value":"ignored"})", {"b1", "b2", "b3"}},
      {R"({"type":"match","field":"body","value":"inverted"})", {"b1", "b3"}},
      {R"({"type":"match","field":"body","value":"kernels query"})", {"b2", "b3"}},
      {R"({"type":"match","value":"search"})", {"b1"}},
      {R"({"type":"term","field":"id","value":"b2"})", {"b2"}},
      {R"({"type":"term","field":"pages","value":"80"})", {"b3"}},
      {R"({"type":"term","field":"pages","value":120})", {"b1"}},
      {R"({"type":"term","field":"title","value":"software"})", {"b2"}},
      {R"({"type":"phrase","field":"body","value":"inverted index"})", {"b1", "b3"}},
      {R"({"type":"phrase","field":"body","value":"index inverted"})", {}},
      {R"({"type":"prefix","field":"title","value":"search"})", {"b1", "b3"}},
      {R"({"type":"prefix","field":"id","value":"b"})", {"b1", "b2", "b3"}},
      // Operators and filters in the user's text are plain words.
      {R"({"type":"match","field":"body","value":"kernels NOT threads"})", {"b2"}},
      {R"({"type":"phrase","field":"body","value":"inverted\" OR \"kernels"})", {}},
      {R"({"type":"match","field":"body","value":"title:engines"})", {}},
      {R"({"type":"match","field":"body","value":"NEAR(index words) *"})", {"b1"}},  // "words" alone
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.query);
    const json r = ok("search.query", {{"query", json::parse(c.query)}, {"limit", 10}});
    EXPECT_EQ(ids(r), c.ids);
    // This equality relies on the limit of 10 being above the number of books; the total itself
    // does not depend on the limit.
    EXPECT_EQ(r["total_hits"], c.ids.size());
    EXPECT_TRUE(r["took_ms"].is_number());
    for (const json& hit : r["hits"]) EXPECT_TRUE(hit["score"].is_number());
    // search.count must agree with search.query for the same query.
    EXPECT_EQ(ok("search.count", {{"query", json::parse(c.query)}})["count"], c.ids.size());
  }
}

TEST_F(DevIndexer, LimitOffsetAndRanking) {
  load_books();
  const json all = {{"type", "all"}};
  EXPECT_EQ(ok("search.query", {{"query", all}, {"limit", 2}})["hits"].size(), 2u);
  // Skipping two of three books leaves one hit on the page, and total_hits still reports all
  // three.
  const json page = ok("search.query", {{"query", all}, {"limit", 2}, {"offset", 2}});
  EXPECT_EQ(page["hits"].size(), 1u);
  EXPECT_EQ(page["total_hits"], 3);
  // A null limit is treated as absent and falls back to 10, which is enough for all the books.
  EXPECT_EQ(ok("search.query", {{"query", all}, {"limit", nullptr}})["hits"].size(), 3u);

  // The better match scores higher.
  ok("doc.add", {{"document", {{"id", "b9"}, {"body", "index index index"}}}});
  ok("index.commit");
  const json ranked = ok("search.query", {{"query", {{"type", "match"}, {"field", "body"}, {"value", "index"}}}});
  // ASSERT and not EXPECT, because the lines below index the first two hits.
  ASSERT_GE(ranked["hits"].size(), 2u);
  // The body of b9 is nothing but "index" three times, while the books have it once among other
  // words, so b9 must come first.
  EXPECT_EQ(ranked["hits"][0]["doc"]["id"], "b9");
  EXPECT_GT(ranked["hits"][0]["score"].get<double>(), ranked["hits"][1]["score"].get<double>());
}

// Creating a database does not select it, so "books" stays current until db.select names "other".
// The counts of 0 and 3 then show that searches follow the selection and not just db.info.
TEST_F(DevIndexer, SelectionIsSharedByAllConnections) {
  load_books();
  ok("db.create", {{"name", "other"}, {"schema", books_schema}});
  // Each call is its own connection: the selection lives in the indexer.
  EXPECT_EQ(ok("db.info")["name"], "books");
  ok("db.select", {{"name", "other"}});
  EXPECT_EQ(ok("db.info")["name"], "other");
  EXPECT_EQ(ok("search.count", {{"query", {{"type", "all"}}}})["count"], 0);
  ok("db.select", {{"name", "books"}});
  EXPECT_EQ(ok("search.count", {{"query", {{"type", "all"}}}})["count"], 3);
}

// `body` is the whole request text, so a case can break the JSON itself, and `message` needs to be
// only a part of the error message.
struct BadCase {
  const char* label;
  std::string body;
  int code;
  const char* message;
};

// `params` is pasted in as text, not parsed, so its member order survives and a case can put in
// any value. The result is a copy, so arguments taken from a temporary string's c_str() are fine.
std::string call(const char* method, const char* params) {
  return std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + R"(","params":)" + params + "}";
}

// Every case must be refused with its code and leave both the files and the pending documents as
// they were.
TEST_F(DevIndexer, BadInputsChangeNothing) {
  load_books();
  // One document is left pending on purpose: a refused call that dropped staged work or added to
  // it would change the count checked at the end.
  ok("doc.add", {{"document", {{"id", "pending"}}}});
  // The codes follow JSON-RPC: -32700 for text that does not parse, -32600 for a bad envelope,
  // -32601 for an unknown method, -32602 for bad parameters, and -32000 for failures of the
  // indexer itself, such as a missing database. The name of 65 letters is one over the limit. In
  // the batch with "colour" the first document is valid, and "Document 1" counts from 0.
  const BadCase cases[] = {
      {"malformed json", R"({"jsonrpc":"2.0","id":1,"method":)", -32700, "Parse error"},
      {"not an object", "42", -32600, "Invalid Request"},
      {"no version", R"({"id":1,"method":"server.ping"})", -32600, "jsonrpc"},
      {"method not a string", R"({"jsonrpc":"2.0","id":1,"method":5})", -32600, "method"},
      {"params not an object", R"({"jsonrpc":"2.0","id":1,"method":"server.ping","params":3})", -32600, "params"},
      {"unknown method", call("db.explode", "{}"), -32601, "Method not found: db.explode"},
      {"missing name", call("db.create", R"({"schema":{"fields":[{"name":"a","type":"text"}]}})"), -32602, "name"},
      {"name not a string", call("db.select", R"({"name":7})"), -32602, "name must be a string"},
      {"name with slash", call("db.create", R"({"name":"a/b","schema":{"fields":[{"name":"a","type":"text"}]}})"),
       -32602, "Invalid database name"},
      {"name with dots", call("db.delete", R"({"name":".."})"), -32602, "Invalid database name"},
      {"name too long", call("db.select", ("{\"name\":\"" + std::string(65, 'a') + "\"}").c_str()), -32602,
       "Invalid database name"},
      {"empty name", call("db.select", R"({"name":""})"), -32602, "Invalid database name"},
      {"missing database", call("db.select", R"({"name":"nowhere"})"), -32000, "Database not found: nowhere"},
      {"delete missing database", call("db.delete", R"({"name":"nowhere"})"), -32000, "Database not found: nowhere"},
      {"existing database", call("db.create", R"({"name":"books","schema":{"fields":[{"name":"a","type":"text"}]}})"),
       -32000, "Database already exists: books"},
      {"schema not an object", call("db.create", R"({"name":"n","schema":"text"})"), -32602, "Invalid schema"},
      {"unknown field type", call("db.create", R"({"name":"n","schema":{"fields":[{"name":"a","type":"blob"}]}})"),
       -32602, "unknown type"},
      {"bad field name", call("db.create", R"({"name":"n","schema":{"fields":[{"name":"a\"b","type":"text"}]}})"),
       -32602, "field name"},
      {"documents not an array", call("doc.add_batch", R"({"documents":{"id":"x"}})"), -32602,
       "documents must be an array"},
      {"missing documents", call("doc.add_batch", "{}"), -32602, "Missing parameter: documents"},
      {"field outside schema", call("doc.add_batch", R"({"documents":[{"id":"x"},{"colour":"red"}]})"), -32000,
       "Document 1: field not in schema: colour"},
      {"single field outside schema", call("doc.add", R"({"document":{"colour":"red"}})"), -32000,
       "Field not in schema: colour"},
      {"wrong value type", call("doc.add", R"({"document":{"pages":"many"}})"), -32000, "needs a value of type u64"},
      {"delete on unknown field", call("doc.delete", R"({"field":"colour","value":"red"})"), -32000,
       "Field not in schema: colour"},
      {"query missing", call("search.query", "{}"), -32602, "Missing parameter: query"},
      {"query type unknown", call("search.query", R"({"query":{"type":"fuzzy"}})"), -32602, "Unknown query type"},
      {"query field unknown", call("search.query", R"({"query":{"type":"match","field":"colour","value":"x"}})"),
       -32000, "Field not in schema: colour"},
      {"term without field", call("search.query", R"({"query":{"type":"term","value":"x"}})"), -32602, "query.field"},
      {"match without value", call("search.count", R"({"query":{"type":"match","field":"body"}})"), -32602,
       "query.value"},
      {"limit not an integer", call("search.query", R"({"query":{"type":"all"},"limit":"ten"})"), -32602, "limit"},
      {"negative offset", call("search.query", R"({"query":{"type":"all"},"offset":-1})"), -32602, "offset"},
  };
  // Taken after the setup calls, so that only the cases below can make a difference.
  const auto before = snapshot(data());
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpAnswer answer = raw(c.body);
    // A refused call is still a successful HTTP exchange; the error is in the body.
    EXPECT_EQ(answer.status, 200);
    const json r = json::parse(answer.body);
    EXPECT_FALSE(r.contains("result"));
    EXPECT_EQ(r["error"]["code"], c.code);
    EXPECT_THAT(r["error"]["message"].get<std::string>(), HasSubstr(c.message));
  }
  EXPECT_EQ(snapshot(data()), before);
  // Had the valid first document of the refused batch been kept, this would be 2.
  EXPECT_EQ(ok("db.info")["pending_docs"], 1);
}

// Search gives a document back as it was added, members in their order, not sorted by name.
TEST_F(DevIndexer, DocumentsKeepTheirMemberOrder) {
  ok("db.create", {{"name", "books"}, {"schema", books_schema}});
  ok("db.select", {{"name", "books"}});
  // Kept as raw text because nlohmann::json sorts object members by name, so building it as a json
  // value would lose the very order under test.
  const std::string doc = R"({"title":"Zebras","pages":7,"id":"z1","body":"members out of alphabetical order"})";
  const HttpAnswer added = raw(call("doc.add_batch", ("{\"documents\":[" + doc + "]}").c_str()));
  EXPECT_THAT(added.body, HasSubstr(R"("added":1)"));
  ok("index.commit");
  // The answer is searched as text for the same reason: parsing it would sort the members again.
  EXPECT_THAT(raw(call("search.query", R"({"query":{"type":"all"}})")).body, HasSubstr("\"doc\":" + doc));
}

TEST_F(DevIndexer, NoSelectionIsAnError) {
  for (const char* method : {"db.info", "schema.get", "index.commit", "index.reload"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(reply(method)["error"], json({{"code", -32000}, {"message", "No database selected"}}));
  }
  // Kept out of the loop because it needs a query; without one the call would fail on the missing
  // parameter before reaching the selection.
  EXPECT_EQ(reply("search.query", {{"query", {{"type", "all"}}}})["error"]["message"], "No database selected");
}

TEST_F(DevIndexer, DataSurvivesRestart) {
  load_books();
  process_->signal(SIGTERM);
  EXPECT_EQ(process_->wait_for_exit(), 0);
  EXPECT_FALSE(fs::exists(socket()));
  // Starts a new process on the same directory and socket path; TearDown later stops this one.
  SetUp();
  // The selection lives in memory only, so it has to be made again after a restart.
  ok("db.select", {{"name", "books"}});
  // The word "inverted" is in b1 and b3, so 2 also shows that text search works on the reopened
  // file.
  EXPECT_EQ(ok("search.count", {{"query", {{"type", "match"}, {"field", "body"}, {"value", "inverted"}}}})["count"], 2);
}

TEST_F(DevIndexer, ServerExitStops) {
  // The answer has to arrive before the process stops, otherwise raw would throw.
  EXPECT_EQ(ok("server.exit")["success"], true);
  EXPECT_EQ(process_->wait_for_exit(), 0);
  EXPECT_FALSE(fs::exists(socket()));
  // The process has already been waited for, so this keeps TearDown from signalling it again.
  process_.reset();
}

}  // namespace
}  // namespace kelo::test
