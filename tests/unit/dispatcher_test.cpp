#include <gtest/gtest.h>

#include "app/bridge.h"
#include "core/dispatcher.h"

namespace amb {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Answer {
  int count = 0;
  Outcome outcome = Rejection{""};
  bool rejected() const { return std::holds_alternative<Rejection>(outcome); }
  std::string error() const { return rejected() ? std::get<Rejection>(outcome).message : ""; }
};

BridgeCall make_call(std::string command, json args, Caller caller, Answer& answer) {
  BridgeCall call{std::move(command), std::move(args), std::move(caller), nullptr};
  call.reply = std::make_shared<Reply>([&answer](Outcome o) {
    ++answer.count;
    answer.outcome = std::move(o);
  });
  return call;
}

const Origin kService{"https", "svc.example", 443};
const Caller kComputer{"computer", "app://localhost/computer.html"};
const Caller kStartPage{"main", "app://localhost/index.html"};

TEST(CheckArgs, RejectsMissingOrWrongTypesNamingArgumentAndCommand) {
  const ArgSpec specs[] = {{"folder", ArgType::text}, {"restart", ArgType::boolean}};
  struct Row {
    json args;
    std::optional<std::string> expected;  // substring of the error, or nullopt when accepted
  } rows[] = {
      {{{"folder", "/p"}, {"restart", true}}, std::nullopt},
      {{{"folder", "/p"}}, "missing argument 'restart'"},
      {{{"folder", 3}, {"restart", true}}, "argument 'folder' must be a text"},
      {{{"folder", "/p"}, {"restart", "yes"}}, "argument 'restart' must be a boolean"},
      {json(nullptr), "missing argument 'folder'"},
      {json::array({1}), "must be an object"},
      {json("text"), "must be an object"},
  };
  for (const Row& row : rows) {
    auto error = check_args("computer_start", specs, row.args);
    if (!row.expected) {
      EXPECT_FALSE(error) << row.args;
      continue;
    }
    ASSERT_TRUE(error) << row.args;
    EXPECT_NE(error->find(*row.expected), std::string::npos) << *error;
    EXPECT_NE(error->find("computer_start"), std::string::npos) << *error;
  }
}

TEST(CheckArgs, TextOrNullAcceptsMissingKeyAndNullButNotOtherTypes) {
  const ArgSpec specs[] = {{"folder", ArgType::text_or_null}};
  EXPECT_FALSE(check_args("computer_state", specs, json::object()));
  EXPECT_FALSE(check_args("computer_state", specs, json(nullptr)));
  EXPECT_FALSE(check_args("computer_state", specs, {{"folder", nullptr}}));
  EXPECT_TRUE(check_args("computer_state", specs, {{"folder", false}}));
  EXPECT_EQ(text_or_null(json::object(), "folder"), std::nullopt);
  EXPECT_EQ(text_or_null({{"folder", "/a"}}, "folder"), "/a");
}

TEST(CheckArgs, ListsMustHoldOnlyTexts) {
  const ArgSpec specs[] = {{"images", ArgType::text_list}, {"msg", ArgType::any}};
  EXPECT_FALSE(check_args("x", specs, {{"images", json::array({"a", "b"})}, {"msg", nullptr}}));
  EXPECT_TRUE(check_args("x", specs, {{"images", json::array({"a", 1})}, {"msg", 1}}));
  EXPECT_TRUE(check_args("x", specs, {{"images", json::array()}}));  // msg missing
}

TEST(Dispatcher, ExactCaseSensitiveNamesAndArgumentsCheckedBeforeTheHandler) {
  Dispatcher dispatcher;
  int runs = 0;
  dispatcher.add({"computer_state", {{"folder", ArgType::text_or_null}}, [&](const BridgeCall& c) {
                    ++runs;
                    auto folder = text_or_null(c.args, "folder");
                    c.reply->resolve(ordered_json{{"folder", folder ? ordered_json(*folder) : nullptr}});
                  }});
  dispatcher.add({"computer_start", {{"folder", ArgType::text}, {"restart", ArgType::boolean}},
                  [&](const BridgeCall& c) {
                    ++runs;
                    c.reply->resolve(true);
                  }});
  EXPECT_THROW(dispatcher.add({"computer_state", {}, [](const BridgeCall&) {}}), std::logic_error);

  {
    Answer a;
    BridgeCall call = make_call("Computer_state", json::object(), kComputer, a);
    EXPECT_FALSE(dispatcher.dispatch(call));
    EXPECT_FALSE(call.reply->answered());  // the bridge answers unknown names, not the dispatcher
  }
  EXPECT_EQ(runs, 0);
  {
    Answer a;
    dispatcher.dispatch(make_call("computer_state", json::object(), kComputer, a));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(std::get<ordered_json>(a.outcome), (ordered_json{{"folder", nullptr}}));
  }
  {
    Answer a;
    dispatcher.dispatch(make_call("computer_start", {{"folder", "/p"}}, kComputer, a));
    EXPECT_EQ(a.count, 1);
    EXPECT_NE(a.error().find("restart"), std::string::npos);
    EXPECT_EQ(runs, 1);  // the handler did not run for the bad call
  }
}

TEST(Bridge, PolicyRefusalAndUnknownCommandsAreAnsweredOnceAndReachNoHandler) {
  Dispatcher dispatcher;
  int runs = 0;
  dispatcher.add({"desktop_info", {}, [&](const BridgeCall& c) {
                    ++runs;
                    c.reply->resolve(ordered_json{{"version", "x"}});
                  }});
  dispatcher.add({"capture_begin", {}, [&](const BridgeCall& c) {
                    ++runs;
                    c.reply->resolve(nullptr);
                  }});
  struct Row {
    std::string command;
    Caller caller;
    std::string expected_error;  // empty: fulfilled
  } rows[] = {
      {"desktop_info", kStartPage, ""},
      {"desktop_info", {"main", "https://svc.example/chat"}, ""},
      {"desktop_info", {"main", "http://svc.example/chat"}, "not allowed"},
      {"desktop_info", {"main", "https://sub.svc.example/chat"}, "not allowed"},
      {"desktop_info", {"quick", "app://localhost/quick.html"}, "not allowed"},
      {"desktop_info", {"main", std::nullopt}, "not allowed"},
      {"capture_begin", kStartPage, "not allowed"},
      {"DESKTOP_INFO", kStartPage, "unknown command: DESKTOP_INFO"},
      {"no_such_command", kStartPage, "unknown command: no_such_command"},
  };
  for (const Row& row : rows) {
    Answer a;
    const int before = runs;
    handle_bridge_call(dispatcher, kService, make_call(row.command, json::object(), row.caller, a));
    EXPECT_EQ(a.count, 1) << row.command;
    EXPECT_EQ(a.error(), row.expected_error) << row.command << " " << row.caller.url.value_or("-");
    EXPECT_EQ(runs - before, row.expected_error.empty() ? 1 : 0) << row.command;
  }
}

TEST(Reply, AnswersExactlyOnceEvenWhenForgottenOrAnsweredTwice) {
  std::vector<Outcome> seen;
  {
    auto reply = std::make_shared<Reply>([&](Outcome o) { seen.push_back(std::move(o)); });
    reply->resolve(1);
    reply->reject("late");
  }
  {
    auto reply = std::make_shared<Reply>([&](Outcome o) { seen.push_back(std::move(o)); });
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<ordered_json>(seen[0]), 1);
  EXPECT_TRUE(std::holds_alternative<Rejection>(seen[1]));
}

}  // namespace
}  // namespace amb
