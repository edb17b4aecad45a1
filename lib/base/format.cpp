/*
 * Renders Go-style format strings over a list of typed arguments, and builds errors from them. Run
 * walks the format, collects flags, width and precision for one verb at a time, and hands the next
 * argument to PrintArg, which picks a printer by the argument's type. Those printers choose a base
 * or quoting style and end in the Fmt functions, which append to one shared buffer. Mistakes in a
 * format never fail the call: they appear in the output as "%!" forms. Flags are shared by all
 * these steps, so a function that changes one for its own use puts it back before returning.
 */
#include "lib/base/format.h"

#include <algorithm>

#include "lib/base/strconv.h"

namespace base {
namespace {

// Index 16 holds the letter of the 0x prefix, so choosing a table sets the case of the digits and
// the prefix together.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";
constexpr char32_t kMaxRune = 0x10FFFF;
constexpr char32_t kRuneError = 0xFFFD;
// Go refuses widths and precisions above a million (BADWIDTH/BADPREC, or NOVERB when written
// in the format): a guard against a format or argument that would make the output absurd.
constexpr int kMaxWidth = 1'000'000;

// Widths count characters, not bytes: a two-byte "é" counts as 1.
int RuneCount(std::string_view s) {
  int n = 0;
  while (!s.empty()) {
    s.remove_prefix(static_cast<std::size_t>(DecodeRune(s).size));
    ++n;
  }
  return n;
}

// Reads a decimal number at i; false (and i at the end) when it is too large.
bool ParseNum(std::string_view s, std::size_t& i, int& num) {
  num = 0;
  bool is_num = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Testing before the multiplication keeps num at 10,000,009 or less, which cannot overflow an
    // int. Moving i to the end makes Run stop with %!(NOVERB).
    if (num > kMaxWidth) {
      i = s.size();
      num = 0;
      return false;
    }
    num = num * 10 + (s[i] - '0');
    is_num = true;
    ++i;
  }
  return is_num;
}

// The options of a single verb, reset at each '%'. The two present fields tell an explicit 0 from
// no number at all.
struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // %+v
  bool sharp_v = false;  // %#v
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

// One formatting run: Go's fmt printer state over an output text.
class Printer {
 public:
  Printer(std::span<const Arg> args, bool wrap_errors) : args_(args), wrap_errors_(wrap_errors) {}

  void Run(std::string_view format);
  std::string& out() { return buf_; }
  // The index of the first %w argument that holds an error, or -1.
  int wrapped() const { return wrapped_; }

 private:
  // ---- Padding and the basic pieces ----
  void WritePadding(int n) {
    // Text wider than the requested width gives a negative n and gets no padding.
    if (n <= 0) return;
    buf_.append(static_cast<std::size_t>(n), f_.zero ? '0' : ' ');
  }
  void Pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      buf_ += s;
      return;
    }
    // Width 5 with "ab" leaves 3 to fill. The text itself is never cut here.
    const int width = f_.wid - RuneCount(s);
    if (!f_.minus) {
      WritePadding(width);
      buf_ += s;
    } else {
      buf_ += s;
      WritePadding(width);
    }
  }
  std::string_view Truncate(std::string_view s) const {
    if (!f_.prec_present) return s;
    int n = f_.prec;
    std::size_t i = 0;
    while (i < s.size()) {
      // Cuts between characters: precision 2 on "héllo" stops at byte 3 and returns "hé".
      if (--n < 0) return s.substr(0, i);
      i += static_cast<std::size_t>(DecodeRune(s.substr(i)).size);
    }
    return s;
  }
  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtBool(bool v) { Pad(v ? "true" : "false"); }
  void FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);
  void FmtC(std::uint64_t c);
  void FmtQc(std::uint64_t c);
  void FmtUnicode(std::uint64_t u);
  void FmtFloatText(double v, int size, char verb, int prec);

  // ---- Per type ----
  void PrintArg(const Arg& a, char32_t verb, int depth);
  void BadVerb(const Arg* a, char32_t verb);
  void PrintInteger(const Arg& a, char32_t verb);
  void PrintFloat(const Arg& a, char32_t verb);
  void PrintString(const Arg& a, std::string_view s, char32_t verb);
  void PrintBytes(const Arg& a, char32_t verb, int depth);
  void PrintList(const Arg& a, char32_t verb, int depth);
  void PrintMap(const Arg& a, char32_t verb, int depth);

  // ---- Format parsing ----
  bool ArgNumber(std::string_view format, std::size_t& i);
  bool IntFromArg(int& num);

  std::span<const Arg> args_;
  // Set for Errorf only. Without it %w still prints, but no argument is remembered for wrapping.
  bool wrap_errors_;
  std::string buf_;
  Flags f_;
  // The next argument to use. Verbs and `*` both advance it, and an explicit "[n]" sets it.
  std::size_t arg_num_ = 0;
  // Stays set for the rest of the format once an index is seen, and turns off the report of
  // leftover arguments.
  bool reordered_ = false;
  // Reset for every verb; false makes that verb print as BADINDEX.
  bool good_arg_num_ = true;
  bool erroring_ = false;  // inside a bad-verb form: print values plainly
  int wrapped_ = -1;
};

