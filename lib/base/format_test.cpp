/*
 * Pins the exact text that Sprintf and Errorf give for a format and its arguments. Table rows go
 * through RunTable, which spreads each row's arguments as a span, while direct calls use the
 * variadic forms and so also exercise MakeArg's conversion of standard types. The Errorf tests
 * look past the text at the chain of causes, a seeded random run feeds in malformed formats, and
 * the last test formats captured arguments on another thread. The tests share no state, so their
 * order does not matter.
 */
#include "lib/base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// One table row. The format and the expected text are views, so they must refer to storage that
// outlives the table, as string literals do; the arguments are owned.
struct Case {
  std::string_view format;
  // An empty list means a call with no arguments at all, which is how the MISSING rows are made.
  Args args;
  std::string_view want;
};

void RunTable(std::span<const Case> cases) {
  for (const auto& c : cases) {
    // The explicit span selects the overload that spreads the arguments. Passing c.args itself
    // would pick the variadic template and print the whole row as one list. EXPECT_EQ does not
    // stop the loop, so one run reports every failing row, each named by its format.
    EXPECT_EQ(Sprintf(c.format, std::span<const Arg>(c.args)), c.want) << "format: " << c.format;
  }
}

TEST(SprintfTest, Strings) {
  // Width pads the finished text: %8q of a is three characters with its quotes, so five blanks go
  // in front. Precision cuts the input before the verb is applied: characters for %s, but bytes
  // for %x, so %.1x of "hi" gives 68. %#q uses backquotes only if the text can stand between them
  // unchanged; a backquote or a newline inside brings back the escaped double-quoted form.
  const Case cases[] = {
      {"%s", {"hi"}, "hi"},
      {"%v", {"hi"}, "hi"},
      {"%5s|", {"hi"}, "   hi|"},
      {"%-5s|", {"hi"}, "hi   |"},
      {"%05s", {"ab"}, "000ab"},
      {"%.1s", {"hi"}, "h"},
      {"%.2s", {"привет"}, "пр"},
      {"%5s|", {"пр"}, "   пр|"},  // width counts characters, not bytes
      {"DB %-16s: %v", {"local", 3}, "DB local           : 3"},
      {"%q", {"a\"b\n"}, R"("a\"b\n")"},
      {"%q", {"\xff"}, R"("\xff")"},
      {"%+q", {"☺"}, R"("\u263a")"},
      {"%#q", {"abc"}, "`abc`"},
      {"%#q", {"a`b"}, "\"a`b\""},
      {"%#q", {"a\nb"}, R"("a\nb")"},
      {"%#q", {""}, "``"},
      {"%8q|", {"a"}, R"(     "a"|)"},
      {"%x", {"hi"}, "6869"},
      {"%X", {"\xab\xcd"}, "ABCD"},
      {"% x", {"hi"}, "68 69"},
      {"%#x", {"hi"}, "0x6869"},
      {"%# x", {"hi"}, "0x68 0x69"},
      {"%8x|", {"hi"}, "    6869|"},
      {"%-8x|", {"hi"}, "6869    |"},
      {"%.1x", {"hi"}, "68"},
      {"%x|", {""}, "|"},
      {"%#v", {"hi"}, R"("hi")"},
      {"%T", {"hi"}, "string"},
      {"%d", {"hi"}, "%!d(string=hi)"},
      {"%5d", {"hi"}, "%!d(string=   hi)"},
      {"UNDEFINED ENV: %q", {"DB_PASS"}, R"(UNDEFINED ENV: "DB_PASS")"},
      {"%s", {std::string_view("sv")}, "sv"},
      {"%s", {std::string("str")}, "str"},
  };
  RunTable(cases);
}

