/*
 * Checks which level a text gets, how the hiring service's address changes that, and which logging
 * function a level gives. The expression is shared by the whole process, so a test that depends on
 * a host name calls Compile itself first, and the test that tries several addresses ends by
 * removing the host again.
 */
#include "internal/logs/logs.h"

#include <gtest/gtest.h>

namespace logs {
namespace {

TEST(Logs, ExpectedRefusalsAreDebug) {
  Compile("https://manager-hiring-api.example/api");
  struct Case {
    const char* text;
    // The default passed in is ERROR, so a row with "ERROR" means that no pattern matched. The row
    // in capitals covers case folding of Cyrillic letters.
    const char* level;
  } cases[] = {
      {"Вещи не найден(ы) в офисе 123 у клиента", "DEBUG"},
      {"ВЕЩИ НЕ НАЙДЕН(Ы) В ОФИСЕ: 5, у клиента", "DEBUG"},
      {"Коробка 7 уже закрыта", "DEBUG"},
      {"шк уже находится в коробке", "DEBUG"},
      {"canceling statement due to conflict with recovery", "DEBUG"},
      {"Post \"https://manager-hiring-api.example/x\": EOF", "DEBUG"},
      {"ulvo.sio_get_all: Context Canceled", "DEBUG"},
      {"Token is expired", "DEBUG"},
      {"Одновременная продажа вещей с разными валютами запрещена", "DEBUG"},
      {"Продажа пакетов возможна, только если клиент сегодня делал покупку на данном ПВЗ", "DEBUG"},
      {R"({"ErrorCode":404,"Message":"x"})", "DEBUG"},
      {R"({"ErrorCode":500})", "ERROR"},
      {"no such table: office", "ERROR"},
      {"", "ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(WhatLevel(c.text, "ERROR"), c.level) << c.text;
  EXPECT_EQ(WhatLevel("something else", "WARN"), "WARN");
}

// Runs through addresses in turn, each Compile replacing the pattern of the one before.
TEST(Logs, HiringServicePatternComesFromItsAddress) {
  const std::string failure = "Post \"https://hiring-x.example/api\": dial tcp: connection refused";
  Compile("");
  EXPECT_EQ(WhatLevel(failure, "ERROR"), "ERROR");
  EXPECT_EQ(WhatLevel("manager-hiring-api: EOF", "ERROR"), "ERROR");  // no built-in host
  Compile("https://user@hiring-x.example:8443/v1");
  EXPECT_EQ(WhatLevel(failure, "ERROR"), "DEBUG");
  EXPECT_EQ(WhatLevel("HIRING-X refused", "ERROR"), "DEBUG");
  // An address by IP has no host name: no pattern, so ordinary failures stay at ERROR.
  Compile("http://127.0.0.1:18027");
  EXPECT_EQ(WhatLevel("dial tcp 127.0.0.1:18027: refused", "ERROR"), "ERROR");
  EXPECT_EQ(WhatLevel("context canceled", "ERROR"), "DEBUG");
  // A label is text, not an expression.
  Compile("https://a+b.example");
  // Read as an expression, "a+b" would match "aab".
  EXPECT_EQ(WhatLevel("aab", "ERROR"), "ERROR");
  EXPECT_EQ(WhatLevel("call to a+b failed", "ERROR"), "DEBUG");
  Compile("");
}

TEST(Logs, HostLabel) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://manager-hiring-api.example.com/x?y", "manager-hiring-api"},
      {"https://u:p@host.example:8443", "host"},
      {"http://localhost:1/", "localhost"},
      {"http://10.0.0.1:80/", ""},
      {"http://[::1]:80/", ""},
      {"", ""},
  };
  for (const auto& [url, label] : cases) EXPECT_EQ(HostLabel(url), label) << url;
}

// The last text matches nothing, so "nothing" itself becomes the level; it is not a known name,
// and the function returned has no level.
TEST(Logs, LevelNamesSelectLoggingFunctions) {
  EXPECT_EQ(GetLogCtx("уже закрыта", "ERROR").Level(), &logger::DEBUG);
  EXPECT_EQ(GetLogCtx("boom", "ERROR").Level(), &logger::ERROR);
  EXPECT_EQ(GetLogCtx("boom", "INFO").Level(), &logger::INFO);
  EXPECT_EQ(GetLogCtx("boom", "nothing").Level(), nullptr);
}

}  // namespace
}  // namespace logs