// Builds the number backwards, lowest digit first, then adds zeros, prefix and sign, and reverses
// it once. For -255 under %#x the buffer grows from "ff" to "ffx0-" and ends as "-0xff".
void Printer::FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
  const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose positive form
  // does not fit in a signed one.
  if (negative) u = ~u + 1;
  // Two ways to ask for leading zeros: %.3d or %03d; with both, the 0 flag is ignored.
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // Precision 0 and value 0 print nothing but the padding.
    if (prec == 0 && u == 0) {
      const bool old_zero = f_.zero;
      // The zero flag is off for this moment so that the padding is blanks.
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old_zero;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    // The width becomes a digit count: %05d of -42 needs 4 digits after the sign and gives
    // "-0042". A 0x prefix is not taken off, so %#08x of 255 is "0x000000ff".
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;  // leave room for the sign
  }
  std::string num;
  do {
    num.push_back(digits[u % static_cast<unsigned>(base)]);
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  while (static_cast<int>(num.size()) < prec) num.push_back('0');
  if (f_.sharp) {
    switch (base) {
      case 2: num += "b0"; break;
      case 8:
        // One leading zero is enough: 8 becomes "010", while 0, or a number already padded with
        // zeros, stays as it is.
        if (num.back() != '0') num.push_back('0');
        break;
      case 16:
        num.push_back(digits[16]);
        num.push_back('0');
        break;
      default: break;
    }
  }
  // Reversed this is "0o", so 8 under %O prints "0o10".
  if (verb == 'O') num += "o0";
  if (negative) {
    num.push_back('-');
  } else if (f_.plus) {
    num.push_back('+');
  } else if (f_.space) {
    num.push_back(' ');
  }
  std::reverse(num.begin(), num.end());
  // Zero padding on the left was done above as precision.
  const bool old_zero = f_.zero;
  f_.zero = false;
  Pad(num);
  f_.zero = old_zero;
}

// Writes each byte as two hex digits straight into the buffer. The full width is worked out first
// because left padding must go out before the digits.
void Printer::FmtSbx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  // Precision counts input bytes here, not characters or hex digits.
  if (f_.prec_present && f_.prec < length) length = f_.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      // Three bytes need 6 digits. With the space flag that is 8, and with space and sharp 14, as
      // in "0xaa 0xbb 0xcc".
      if (f_.sharp) width *= 2;  // each byte gets its own 0x
      width += length - 1;       // and a blank between bytes
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    // Empty input, or precision 0, prints no prefix, only the padding.
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    buf_.push_back('0');
    buf_.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf_.push_back(' ');
      if (f_.sharp) {
        buf_.push_back('0');
        buf_.push_back(digits[16]);
      }
    }
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes of 0x80 and above
    // too.
    const auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    buf_.push_back(digits[c >> 4]);
    buf_.push_back(digits[c & 0xF]);
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void Printer::FmtQ(std::string_view s) {
  // Cutting before quoting makes the precision count source characters: %.2q of "abc" is "ab" in
  // quotes, with neither quotes nor escapes counted.
  s = Truncate(s);
  // Text that cannot stand between backquotes falls through to the double-quoted form.
  if (f_.sharp && CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    Pad(q);
    return;
  }
  Pad(f_.plus ? QuoteToAscii(s) : Quote(s));
}

