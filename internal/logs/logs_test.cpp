#include "internal/logs/logs.h"

#include <gtest/gtest.h>

namespace logs {
namespace {

TEST(Logs, ExpectedRefusalsAreDebug) {
  struct Case {
    const char* text;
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

TEST(Logs, LevelNamesSelectLoggingFunctions) {
  EXPECT_EQ(GetLogCtx("уже закрыта", "ERROR").Level(), &logger::DEBUG);
  EXPECT_EQ(GetLogCtx("boom", "ERROR").Level(), &logger::ERROR);
  EXPECT_EQ(GetLogCtx("boom", "INFO").Level(), &logger::INFO);
  EXPECT_EQ(GetLogCtx("boom", "nothing").Level(), nullptr);
}

}  // namespace
}  // namespace logs