TEST(SprintfTest, Integers) {
  // Zero padding fills up to the width with the sign included, so %05d of -42 is -0042, but a 0x
  // prefix comes on top: %#08x of 255 has eight digits and ten characters. An explicit precision
  // switches zero padding off, so %06.3d of 7 is padded with blanks to "   007". Precision 0
  // prints the value 0 as no digits. The smallest int64 is here because its magnitude does not fit
  // the type, so negating it would overflow.
  const Case cases[] = {
      {"%d", {42}, "42"},
      {"%v", {-42}, "-42"},
      {"%+d", {42}, "+42"},
      {"% d", {42}, " 42"},
      {"% d", {-42}, "-42"},
      {"%5d|", {42}, "   42|"},
      {"%-5d|", {42}, "42   |"},
      {"%05d", {-42}, "-0042"},
      {"%+05d", {42}, "+0042"},
      {"%-05d|", {42}, "42   |"},
      {"%.3d", {7}, "007"},
      {"%6.3d|", {7}, "   007|"},
      {"%06.3d|", {7}, "   007|"},
      {"%.0d|", {0}, "|"},
      {"%3.0d|", {0}, "   |"},
      {"%x", {255}, "ff"},
      {"%X", {255}, "FF"},
      {"%#x", {255}, "0xff"},
      {"%#X", {255}, "0XFF"},
      {"%x", {-255}, "-ff"},
      {"%08x", {255}, "000000ff"},
      {"%#08x", {255}, "0x000000ff"},
      {"%o", {8}, "10"},
      {"%#o", {8}, "010"},
      {"%O", {8}, "0o10"},
      {"%b", {5}, "101"},
      {"%#b", {5}, "0b101"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%d", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {"%x", {std::numeric_limits<std::uint64_t>::max()}, "ffffffffffffffff"},
      {"%c", {65}, "A"},
      {"%c", {0x263A}, "☺"},
      {"%c", {-1}, "\uFFFD"},
      {"%q", {65}, "'A'"},
      {"%q", {0x263A}, "'☺'"},
      {"%+q", {0x263A}, R"('\u263a')"},
      {"%q", {10}, R"('\n')"},
      {"%q", {39}, R"('\'')"},
      {"%U", {0x263A}, "U+263A"},
      {"%#U", {0x263A}, "U+263A '☺'"},
      {"%U", {0x1F600}, "U+1F600"},
      {"%U", {65}, "U+0041"},
      {"%#U", {10}, "U+000A"},
      {"%#v", {42}, "42"},
      {"%#v", {std::uint8_t{255}}, "0xff"},
      {"%s", {5}, "%!s(int=5)"},
      {"%s", {std::int64_t{5}}, "%!s(int64=5)"},
      {"%f", {std::uint32_t{5}}, "%!f(uint=5)"},
      {"%T", {5}, "int"},
      {"%T", {std::int64_t{5}}, "int64"},
      {"%T", {std::uint8_t{5}}, "uint8"},
      {"%T", {std::int16_t{5}}, "int16"},
  };
  RunTable(cases);
}

TEST(SprintfTest, Bools) {
  // A bool is its own kind of argument, not a small integer, so %d refuses it instead of printing
  // 1.
  const Case cases[] = {
      {"%t", {true}, "true"},
      {"%v", {false}, "false"},
      {"%6t|", {true}, "  true|"},
      {"%-6v|", {false}, "false |"},
      {"%d", {true}, "%!d(bool=true)"},
      {"%T", {true}, "bool"},
  };
  RunTable(cases);
}

TEST(SprintfTest, Floats) {
  // NaN is not equal even to itself, but the rows compare printed texts, so it needs no special
  // handling.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The %v rows sit on both sides of the switch to exponent form: 100000 and 0.0001 stay plain,
  // 1e6 and 1e-05 do not. Arg widens a float to double and keeps its width only in the type name;
  // without that, 0.1f would show the extra digits of the widened value. 2.5 is an exact tie and
  // rounds to the even 2. Infinities are padded with blanks even under the 0 flag. %b writes 1.0
  // as 2^52 times 2^-52.
  const Case cases[] = {
      {"%v", {1e6}, "1e+06"},
      {"%v", {100000.0}, "100000"},
      {"%v", {123456789.0}, "1.23456789e+08"},
      {"%v", {1e-05}, "1e-05"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {1e21}, "1e+21"},
      {"%v", {3.14}, "3.14"},
      {"%v", {-0.0}, "-0"},
      {"%v", {nan}, "NaN"},
      {"%v", {inf}, "+Inf"},
      {"%v", {-inf}, "-Inf"},
      {"%v", {0.1f}, "0.1"},
      {"%v", {1.5f}, "1.5"},
      {"%T", {1.5f}, "float32"},
      {"%T", {1.5}, "float64"},
      {"%f", {3.14159}, "3.141590"},
      {"%F", {1.5}, "1.500000"},
      {"%.2f", {3.14159}, "3.14"},
      {"%.0f", {100.0}, "100"},
      {"%.0f", {2.5}, "2"},
      {"%8.2f|", {3.14159}, "    3.14|"},
      {"%-8.2f|", {3.14159}, "3.14    |"},
      {"%08.2f", {-3.14159}, "-0003.14"},
      {"%08.2f", {3.14159}, "00003.14"},
      {"%+.2f", {3.14159}, "+3.14"},
      {"% .2f", {3.14159}, " 3.14"},
      {"%+.1e", {-3.0}, "-3.0e+00"},
      {"%e", {1234.5678}, "1.234568e+03"},
      {"%E", {1234.5678}, "1.234568E+03"},
      {"%g", {1234.5678}, "1234.5678"},
      {"%.3g", {1234.5678}, "1.23e+03"},
      {"%G", {1e-7}, "1E-07"},
      {"%#g", {1.0}, "1.00000"},
      {"%#g", {123456.0}, "123456."},
      {"%#.3g", {1.0}, "1.00"},
      {"%#.0f", {1.0}, "1."},
      {"%#.0e", {1.0}, "1.e+00"},
      {"%f", {nan}, "NaN"},
      {"%+f", {nan}, "+NaN"},
      {"% f", {nan}, " NaN"},
      {"%5.1f|", {inf}, " +Inf|"},
      {"%06f|", {-inf}, "  -Inf|"},
      {"%x", {3.0}, "0x1.8p+01"},
      {"%X", {3.0}, "0X1.8P+01"},
      {"%.1x", {1.0}, "0x1.0p+00"},
      {"%b", {1.0}, "4503599627370496p-52"},
      {"%d", {1.5}, "%!d(float64=1.5)"},
      {"%s", {2.5f}, "%!s(float32=2.5)"},
      {"%.2f %s", {9.5367431640625, "MB"}, "9.54 MB"},
      {"Запрошенная сумма %s меньше допустимой %.0f", {"50", 100.0}, "Запрошенная сумма 50 меньше допустимой 100"},
  };
  RunTable(cases);
}

TEST(SprintfTest, NilErrorsDurationsCustom) {
  const Error boom("boom");
  // The two custom values differ in their third argument: this one has a separate %+v text, the
  // next leaves it empty and so prints the same text for %v and %+v.
  const Arg gauge = Arg::Custom("null.Int64", "5", "{Int64:5 Valid:true}");
  const Arg plain = Arg::Custom("models.Box", "{1 2}");
  // %d on an error gives the &{...} form because Go sees a pointer to a struct with one string
  // field and applies the verb to that field. Wrapping changes what %T prints, since Arg picks the
  // type name by whether the error has a cause. A duration prints as text for %v, %s and %q but as
  // its nanosecond count for %d, so 1500ms becomes 1500000000; the bad-verb form shows the count
  // too.
  const Case cases[] = {
      {"%v", {nullptr}, "<nil>"},
      {"%v", {Arg()}, "<nil>"},
      {"%7v|", {nullptr}, "  <nil>|"},
      {"%d", {nullptr}, "%!d(<nil>)"},
      {"%s", {nullptr}, "%!s(<nil>)"},
      {"%T", {nullptr}, "<nil>"},
      {"%v", {boom}, "boom"},
      {"%s", {boom}, "boom"},
      {"%+v", {boom}, "boom"},
      {"%q", {boom}, R"("boom")"},
      {"%x", {boom}, "626f6f6d"},
      {"%10v|", {boom}, "      boom|"},
      {"%d", {boom}, "&{%!d(string=boom)}"},
      {"%#v", {boom}, R"(&errors.errorString{s:"boom"})"},
      {"%T", {boom}, "*errors.errorString"},
      {"%T", {boom.Wrap("ctx")}, "*fmt.wrapError"},
      {"%w", {boom}, "boom"},
      {"%w", {"x"}, "%!w(string=x)"},
      {"%w", {nullptr}, "%!w(<nil>)"},
      {"%v", {1500ms}, "1.5s"},
      {"%s", {90250ms}, "1m30.25s"},
      {"%v", {0ns}, "0s"},
      {"%v", {800us}, "800µs"},
      {"%8v|", {250ms}, "   250ms|"},
      {"%q", {2h}, R"("2h0m0s")"},
      {"%d", {1500ms}, "1500000000"},
      {"%#v", {1500ms}, "1500000000"},
      {"%f", {1s}, "%!f(time.Duration=1000000000)"},
      {"%T", {1s}, "time.Duration"},
      {"%v", {gauge}, "5"},
      {"%+v", {gauge}, "{Int64:5 Valid:true}"},
      {"%+v", {plain}, "{1 2}"},
      {"%s", {gauge}, "5"},
      {"%q", {gauge}, R"("5")"},
      {"%T", {gauge}, "null.Int64"},
      {"%d", {gauge}, "%!d(null.Int64=5)"},
      {"%p", {5}, "%!p(int=5)"},
      {"# %v FAILED: name=%v, err=(%T: %v), token=%v", {0, "bearer", boom, boom, 120},
       "# 0 FAILED: name=bearer, err=(*errors.errorString: boom), token=120"},
      {"{%s:%v %q}", {"queue", 2500ms, "slow"}, R"({queue:2.5s "slow"})"},
  };
  RunTable(cases);
}

TEST(SprintfTest, ListsAndBytes) {
  // No type name is passed here, so %T shows the default for a list of mixed values.
  const Arg mixed = Arg::List({1, "a", nullptr});
  const Arg ints = Arg::List({std::int64_t{1}, std::int64_t{2}}, "[]int64");
  const Arg strs = Arg::List({"a", "b"}, "[]string");
  const Arg records = Arg::List({Arg::Custom("T", "{1}", "{N:1}"), Arg::Custom("T", "{2}", "{N:2}")}, "[]T");
  const Arg bytes = Arg::Bytes("hi");
  // A verb with its flags and width is applied to each element, not to the list: %3d of 1 and 2
  // gives "[  1   2]", and a wrong element gets its own error form while its neighbours print
  // normally. Bytes go both ways: %s, %x and %q take them as one text, %v and %c go byte by byte.
  const Case cases[] = {
      {"%v", {mixed}, "[1 a <nil>]"},
      {"%T", {mixed}, "[]interface {}"},
      {"%d", {ints}, "[1 2]"},
      {"%3d", {ints}, "[  1   2]"},
      {"%x", {ints}, "[1 2]"},
      {"%q", {strs}, R"(["a" "b"])"},
      {"%s", {Arg::List({"a", 1})}, "[a %!s(int=1)]"},
      {"%+v", {records}, "[{N:1} {N:2}]"},
      {"%v", {records}, "[{1} {2}]"},
      {"%#v", {ints}, "[]int64{1, 2}"},
      {"%#v", {strs}, R"([]string{"a", "b"})"},
      {"%v", {Arg::List({})}, "[]"},
      {"%v", {Arg::List({Arg::List({1, 2}), 3})}, "[[1 2] 3]"},
      {"%s", {bytes}, "hi"},
      {"%v", {bytes}, "[104 105]"},
      {"%x", {bytes}, "6869"},
      {"%q", {bytes}, R"("hi")"},
      {"%c", {bytes}, "[h i]"},
      {"%#v", {bytes}, "[]byte{0x68, 0x69}"},
      {"%T", {bytes}, "[]uint8"},
  };
  RunTable(cases);
}

TEST(SprintfTest, MakeArgOfStandardTypes) {
  // The element type's name comes from a default-constructed element, not from the contents, so
  // even the empty vector prints []string.
  EXPECT_EQ(Sprintf("%v %T", std::vector<std::string>{"a", "b"}, std::vector<std::string>{}), "[a b] []string");
  EXPECT_EQ(Sprintf("%v %T", std::vector<std::int64_t>{}, std::vector<std::int64_t>{1}), "[] []int64");
  EXPECT_EQ(Sprintf("%s %v", std::vector<std::uint8_t>{'o', 'k'}, std::vector<std::uint8_t>{1}), "ok [1]");
  // An empty optional turns into nil and a filled one into its value, so the optional itself never
  // shows in the output.
  EXPECT_EQ(Sprintf("%v %v", std::optional<Error>(), std::optional<Error>(Error("e"))), "<nil> e");
  EXPECT_EQ(Sprintf("%v", std::optional<int>(5)), "5");
  EXPECT_EQ(Sprintf("%v", std::vector<bool>{true, false}), "[true false]");
  EXPECT_EQ(Sprintf("%+v %T", std::map<std::int64_t, bool>{{3, true}, {1, true}}, std::map<std::string, int>{}),
            "map[1:true 3:true] map[string]int");
}

TEST(SprintfTest, Maps) {
  // Keys print sorted whatever order they come in.
  const Arg m = Arg::Map({{"b", 2}, {"a", 1}, {"c", nullptr}}, "map[string]interface {}");
  // The entries were given as b, a, c, so this order can only come from sorting.
  EXPECT_EQ(Sprintf("%v", m), "map[a:1 b:2 c:<nil>]");
  EXPECT_EQ(Sprintf("%#v", Arg::Map({{"b", 2}, {"a", 1}}, "map[string]int")), R"(map[string]int{"a":1, "b":2})");
  // Number keys sort by value: as texts, 10 would come before 3.
  EXPECT_EQ(Sprintf("%v", Arg::Map({{10, "x"}, {-2, "y"}, {3, "z"}})), "map[-2:y 3:z 10:x]");
  EXPECT_EQ(Sprintf("%v", Arg::Map({})), "map[]");
}

TEST(SprintfTest, BadForms) {
  // A bad `*` width or precision is reported and dropped, and the value still prints after it. A
  // negative `*` width means left-justify, so -5 acts like %-5d, while a negative precision is an
  // error. A literal width that is too large ends the directive without using an argument, hence
  // the EXTRA after NOVERB. A plain verb after an index continues from there, and formats with
  // indexes do not report unused arguments. %[2]*[1]d of 2 and 3 takes width 3 from the second
  // argument and prints the first.
  const Case cases[] = {
      {"%d", {}, "%!d(MISSING)"},
      {"%v %v", {1}, "1 %!v(MISSING)"},
      {"hi", {"x"}, "hi%!(EXTRA string=x)"},
      {"%d", {1, "x", 2}, "1%!(EXTRA string=x, int=2)"},
      {"x", {nullptr}, "x%!(EXTRA <nil>)"},
      {"%", {}, "%!(NOVERB)"},
      {"abc%", {}, "abc%!(NOVERB)"},
      {"%-", {}, "%!(NOVERB)"},
      {"%99999999d", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%z", {1}, "%!z(int=1)"},
      {"%ж", {1}, "%!ж(int=1)"},
      {"%!", {}, "%!!(MISSING)"},
      {"%%", {}, "%"},
      {"100%%", {}, "100%"},
      {"%5%", {}, "%"},
      {"%d %%", {1}, "1 %"},
      {"%*d", {5, 42}, "   42"},
      {"%-*d|", {5, 42}, "42   |"},
      {"%*d|", {-5, 42}, "42   |"},
      {"%*d", {"x", 5}, "%!(BADWIDTH)5"},
      {"%*d", {10'000'000, 5}, "%!(BADWIDTH)5"},
      {"%.*f", {2, 3.14159}, "3.14"},
      {"%.*d", {"x", 5}, "%!(BADPREC)5"},
      {"%.*d", {-1, 42}, "%!(BADPREC)42"},
      {"%[2]d %[1]d", {1, 2}, "2 1"},
      {"%[1]d %d", {1, 2}, "1 2"},
      {"%[1]d", {1, 2}, "1"},
      {"%[3]d", {1}, "%!d(BADINDEX)"},
      {"%[0]d", {1}, "%!d(BADINDEX)"},
      {"%[x]d", {1}, "%!d(BADINDEX)"},
      {"%[2]*[1]d", {2, 3}, "  2"},
      {"%5.", {1}, "%!.(int=    1)"},
  };
  RunTable(cases);
}

TEST(SprintfTest, SystemMessages) {
  // The three %#q bodies cover the choices of quoting: JSON with double quotes fits in backquotes
  // as it is, the newline forces the escaped form, and an empty text still gets its quotes.
  EXPECT_EQ(Sprintf("RESPONSE: status=%d, url=%s, resp=%#q, req=%#q, errors=%#q", 200, "/api/x?a=1",
                    Arg::Bytes(R"({"ok":true})"), Arg::Bytes("line1\nline2"), ""),
            "RESPONSE: status=200, url=/api/x?a=1, resp=`{\"ok\":true}`, req=\"line1\\nline2\", errors=``");
  EXPECT_EQ(Sprintf("not supported: %T %v", 1.5, 1.5), "not supported: float64 1.5");
  EXPECT_EQ(Sprintf("CRON offline_queue_in: %v", Error("dial tcp: timeout")),
            "CRON offline_queue_in: dial tcp: timeout");
  EXPECT_EQ(Sprintf("TOTAL : %v %v", 1234567ns, 2h), "TOTAL : 1.234567ms 2h0m0s");
}

TEST(ErrorfTest, WrapsTheFirstErrorOfW) {
  const Error cause("boom");
  const Error e = Errorf("CONFIG: %w", cause);
  EXPECT_EQ(e.Text(), "CONFIG: boom");
  // ASSERT rather than EXPECT, because the next check dereferences the cause and would crash on
  // null.
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "boom");

  EXPECT_TRUE(Errorf("MIGRATE: %w", Canceled()).Is(ErrorKind::kCanceled));
  // Two levels deep: the kind sits on the innermost error, so Is() has to follow the cause of the
  // cause.
  EXPECT_TRUE(Errorf("%q - %w", "1.x", Errorf("inner: %w", NoRows())).Is(ErrorKind::kNoRows));

  // %v prints an error without wrapping it.
  const Error plain = Errorf("a %v", Canceled());
  EXPECT_EQ(plain.Text(), "a context canceled");
  EXPECT_FALSE(plain.Is(ErrorKind::kCanceled));
  EXPECT_EQ(plain.Cause(), nullptr);

  // Both errors appear in the text but only the first becomes the cause, so the kind of the second
  // cannot be found through Is().
  const Error two = Errorf("%w %w", Error("first"), DeadlineExceeded());
  EXPECT_EQ(two.Text(), "first context deadline exceeded");
  EXPECT_EQ(two.Cause()->Text(), "first");
  EXPECT_FALSE(two.Is(ErrorKind::kDeadlineExceeded));

  // The cause is chosen by the verb, not by position among the errors: the one printed with %v is
  // passed over.
  const Error later = Errorf("%v then %w", Error("one"), Canceled());
  EXPECT_EQ(later.Cause()->Text(), "context canceled");

  // A %w on something other than an error prints the bad-verb form and leaves the result without a
  // cause.
  const Error not_error = Errorf("%w", "x");
  EXPECT_EQ(not_error.Text(), "%!w(string=x)");
  EXPECT_EQ(not_error.Cause(), nullptr);

  const Args args = {1, Error("e")};
  EXPECT_EQ(Errorf("%d: %w", std::span<const Arg>(args)).Cause()->Text(), "e");
}

// Any format over any arguments gives a text, never a crash: formats come from code, but a
// wrong one must still log something readable.
TEST(SprintfTest, AnyFormatOverAnyArguments) {
  // The pool holds at least one value of every Arg type, with edge cases such as an unsigned value
  // beyond int64, negative zero, infinity and invalid UTF-8. A `*` in the format may take any of
  // them as its width or precision.
  const Args pool = {nullptr, true, -7, std::uint64_t{1} << 63, 2.5, -0.0, std::numeric_limits<double>::infinity(),
                     "txt\n\xff", Error("e"), 1500ms, Arg::Bytes("b\x01"), Arg::Custom("T", "c", "C"),
                     Arg::List({1, "a", nullptr}), Arg::Map({{"k", 1}}), std::int64_t{1'000'001}};
  // The repeated percent sign makes about one byte in ten start a directive. Bytes are drawn
  // singly, so the two-byte letter at the end usually arrives as a broken half.
  const std::string_view alphabet = "%%%%#0+- .*[]123vdqsxXTwcUeEfFgGbotp!ж";
  // The fixed seed, with plain remainders instead of a library distribution, repeats the same
  // formats on every run, so a failure can be reproduced.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    std::string format;
    const int len = static_cast<int>(rng() % 10);
    for (int k = 0; k < len; ++k) format.push_back(alphabet[rng() % alphabet.size()]);
    Args args;
    const int n = static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) args.push_back(pool[rng() % pool.size()]);
    const std::string out = Sprintf(format, std::span<const Arg>(args));
    if (format.find('%') == std::string::npos && args.empty()) {
      EXPECT_EQ(out, format);
    }
    (void)Errorf(format, std::span<const Arg>(args));
  }
}