void Printer::FmtC(std::uint64_t c) {
  // The check must come before the narrowing cast, which could turn a large number into a valid
  // character. Negative arguments arrive as huge unsigned values and become U+FFFD too.
  const char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  AppendRune(s, r);
  Pad(s);
}

void Printer::FmtQc(std::uint64_t c) {
  const char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  Pad(f_.plus ? QuoteRuneToAscii(r) : QuoteRune(r));
}

// Prints at least four hex digits, built backwards: 0x41 gives "14", then "1400+U", and reversed
// "U+0041".
void Printer::FmtUnicode(std::uint64_t u) {
  int prec = 4;
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string hex;
  std::uint64_t v = u;
  do {
    hex.push_back(kUpperDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(hex.size()) < prec) hex.push_back('0');
  hex += "+U";
  std::reverse(hex.begin(), hex.end());
  // The character is added after the reversal, which would otherwise scramble its UTF-8 bytes.
  // With the sharp flag 0x41 prints as "U+0041 'A'".
  if (f_.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    hex += " '";
    AppendRune(hex, static_cast<char32_t>(u));
    hex += "'";
  }
  const bool old_zero = f_.zero;
  // Width is filled with blanks even under the zero flag, as zeros before the "U" would not be
  // part of the number.
  f_.zero = false;
  Pad(hex);
  f_.zero = old_zero;
}

void Printer::FmtFloatText(double v, int size, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  // The number with room for a leading sign.
  std::string num = FormatFloat(v, verb, prec, size);
  // From here on num[0] is the sign and num[1] the first character of the value, which the tests
  // below rely on.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  // The space flag puts a blank where a plus would be, unless the plus flag is set too.
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool old_zero = f_.zero;
    f_.zero = false;
    // NaN loses the sign added above unless a flag asked for one. Infinity keeps it and prints as
    // "+Inf".
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = old_zero;
    return;
  }
  // The sharp flag forces a decimal point and, for %g, keeps trailing zeros.
  if (f_.sharp && verb != 'b') {
    // The number of significant digits still owed. %#g of 1.5 starts at 6, the two digits bring it
    // to 4, and four zeros give "1.50000". For verbs such as 'f' and 'e' it stays at 0 or below,
    // so only a missing point is added.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_point = false, saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        // The exponent is set aside so that the point and zeros go before it: "1e+21" becomes
        // "1.00000e+21".
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        // Zeros before the first nonzero digit are not significant, so 0.05 uses up only one of
        // the six.
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;
      }
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a leading 0 counts once
      num.push_back('.');
    }
    for (; digits > 0; --digits) num.push_back('0');
    num += tail;
  }
  // True when a sign is to be shown: the plus flag is set, or num[0] is a minus or a blank.
  if (f_.plus || num[0] != '+') {
    // With zero padding the sign goes before the zeros.
    if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      // %08.2f of -3.14159 has "-3.14", 5 characters, so the sign, 3 zeros and the digits give
      // "-0003.14".
      buf_.push_back(num[0]);
      WritePadding(f_.wid - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // The unwanted plus is dropped before padding so that it does not count towards the width.
  Pad(std::string_view(num).substr(1));
}

// Prints a verb that does not fit its argument, as in "%!d(string=boom)". The value goes back
// through PrintArg under 'v', which every type accepts, so this cannot call itself again. Width
// and the other flags still apply to the value inside.
void Printer::BadVerb(const Arg* a, char32_t verb) {
  // While this is set, errors and durations show their plain inner value instead of their text.
  erroring_ = true;
  buf_ += "%!";
  AppendRune(buf_, verb);
  buf_.push_back('(');
  if (a != nullptr && a->type() != Arg::Type::kNil) {
    buf_ += a->type_name();
    buf_.push_back('=');
    PrintArg(*a, 'v', 0);
  } else {
    buf_ += "<nil>";
  }
  buf_.push_back(')');
  erroring_ = false;
}

void Printer::PrintInteger(const Arg& a, char32_t verb) {
  const bool is_signed = a.type() == Arg::Type::kInt || a.type() == Arg::Type::kDuration;
  // Signed values travel as their 64-bit pattern; is_signed tells FmtInteger to read the sign
  // back.
  const std::uint64_t v = is_signed ? static_cast<std::uint64_t>(a.int_value()) : a.uint_value();
  switch (verb) {
    case 'v':
      if (f_.sharp_v && !is_signed) {
        // Go syntax of an unsigned number: 0x hex.
        const bool old_sharp = f_.sharp;
        // Run moved the sharp flag into sharp_v, so it is turned on here just long enough to get
        // the 0x prefix.
        f_.sharp = true;
        FmtInteger(v, 16, false, 'v', kLowerDigits);
        f_.sharp = old_sharp;
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      }
      break;
    case 'd': FmtInteger(v, 10, is_signed, verb, kLowerDigits); break;
    case 'b': FmtInteger(v, 2, is_signed, verb, kLowerDigits); break;
    case 'o':
    case 'O': FmtInteger(v, 8, is_signed, verb, kLowerDigits); break;
    case 'x': FmtInteger(v, 16, is_signed, verb, kLowerDigits); break;
    case 'X': FmtInteger(v, 16, is_signed, verb, kUpperDigits); break;
    case 'c': FmtC(v); break;
    case 'q': FmtQc(v); break;
    case 'U': FmtUnicode(v); break;
    default: BadVerb(&a, verb); break;
  }
}

void Printer::PrintFloat(const Arg& a, char32_t verb) {
  // Both float sizes arrive through float_value(), so the type name is what tells them apart.
  const int size = a.type_name() == "float32" ? 32 : 64;
  switch (verb) {
    case 'v': FmtFloatText(a.float_value(), size, 'g', -1); break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloatText(a.float_value(), size, static_cast<char>(verb), -1); break;
    case 'f':
    case 'e':
    case 'E': FmtFloatText(a.float_value(), size, static_cast<char>(verb), 6); break;
    case 'F': FmtFloatText(a.float_value(), size, 'f', 6); break;
    default: BadVerb(&a, verb); break;
  }
}

// A string, or the text of an error, duration or custom value, under a verb that takes text.
void Printer::PrintString(const Arg& a, std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      break;
    case 's': FmtS(s); break;
    case 'x': FmtSbx(s, kLowerDigits); break;
    case 'X': FmtSbx(s, kUpperDigits); break;
    case 'q': FmtQ(s); break;
    default: BadVerb(&a, verb); break;
  }
}

