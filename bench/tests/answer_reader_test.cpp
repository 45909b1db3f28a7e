/*
 * Checks how AnswerReader cuts a byte stream into HTTP answers. The tests call feed with whole,
 * split, doubled and endless input and compare the progress it returns and the bytes it reports as
 * used. Where an answer completes, they also look at what the reader says about it, such as its
 * status, its sizes or whether the connection closes.
 */
#include "bench/common/answer_reader.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kelo::bench {
namespace {

// The body is 61 bytes long, as its content-length says; the two must change together, along with
// the size the first test expects.
const std::string health_answer =
    "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 61\r\n\r\n"
    R"({"status":"ok","service":"kelo_indexer_ui","version":"0.1.3"})";

// Feeds the answer in two pieces cut at `cut`, as two reads would deliver it.
AnswerReader::Progress feed_in_two(AnswerReader& reader, const std::string& answer, std::size_t cut) {
  std::size_t used = 0;
  const auto first = reader.feed(std::string_view(answer).substr(0, cut), used);
  if (first != AnswerReader::Progress::need_more) return first;
  // An unfinished answer must take up the whole piece, since the caller passes on only what
  // follows the cut.
  EXPECT_EQ(used, cut);
  const auto second = reader.feed(std::string_view(answer).substr(cut), used);
  EXPECT_EQ(used, answer.size() - cut);
  return second;
}

TEST(AnswerReader, CompleteWhereverTheReadsSplitIt) {
  // Starts at 1 and stops before the full size, so neither piece is empty and the first one never
  // completes the answer.
  for (std::size_t cut = 1; cut < health_answer.size(); ++cut) {
    AnswerReader reader;
    ASSERT_EQ(feed_in_two(reader, health_answer, cut), AnswerReader::Progress::complete) << "cut at " << cut;
    EXPECT_EQ(reader.status(), 200);
    EXPECT_EQ(reader.body_size(), 61u);
    EXPECT_EQ(reader.answer_size(), health_answer.size());
    EXPECT_TRUE(reader.idle());
  }
}

TEST(AnswerReader, StopsAtTheEndOfEachAnswer) {
  const std::string two = health_answer + health_answer;
  AnswerReader reader;
  std::size_t used = 0;
  ASSERT_EQ(reader.feed(two, used), AnswerReader::Progress::complete);
  EXPECT_EQ(used, health_answer.size());
  reader.reset();
  // The substr argument is computed from the old `used` before feed overwrites it, so passing the
  // variable twice is well defined.
  ASSERT_EQ(reader.feed(std::string_view(two).substr(used), used), AnswerReader::Progress::complete);
  EXPECT_EQ(used, health_answer.size());
}

TEST(AnswerReader, ReadsStatusLengthAndConnection) {
  struct Case {
    std::string head;
    AnswerReader::Progress progress;
    int status;
    bool closes;
  };
  // HTTP/1.1 keeps the connection unless told to close, and HTTP/1.0 closes it unless told to keep
  // it. An answer without a usable content-length is expected to be malformed, chunked ones
  // included.
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", AnswerReader::Progress::complete, 404, false},
      {"HTTP/1.1 200 OK\r\ncontent-length:0\r\nConnection: close\r\n\r\n", AnswerReader::Progress::complete, 200, true},
      {"HTTP/1.0 200 OK\r\ncontent-length: 0\r\n\r\n", AnswerReader::Progress::complete, 200, true},
      {"HTTP/1.0 200 OK\r\ncontent-length: 0\r\nconnection: keep-alive\r\n\r\n", AnswerReader::Progress::complete, 200,
       false},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n", AnswerReader::Progress::malformed, 0, false},
      {"HTTP/1.1 200 OK\r\ncontent-type: text/html\r\n\r\n", AnswerReader::Progress::malformed, 0, false},
      {"HTTP/1.1 200 OK\r\ncontent-length: 12x\r\n\r\n", AnswerReader::Progress::malformed, 0, false},
      {"SSH-2.0-OpenSSH\r\n\r\n", AnswerReader::Progress::malformed, 0, false},
  };
  for (const Case& c : cases) {
    AnswerReader reader;
    std::size_t used = 0;
    ASSERT_EQ(reader.feed(c.head, used), c.progress) << c.head;
    // The status and closes values of malformed cases are only placeholders and are not compared.
    if (c.progress != AnswerReader::Progress::complete) continue;
    EXPECT_EQ(reader.status(), c.status) << c.head;
    EXPECT_EQ(reader.closes_connection(), c.closes) << c.head;
  }
}

TEST(AnswerReader, RefusesAHeadThatNeverEnds) {
  AnswerReader reader;
  std::size_t used = 0;
  ASSERT_EQ(reader.feed("HTTP/1.1 200 OK\r\n", used), AnswerReader::Progress::need_more);
  // Holds no line break, so the head cannot end. Sixteen pieces make 128 KiB, so the reader has to
  // give up within that size, and the loop bound ends the test if it does not.
  const std::string filler(8 * 1024, 'x');
  AnswerReader::Progress progress = AnswerReader::Progress::need_more;
  for (int i = 0; i < 16 && progress == AnswerReader::Progress::need_more; ++i) progress = reader.feed(filler, used);
  EXPECT_EQ(progress, AnswerReader::Progress::malformed);
}

}  // namespace
}  // namespace kelo::bench
