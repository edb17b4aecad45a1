#include "internal/models/office_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/json.h"

namespace models {
namespace {

TEST(NormalizeOfficeShk, ReadsWhatStaffTypeAsTheDirectoryKey) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"OFFC0001234567", "OFFC0001234567"},
      {" щаас0001234567 ", "OFFC0001234567"},  // Russian layout, lower case, blanks
      {"\tЩААС0001234567\r\n", "OFFC0001234567"},
      {"\u00a0offc0001234567\u2003", "OFFC0001234567"},  // Unicode spaces around it
      {"ЩААСщаас1", "OFFCЩААС1"},                        // only the leading prefix is read
      {"1ЩААС", "1ЩААС"},
      {"ща ас1", "ЩА АС1"},  // inner blanks stay
      {"  ", ""},
      {"", ""},
      {"ab\xff", "AB\xEF\xBF\xBD"},  // an invalid byte becomes U+FFFD, as the case mapping reads it
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeOfficeShk(c.in), c.want) << c.in;
}

TEST(UpperCase, MapsEachCharacterToItsUpperCase) {
  EXPECT_EQ(UpperCase("ru"), "RU");
  EXPECT_EQ(UpperCase("ёжик-Ü"), "ЁЖИК-Ü");
  // One character to one: the sharp s has no single upper-case character and stays.
  EXPECT_EQ(UpperCase("straße"), "STRAßE");
}

TEST(OfficeSignBody, ClaimsInTheirOrder) {
  OfficeSignBody_t b;
  b.Office_id = 1234;
  b.Type_point = 1;
  b.Office_shk = "OFFC0001234567";
  b.Office_name = "Тест";
  b.Office_country = "RU";
  b.Exp = 1700000000;
  EXPECT_EQ(base::ToJson(b).value_or(""),
            R"({"office_id":1234,"type_point":1,"office_shk":"OFFC0001234567","office_name":"Тест",)"
            R"("office_country":"RU","exp":1700000000})");
  EXPECT_EQ(base::ToJson(OfficeShortInfo{{5, true}, {}}).value_or(""), R"({"officeId":5,"officeName":null})");
}

}  // namespace
}  // namespace models