void Printer::PrintBytes(const Arg& a, char32_t verb, int depth) {
  const std::string& b = a.text();
  switch (verb) {
    case 'v':
    case 'd':
      if (f_.sharp_v) {
        // Arg::Bytes names its type "[]uint8", which is written as "[]byte" here. The bytes 1 and
        // 171 print as "[]byte{0x1, 0xab}".
        buf_ += a.type_name() == "[]uint8" ? "[]byte" : a.type_name();
        buf_.push_back('{');
        for (std::size_t i = 0; i < b.size(); ++i) {
          if (i > 0) buf_ += ", ";
          const bool old_sharp = f_.sharp;
          f_.sharp = true;
          FmtInteger(static_cast<unsigned char>(b[i]), 16, false, 'v', kLowerDigits);
          f_.sharp = old_sharp;
        }
        buf_.push_back('}');
      } else {
        buf_.push_back('[');
        for (std::size_t i = 0; i < b.size(); ++i) {
          if (i > 0) buf_.push_back(' ');
          // Width applies to each byte and not to the whole list: %3d of the bytes 1 and 2 is "[
          // 1   2]".
          FmtInteger(static_cast<unsigned char>(b[i]), 10, false, verb, kLowerDigits);
        }
        buf_.push_back(']');
      }
      break;
    case 's': FmtS(b); break;
    case 'x': FmtSbx(b, kLowerDigits); break;
    case 'X': FmtSbx(b, kUpperDigits); break;
    case 'q': FmtQ(b); break;
    default: {
      // Any other verb applies to each byte as a number.
      buf_.push_back('[');
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0) buf_.push_back(' ');
        // The raised depth skips the top-level handling of %T and %p, so those verbs are judged
        // against each number.
        PrintArg(Arg(static_cast<std::uint8_t>(b[i])), verb, depth + 1);
      }
      buf_.push_back(']');
      break;
    }
  }
}

