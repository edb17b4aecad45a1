#include "lib/base/json_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

struct Got {
  std::vector<std::string> elements;
  std::string err;  // empty: no error
};

// Feeds `input` in pieces of `step` bytes (0: whole), then ends it.
Got Read(std::string_view input, std::size_t step, const JsonElements_t::OnFirst& first = {}) {
  Got got;
  JsonElements_t in(
      [&](std::string_view e) -> Status {
        if (e == "\"stop\"") return base::Fail("handler refused");
        got.elements.emplace_back(e);
        return {};
      },
      first);
  Status st;
  if (step == 0) step = input.size() + 1;
  for (std::size_t at = 0; at < input.size() && st; at += step) st = in.Write(input.substr(at, step));
  if (st) st = in.End();
  if (!st) got.err = st.error().Text();
  return got;
}

TEST(JsonElements, ReadsAsTheGoDecoderLoopDoes) {
  struct Case {
    std::string input;
    std::vector<std::string> elements;
    std::string err;
  };
  const std::vector<Case> cases = {
      {R"([{"a":"x,]}"},{"b":[1,{"c":"\"]"}]}])", {R"({"a":"x,]}"})", R"({"b":[1,{"c":"\"]"}]})"}, ""},
      {" [ 1 , -2.5e3 ,true,null, \"s\" ] trailing garbage", {"1", "-2.5e3", "true", "null", "\"s\""}, ""},
      {"[]", {}, ""},
      {"null", {}, ""},
      {"  \"text\"  ", {}, ""},
      {"", {}, "EOF"},
      {" \n ", {}, "EOF"},
      {"x", {}, "invalid character 'x' looking for beginning of value"},
      // The end of the input between elements ends the list; inside one it is an error.
      {R"([{"a":1})", {R"({"a":1})"}, ""},
      {R"([{"a":1},{"b")", {R"({"a":1})"}, "unexpected EOF"},
      {R"([{"a":1},)", {R"({"a":1})"}, "unexpected EOF"},
      {"[1,]", {"1"}, "invalid character ']' looking for beginning of value"},
      {"[1 2]", {"1"}, "expected comma after array element"},
      // A handler's refusal stops the reading; what came before stays delivered.
      {R"([1,"stop",3])", {"1"}, "handler refused"},
      // An object as the list hands its key over first.
      {R"({"k":1})", {"\"k\""}, "expected comma after array element"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      const Got got = Read(c.input, step);
      EXPECT_EQ(got.elements, c.elements) << c.input << " step " << step;
      EXPECT_EQ(got.err, c.err) << c.input << " step " << step;
    }
  }
}

TEST(JsonElements, FirstTokenCheckRunsBeforeAnyElement) {
  auto only_arrays = [](char first) -> Status {
    if (first != '[') return base::Fail("NOT AN ARRAY");
    return {};
  };
  Got got = Read(R"({"a":1})", 1, only_arrays);
  EXPECT_TRUE(got.elements.empty());
  EXPECT_EQ(got.err, "NOT AN ARRAY");
  got = Read("[7]", 1, only_arrays);
  EXPECT_EQ(got.elements, std::vector<std::string>{"7"});
  EXPECT_EQ(got.err, "");
}

}  // namespace
}  // namespace base