TEST(SprintfTest, OneListArgumentIsOneValue) {
  // Only a span is spread as the argument list; a list passed as an argument, an Args among
  // them, is one value, as a slice is in Go unless written args...
  const Args list = {1, "a"};
  EXPECT_EQ(Sprintf("%v", list), "[1 a]");
  EXPECT_EQ(Sprintf("%d %v", 5, list), "5 [1 a]");
  // The list fills only the first verb; its second element does not move on to the next one.
  EXPECT_EQ(Sprintf("%v %v", list), "[1 a] %!v(MISSING)");
  // The same list wrapped in a span is spread, so both verbs find a value.
  EXPECT_EQ(Sprintf("%v %v", std::span<const Arg>(list)), "1 a");
  EXPECT_EQ(Errorf("%v", list).Text(), "[1 a]");
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{"x", "y"}), "[x y]");
}

TEST(SprintfTest, OwnedArgumentsFormatLaterOnAnotherThread) {
  // Declared outside the block so that the arguments outlive the strings, list and error they are
  // made from.
  Args args;
  {
    std::string text = "transient";
    std::vector<std::string> list = {"a", text};
    const Error err(text + " failed");
    args = {MakeArg(text), MakeArg(list), MakeArg(err), Arg::Bytes(text), Arg::Custom("T", text)};
    // Changing the sources before the block ends means an Arg that kept a view or reference would
    // print altered or dead memory instead of the expected words.
    text.assign("overwritten and freed soon");
    list.clear();
  }
  std::string out;
  std::thread t([&] { out = Sprintf("%s %v %v %s %v", std::span<const Arg>(args)); });
  // The join must come before out is read: it ends the thread's write to out and makes the result
  // visible here.
  t.join();
  EXPECT_EQ(out, "transient [a transient] transient failed transient transient");
}

}  // namespace
}  // namespace base