// Verb and flags pass unchanged to every item, so width and precision apply per item and nested
// lists work by recursion.
void Printer::PrintList(const Arg& a, char32_t verb, int depth) {
  const auto& items = a.items();
  if (f_.sharp_v) {
    buf_ += a.type_name();
    buf_.push_back('{');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) buf_ += ", ";
      PrintArg(items[i], verb, depth + 1);
    }
    buf_.push_back('}');
    return;
  }
  buf_.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) buf_.push_back(' ');
    PrintArg(items[i], verb, depth + 1);
  }
  buf_.push_back(']');
}

void Printer::PrintMap(const Arg& a, char32_t verb, int depth) {
  const auto& items = a.items();
  if (f_.sharp_v) {
    buf_ += a.type_name();
    buf_.push_back('{');
  } else {
    buf_ += "map[";
  }
  // Keys and values alternate in one flat list, as Arg::Map lays them out, so the step is 2. Keys
  // "a" and "b" with values 1 and 2 print as "map[a:1 b:2]".
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (i > 0) buf_ += f_.sharp_v ? ", " : " ";
    PrintArg(items[i], verb, depth + 1);
    buf_.push_back(':');
    PrintArg(items[i + 1], verb, depth + 1);
  }
  buf_.push_back(f_.sharp_v ? '}' : ']');
}

