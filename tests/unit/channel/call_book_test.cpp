#include "gate/computer/channel/call_book.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using qm::Json;
using qm::computer::channel::CallBook;
using qm::computer::channel::ToolCall;

ToolCall call(std::string id, std::string tool = "t") {
  return ToolCall{std::move(id), std::move(tool), Json::object()};
}

// What admit answered, as a word, with the started or resent detail.
std::string admit(CallBook& book, std::string id, std::size_t frame_bytes = 20) {
  auto admission = book.admit(call(id), frame_bytes);
  if (auto* resend = std::get_if<CallBook::Resend>(&admission)) return "resend " + *resend->text;
  if (std::holds_alternative<CallBook::Duplicate>(admission)) return "duplicate";
  if (auto* start = std::get_if<CallBook::Start>(&admission)) return "start " + start->call.id;
  if (std::holds_alternative<CallBook::Flooded>(admission)) return "flooded";
  return "queued";
}

// Replies to the running call and starts the next, as the loop does after writing; answers the started id.
std::string complete(CallBook& book, const std::string& id) {
  book.record_reply(id, "reply " + id);
  auto next = book.next_call();
  return next ? next->id : "";
}

TEST(CallBook, CallsRunOneAtATimeInArrivalOrder) {
  CallBook book;
  EXPECT_EQ(admit(book, "a"), "start a");
  EXPECT_EQ(admit(book, "b"), "queued");
  EXPECT_EQ(admit(book, "c"), "queued");
  EXPECT_EQ(admit(book, "d"), "queued");
  EXPECT_EQ(book.running(), 1u);
  EXPECT_EQ(complete(book, "a"), "b");
  EXPECT_EQ(complete(book, "b"), "c");
  EXPECT_EQ(complete(book, "c"), "d");
  EXPECT_EQ(complete(book, "d"), "");
  EXPECT_EQ(book.running(), 0u);
  EXPECT_EQ(admit(book, "e"), "start e");
}

TEST(CallBook, AnIdRunningOrWaitingIsAnsweredOnce) {
  CallBook book;
  EXPECT_EQ(admit(book, "a"), "start a");
  EXPECT_EQ(admit(book, "b"), "queued");
  EXPECT_EQ(admit(book, "a"), "duplicate");
  EXPECT_EQ(admit(book, "b"), "duplicate");
  EXPECT_EQ(book.queued(), 1u);
  EXPECT_EQ(complete(book, "a"), "b");
  EXPECT_EQ(admit(book, "b"), "duplicate");
}

TEST(CallBook, AnsweredIdsAreResentFromTheCacheWhileAnotherRuns) {
  CallBook book;
  admit(book, "a");
  complete(book, "a");
  EXPECT_EQ(admit(book, "b"), "start b");
  EXPECT_EQ(admit(book, "a"), "resend reply a");
  EXPECT_EQ(book.running(), 1u);
  EXPECT_EQ(book.queued(), 0u);
  EXPECT_FALSE(book.in_flight("a"));
}

TEST(CallBook, TheSixtyFifthReplyEvictsTheFirstAndResendsDoNotRefresh) {
  CallBook book;
  for (int i = 1; i <= 64; ++i) {
    admit(book, "c" + std::to_string(i));
    complete(book, "c" + std::to_string(i));
  }
  EXPECT_EQ(book.cached_count(), 64u);
  // A re-send of the oldest does not make it younger.
  EXPECT_EQ(admit(book, "c1"), "resend reply c1");
  admit(book, "c65");
  complete(book, "c65");
  EXPECT_EQ(book.cached_count(), 64u);
  EXPECT_FALSE(book.cached("c1"));
  EXPECT_TRUE(book.cached("c2"));
  EXPECT_EQ(admit(book, "c1"), "start c1");
  EXPECT_EQ(admit(book, "c2"), "resend reply c2");
}

TEST(CallBook, EvictionFollowsCompletionOrderForAnyBound) {
  struct Case {
    std::size_t bound;
    std::vector<std::string> completed;
    std::vector<std::string> cached;
  };
  for (const Case& c : {Case{1, {"a", "b"}, {"b"}}, Case{3, {"a", "b", "c", "d", "e"}, {"c", "d", "e"}},
                        Case{3, {"a", "b"}, {"a", "b"}}}) {
    CallBook book({.cache_size = c.bound});
    for (const auto& id : c.completed) {
      admit(book, id);
      complete(book, id);
    }
    std::vector<std::string> cached;
    for (const auto& id : c.completed)
      if (book.cached(id)) cached.push_back(id);
    EXPECT_EQ(cached, c.cached) << "bound " << c.bound;
  }
}

TEST(CallBook, ReplyTextIsKeptExactly) {
  CallBook book;
  admit(book, "a");
  auto written = book.record_reply("a", "{\"id\":\"a\"}\n ");
  EXPECT_EQ(*written, "{\"id\":\"a\"}\n ");
  auto again = book.admit(call("a"), 20);
  ASSERT_TRUE(std::holds_alternative<CallBook::Resend>(again));
  EXPECT_EQ(std::get<CallBook::Resend>(again).text, written);
}