// Chooses the printer for one argument. Depth is 0 for an argument taken from the format and
// higher inside a list, map or byte list; nil, %T and %p are treated differently at the top level.
void Printer::PrintArg(const Arg& a, char32_t verb, int depth) {
  if (a.type() == Arg::Type::kNil) {
    // Inside a list a nil element prints as <nil> under any verb.
    if (depth > 0 || verb == 'T' || verb == 'v') {
      // At the top level only %v and %T get here; %d of nil gives "%!d(<nil>)" instead.
      Pad("<nil>");
    } else {
      BadVerb(nullptr, verb);
    }
    return;
  }
  if (depth == 0) {
    if (verb == 'T') {
      FmtS(a.type_name());
      return;
    }
    if (verb == 'p') {
      BadVerb(&a, verb);
      return;
    }
  }
  if (verb == 'w') {
    // %w takes an error and prints it as %v.
    if (a.type() != Arg::Type::kError) {
      BadVerb(&a, verb);
      return;
    }
    // Run has already moved the flags as it does for %v, so only the verb needs changing.
    verb = 'v';
  }
  switch (a.type()) {
    case Arg::Type::kNil: break;
    case Arg::Type::kBool:
      if (verb == 't' || verb == 'v') {
        FmtBool(a.int_value() != 0);
      } else {
        BadVerb(&a, verb);
      }
      break;
    case Arg::Type::kInt:
    case Arg::Type::kUint: PrintInteger(a, verb); break;
    case Arg::Type::kFloat: PrintFloat(a, verb); break;
    case Arg::Type::kString: PrintString(a, a.text(), verb); break;
    case Arg::Type::kBytes: PrintBytes(a, verb, depth); break;
    case Arg::Type::kError:
      // The erroring_ case is reached, for example, by %p of an error, whose bad-verb form holds
      // "&{boom}".
      if (f_.sharp_v || erroring_) {
        // Go shows the value behind the error: a pointer to a struct holding the text.
        if (f_.sharp_v) {
          buf_ += "&errors.errorString{s:" + Quote(a.text()) + "}";
        } else {
          buf_ += "&{" + a.text() + "}";
        }
      } else if (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q') {
        PrintString(a, a.text(), verb);
      } else {
        // Other verbs reach the text field of the error value: "&{%!d(string=boom)}".
        buf_ += "&{";
        // The text is passed as a string argument so that a bad verb names the type "string" and
        // not the error's type.
        PrintString(Arg(a.text()), a.text(), verb);
        buf_.push_back('}');
      }
      break;
    case Arg::Type::kDuration:
      // The text form under the text verbs; a number (of nanoseconds) otherwise, and plainly
      // inside a bad-verb form, as Go does.
      if (!f_.sharp_v && !erroring_ &&
          (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q')) {
        // The temporary text lives until PrintString returns, so passing a view of it is valid.
        PrintString(a, FormatDuration(std::chrono::nanoseconds(a.int_value())), verb);
      } else {
        // %d of 1.5 seconds prints 1500000000.
        PrintInteger(a, verb);
      }
      break;
    case Arg::Type::kList: PrintList(a, verb, depth); break;
    case Arg::Type::kMap: PrintMap(a, verb, depth); break;
    case Arg::Type::kCustom: {
      // An empty plus text means %+v prints the same as %v.
      const std::string& text = (f_.plus_v && !a.plus_text().empty()) ? a.plus_text() : a.text();
      if (verb == 'v' && f_.sharp_v) {
        // Printed as given: PrintString would put quotes around it under %#v.
        FmtS(text);
      } else {
        PrintString(a, text, verb);
      }
      break;
    }
  }
}

// Reads "[n]" at i: the next argument becomes n (1-based). True when an index was read, even one
// out of range (which spoils the verb it belongs to).
bool Printer::ArgNumber(std::string_view format, std::size_t& i) {
  if (i >= format.size() || format[i] != '[') return false;
  // Set even when the index turns out to be malformed, so such a format reports no leftover
  // arguments.
  reordered_ = true;
  const std::string_view rest = format.substr(i);
  // At least three bytes: "[n]".
  if (rest.size() >= 3) {
    for (std::size_t j = 1; j < rest.size(); ++j) {
      if (rest[j] != ']') continue;
      std::size_t k = 1;
      int n = 0;
      // The digits must fill the whole space between the brackets. For "[2]d", j and k are both 2,
      // i moves on by 3 to the 'd', and the next argument is at position 1.
      const bool ok = ParseNum(rest.substr(0, j), k, n) && k == j;
      i += j + 1;
      if (ok && n >= 1 && static_cast<std::size_t>(n) <= args_.size()) {
        arg_num_ = static_cast<std::size_t>(n - 1);
        return true;
      }
      good_arg_num_ = false;
      // A well-formed number that is out of range still counts as an index, although the verb will
      // print as BADINDEX.
      return ok;
    }
  }
  good_arg_num_ = false;
  // With no closing bracket only the '[' is skipped, so "%[d" goes on to print "%!d(BADINDEX)".
  i += 1;
  return false;
}

// Takes the next argument as a width or precision (`*`); false when it is not a usable integer.
bool Printer::IntFromArg(int& num) {
  num = 0;
  if (arg_num_ >= args_.size()) return false;
  // The argument is used up even when its type or range is wrong, so the verb takes the one after
  // it.
  const Arg& a = args_[arg_num_++];
  bool ok = false;
  if (a.type() == Arg::Type::kInt) {
    // The range is checked on the 64-bit value, before the cast could cut it.
    if (a.int_value() >= -kMaxWidth && a.int_value() <= kMaxWidth) {
      num = static_cast<int>(a.int_value());
      ok = true;
    }
  } else if (a.type() == Arg::Type::kUint) {
    if (a.uint_value() <= static_cast<std::uint64_t>(kMaxWidth)) {
      num = static_cast<int>(a.uint_value());
      ok = true;
    }
  }
  return ok;
}

// Copies plain text up to each '%', then reads flags, index, width, precision, another index and
// the verb, in that order. Each part is optional except the verb. Whatever goes wrong is written
// into the output and the walk goes on, except when the format ends before a verb.
void Printer::Run(std::string_view format) {
  const std::size_t end = format.size();
  std::size_t i = 0;
  while (i < end) {
    good_arg_num_ = true;
    const std::size_t last = i;
    while (i < end && format[i] != '%') ++i;
    if (i > last) buf_.append(format.substr(last, i - last));
    if (i >= end) break;
    ++i;  // the '%'
    f_ = Flags{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;  // zeros pad on the left only
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }
    bool after_index = ArgNumber(format, i);
    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      f_.wid_present = IntFromArg(f_.wid);
      if (!f_.wid_present) buf_ += "%!(BADWIDTH)";
      if (f_.wid < 0) {
        // A negative width argument means left-justified.
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      // The index was spent on the width, so the verb may have its own: "%[2]*[1]d" with 7 and 5
      // prints 7 in a width of 5.
      after_index = false;
    } else {
      f_.wid_present = ParseNum(format, i, f_.wid);
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }
    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      after_index = ArgNumber(format, i);
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = IntFromArg(f_.prec);
        // A negative precision argument means none.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf_ += "%!(BADPREC)";
        after_index = false;
      } else {
        f_.prec_present = ParseNum(format, i, f_.prec);
        // A point with no digits means precision 0, so "%.s" prints nothing.
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }
    // Reads an index that stands right before the verb, as in "%5[2]d". One read earlier and not
    // yet used is kept.
    if (!after_index) ArgNumber(format, i);
    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }
    // Decoded as a whole character, so an unknown verb outside ASCII appears intact in the error
    // form.
    const DecodedRune d = DecodeRune(format.substr(i));
    const char32_t verb = d.rune;
    i += static_cast<std::size_t>(d.size);
    if (verb == '%') {
      buf_.push_back('%');  // takes no argument and ignores width and precision
    } else if (!good_arg_num_) {
      buf_ += "%!";
      AppendRune(buf_, verb);
      buf_ += "(BADINDEX)";
    } else if (arg_num_ >= args_.size()) {
      buf_ += "%!";
      AppendRune(buf_, verb);
      buf_ += "(MISSING)";
    } else {
      if (verb == 'w' || verb == 'v') {
        // Only the first %w that holds an error is remembered. Later ones print their text but are
        // not wrapped.
        if (verb == 'w' && wrap_errors_ && wrapped_ < 0 && args_[arg_num_].type() == Arg::Type::kError) {
          wrapped_ = static_cast<int>(arg_num_);
        }
        // Moved, not copied: otherwise numbers inside a %+v list would print with plus signs, and
        // those in %#v with prefixes.
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      PrintArg(args_[arg_num_], verb, 0);
      // Advances after a bad verb too, so later verbs keep their own arguments.
      ++arg_num_;
    }
  }
  // Arguments left over, unless the format picked arguments by index.
  if (!reordered_ && arg_num_ < args_.size()) {
    // Clears the last verb's flags, which would otherwise pad or cut the leftovers. Format "x"
    // with one extra string "y" gives "x%!(EXTRA string=y)".
    f_ = Flags{};
    buf_ += "%!(EXTRA ";
    for (std::size_t k = arg_num_; k < args_.size(); ++k) {
      if (k > arg_num_) buf_ += ", ";
      if (args_[k].type() == Arg::Type::kNil) {
        buf_ += "<nil>";
      } else {
        buf_ += args_[k].type_name();
        buf_.push_back('=');
        PrintArg(args_[k], 'v', 0);
      }
    }
    buf_.push_back(')');
  }
}

}  // namespace

// Names depend on size alone, and four bytes read as "int", not "int32". They show up under %T and
// in bad-verb forms.
const char* Arg::SignedName(std::size_t size) {
  switch (size) {
    case 1: return "int8";
    case 2: return "int16";
    case 4: return "int";
    default: return "int64";
  }
}

const char* Arg::UnsignedName(std::size_t size) {
  switch (size) {
    case 1: return "uint8";
    case 2: return "uint16";
    case 4: return "uint";
    default: return "uint64";
  }
}

Arg Arg::List(std::vector<Arg> items, std::string type_name) {
  Arg a;
  a.type_ = Type::kList;
  a.type_name_ = std::move(type_name);
  // The items sit in one shared vector that cannot change after this point.
  a.items_ = std::make_shared<const std::vector<Arg>>(std::move(items));
  return a;
}

Arg Arg::Map(std::vector<std::pair<Arg, Arg>> entries, std::string type_name) {
  // Go prints maps in key order: numbers by value, texts by bytes, false before true; keys of
  // other kinds keep the order they were given in.
  auto less = [](const Arg& a, const Arg& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
      case Type::kBool:
      case Type::kInt:
      case Type::kDuration: return a.int_value() < b.int_value();
      case Type::kUint: return a.uint_value() < b.uint_value();
      case Type::kFloat: return a.float_value() < b.float_value();
      case Type::kString:
      case Type::kBytes: return a.text() < b.text();
      default: return false;
    }
  };
  // The stable sort keeps entries with equal keys in the order given; duplicates are not merged.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& x, const auto& y) { return less(x.first, y.first); });
  // Flattened to key, value, key, value, the layout PrintMap steps through.
  std::vector<Arg> items;
  items.reserve(entries.size() * 2);
  for (auto& [k, v] : entries) {
    items.push_back(std::move(k));
    items.push_back(std::move(v));
  }
  Arg a;
  a.type_ = Type::kMap;
  a.type_name_ = std::move(type_name);
  a.items_ = std::make_shared<const std::vector<Arg>>(std::move(items));
  return a;
}