TEST(CallBook, WaitingCallsAreBoundedInNumberAndBytes) {
  struct Step {
    std::string id;
    std::size_t bytes;  // for an admission
    std::string answer;  // what admit answers; "complete" replies to the id and starts the next instead
  };
  struct Case {
    const char* name;
    CallBook::Limits limits;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"by number", {.waiting_calls = 2, .waiting_bytes = 1000},
       {{"run", 10, "start run"}, {"a", 10, "queued"}, {"b", 10, "queued"}, {"c", 10, "flooded"},
        // A refused call is not in flight: once there is room it waits like any other.
        {"run", 0, "complete"}, {"c", 10, "queued"}, {"d", 10, "flooded"}}},
      {"by bytes", {.waiting_calls = 10, .waiting_bytes = 25},
       {{"run", 10, "start run"}, {"a", 10, "queued"}, {"b", 15, "queued"}, {"c", 1, "flooded"},
        {"run", 0, "complete"}, {"c", 10, "queued"}, {"d", 1, "flooded"}}},
      {"one frame over the bytes", {.waiting_calls = 10, .waiting_bytes = 5},
       {{"run", 1, "start run"}, {"big", 6, "flooded"}, {"a", 5, "queued"}}},
      // Only waiting calls count: neither the running one nor answers from the cache.
      {"the running call weighs nothing", {.waiting_calls = 1, .waiting_bytes = 5},
       {{"run", 100, "start run"}, {"a", 5, "queued"}, {"b", 1, "flooded"}, {"run", 0, "complete"},
        {"run", 100, "resend reply run"}, {"a", 5, "duplicate"}, {"b", 5, "queued"}, {"c", 1, "flooded"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallBook book(c.limits);
    for (const Step& step : c.steps) {
      if (step.answer == "complete") complete(book, step.id);
      else EXPECT_EQ(admit(book, step.id, step.bytes), step.answer) << step.id;
    }
    EXPECT_LE(book.queued(), c.limits.waiting_calls);
    EXPECT_LE(book.queued_bytes(), c.limits.waiting_bytes);
  }
}

TEST(CallBook, CaptureRepliesBeyondTheirByteBoundAreForgottenOldestFirstWhileActionRepliesStay) {
  struct Reply {
    std::string id;
    std::string tool;
    std::size_t bytes;
  };
  struct Case {
    const char* name;
    CallBook::Limits limits;
    std::vector<Reply> replies;  // completed in this order
    std::vector<std::string> cached;
  };
  const std::size_t mib = std::size_t{1} << 20;
  std::vector<Reply> seventeen_captures;
  for (int i = 1; i <= 17; ++i) seventeen_captures.push_back({"s" + std::to_string(i), "screen.capture", mib});
  std::vector<std::string> last_sixteen;
  for (int i = 2; i <= 17; ++i) last_sixteen.push_back("s" + std::to_string(i));
  const Case cases[] = {
      {"captures over the bound go oldest first", {.retakable_bytes = 100},
       {{"c1", "screen.capture", 40}, {"a1", "mouse.click", 1000}, {"c2", "screen.capture", 40},
        {"c3", "screen.capture", 40}},
       {"a1", "c2", "c3"}},
      {"a capture over the bound by itself is not kept", {.retakable_bytes = 100},
       {{"a1", "keyboard.type", 10}, {"c1", "screen.capture", 150}}, {"a1"}},
      {"action replies weigh nothing however large", {.retakable_bytes = 10},
       {{"a1", "keyboard.type", 500}, {"a2", "find_element", 500}, {"a3", "window.list", 500}}, {"a1", "a2", "a3"}},
      {"the count bound holds first", {.cache_size = 2, .retakable_bytes = 100},
       {{"c1", "screen.capture", 60}, {"a1", "mouse.move", 5}, {"c2", "screen.capture", 60}}, {"a1", "c2"}},
      {"sixteen mebibytes of captures by default", {}, seventeen_captures, last_sixteen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallBook book(c.limits);
    for (const Reply& reply : c.replies) {
      ASSERT_EQ(std::get<CallBook::Start>(book.admit(call(reply.id, reply.tool), 20)).call.id, reply.id);
      book.record_reply(reply.id, std::string(reply.bytes, 'x'));
    }
    std::vector<std::string> cached;
    std::size_t capture_bytes = 0;
    for (const Reply& reply : c.replies) {
      if (!book.cached(reply.id)) continue;
      cached.push_back(reply.id);
      if (reply.tool == "screen.capture") capture_bytes += reply.bytes;
      auto again = book.admit(call(reply.id, reply.tool), 20);
      ASSERT_TRUE(std::holds_alternative<CallBook::Resend>(again)) << reply.id;
      EXPECT_EQ(std::get<CallBook::Resend>(again).text->size(), reply.bytes) << reply.id;
    }
    EXPECT_EQ(cached, c.cached);
    EXPECT_EQ(book.retakable_bytes(), capture_bytes);
    EXPECT_LE(capture_bytes, c.limits.retakable_bytes);
    // A forgotten capture runs again when the service asks for it once more.
    for (const Reply& reply : c.replies) {
      if (book.cached(reply.id)) continue;
      EXPECT_EQ(admit(book, reply.id), "start " + reply.id);
      break;
    }
  }
}

TEST(CallBook, RunningNeverGoesBelowZero) {
  CallBook book;
  book.record_reply("stray", "x");
  EXPECT_EQ(book.running(), 0u);
  EXPECT_EQ(admit(book, "a"), "start a");
}

}  // namespace