Arg Arg::Bytes(std::string bytes) {
  Arg a;
  a.type_ = Type::kBytes;
  a.s_ = std::move(bytes);
  // PrintBytes compares against this exact name to write "[]byte" under %#v.
  a.type_name_ = "[]uint8";
  return a;
}

Arg Arg::Custom(std::string type_name, std::string text, std::string plus_text) {
  Arg a;
  a.type_ = Type::kCustom;
  a.type_name_ = std::move(type_name);
  a.s_ = std::move(text);
  a.plus_s_ = std::move(plus_text);
  return a;
}

std::string Sprintf(std::string_view format, std::span<const Arg> args) {
  Printer p(args, false);
  p.Run(format);
  // out() returns a reference, so the move is needed to hand over the buffer without copying it.
  return std::move(p.out());
}

Error Errorf(std::string_view format, std::span<const Arg> args) {
  Printer p(args, true);
  p.Run(format);
  if (p.wrapped() >= 0) {
    // wrapped() is an index into args and is set only for an argument that holds an error. The
    // result has the formatted text and kind kOther, and Is() still finds the kind of the wrapped
    // error.
    return Error(std::move(p.out()), *args[static_cast<std::size_t>(p.wrapped())].error());
  }
  return Error(std::move(p.out()));
}

}  // namespace base
