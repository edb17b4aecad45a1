#pragma once
// Go-style text formatting for the system's message texts ("CRON offline_queue_in: %v",
// "UNDEFINED ENV: %q"). Arguments are captured as owned copies (Arg), so a log message can be
// kept and formatted later on another thread without pointing into request data.
// All functions are pure and safe from any thread.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"

namespace base {

// An owned copy of one format argument. Integers name their Go types by size (a 32-bit int is
// Go's "int", 64-bit ones "int64"), so %T and the "%!d(int=5)" forms read as Go's would.
class Arg {
 public:
  enum class Type { kNil, kBool, kInt, kUint, kFloat, kString, kBytes, kError, kDuration, kList, kMap, kCustom };

  Arg() = default;  // nil: %v prints "<nil>"
  Arg(std::nullptr_t) {}
  Arg(bool v) : type_(Type::kBool), i_(v), type_name_("bool") {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Arg(T v) : type_(Type::kInt), i_(v), type_name_(SignedName(sizeof(T))) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Arg(T v) : type_(Type::kUint), u_(v), type_name_(UnsignedName(sizeof(T))) {}
  Arg(float v) : type_(Type::kFloat), f_(v), type_name_("float32") {}
  Arg(double v) : type_(Type::kFloat), f_(v), type_name_("float64") {}
  Arg(std::string v) : type_(Type::kString), s_(std::move(v)), type_name_("string") {}
  Arg(std::string_view v) : Arg(std::string(v)) {}
  Arg(const char* v) : Arg(std::string(v)) {}
  Arg(const Error& e)
      : type_(Type::kError),
        s_(e.Text()),
        type_name_(e.Cause() != nullptr ? "*fmt.wrapError" : "*errors.errorString"),
        error_(e) {}
  // Any std::chrono duration is Go's time.Duration, counted in nanoseconds.
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d)
      : type_(Type::kDuration),
        i_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()),
        type_name_("time.Duration") {}
  // A list (Go slice): %v prints "[a b c]".
  static Arg List(std::vector<Arg> items, std::string type_name = "[]interface {}");
  // A map: %v prints "map[k1:v1 k2:v2]" with the keys sorted as Go sorts them (numbers by
  // value, texts by bytes); items() then holds keys and values alternately.
  static Arg Map(std::vector<std::pair<Arg, Arg>> entries,
                 std::string type_name = "map[interface {}]interface {}");
  // Raw bytes ([]byte): %s prints them as text, %x as hex, %v as "[1 2 3]".
  static Arg Bytes(std::string bytes);
  // A value of one of our own types: `text` is its %v/%s form, `plus_text` its %+v form
  // (empty: same as text), `type_name` what %T prints.
  static Arg Custom(std::string type_name, std::string text, std::string plus_text = {});

  Type type() const { return type_; }
  const std::string& type_name() const { return type_name_; }
  std::int64_t int_value() const { return i_; }
  std::uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  const std::string& text() const { return s_; }             // string, bytes, error, custom %v
  const std::string& plus_text() const { return plus_s_; }   // custom %+v
  const std::vector<Arg>& items() const { return *items_; }  // list, map
  const Error* error() const { return error_ ? &*error_ : nullptr; }

 private:
  static const char* SignedName(std::size_t size);
  static const char* UnsignedName(std::size_t size);

  Type type_ = Type::kNil;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
  std::string plus_s_;
  std::string type_name_;
  std::shared_ptr<const std::vector<Arg>> items_;
  std::optional<Error> error_;
};

// Types of our own become arguments through an ADL-found `ToArg(const T&) -> Arg`.
template <class T>
concept HasToArg = requires(const T& v) {
  { ToArg(v) } -> std::same_as<Arg>;
};

using Args = std::vector<Arg>;

namespace format_detail {
template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};
}  // namespace format_detail

// The argument for any value: ToArg when the type has one; a std::vector becomes a list
// ("[]string", "[]int64"; a vector of bytes becomes []byte), a std::map a map ("map[string]int64");
// a std::optional becomes its value,
// or nil ("<nil>", as Go prints a nil error or pointer) when empty.
template <class T>
Arg MakeArg(const T& v) {
  if constexpr (HasToArg<T>) {
    return ToArg(v);
  } else if constexpr (std::same_as<T, std::vector<Arg>>) {
    return Arg::List(v);
  } else if constexpr (format_detail::IsVector<T>::value) {
    using E = typename T::value_type;
    if constexpr (std::same_as<E, std::uint8_t>) {
      return Arg::Bytes(std::string(v.begin(), v.end()));
    } else {
      std::vector<Arg> items;
      items.reserve(v.size());
      for (const auto& e : v) items.push_back(MakeArg(e));
      std::string type_name = "[]interface {}";
      if constexpr (std::is_default_constructible_v<E>) type_name = "[]" + MakeArg(E{}).type_name();
      return Arg::List(std::move(items), std::move(type_name));
    }
  } else if constexpr (format_detail::IsMap<T>::value) {
    using K = typename T::key_type;
    using V = typename T::mapped_type;
    std::vector<std::pair<Arg, Arg>> entries;
    entries.reserve(v.size());
    for (const auto& [key, value] : v) entries.emplace_back(MakeArg(key), MakeArg(value));
    std::string type_name = "map[interface {}]interface {}";
    if constexpr (std::is_default_constructible_v<K> && std::is_default_constructible_v<V>) {
      type_name = "map[" + MakeArg(K{}).type_name() + "]" + MakeArg(V{}).type_name();
    }
    return Arg::Map(std::move(entries), std::move(type_name));
  } else if constexpr (format_detail::IsOptional<T>::value) {
    return v.has_value() ? MakeArg(*v) : Arg();
  } else {
    return Arg(v);
  }
}

// Formats as Go's fmt.Sprintf: the verbs %v %+v %#v %q %#q %s %d %x %X %o %O %b %c %U %f %F %e
// %E %g %G %t %T %w %%, the flags + - # 0 and space, width and precision (also `*` and "[n]"
// argument indexes). A wrong or missing argument is written in Go's "%!d(string=x)",
// "%!v(MISSING)", "%!(EXTRA string=x)", "%!(NOVERB)", "%!(BADWIDTH)" and "%!(BADPREC)" forms
// instead of failing. %w prints an error as %v does (Go allows it only in Errorf; we print it
// everywhere, so a format can serve both); %w of anything else is "%!w(string=x)".
// %p has no meaning here: it is always the bad-verb form.
//
// The arguments are either listed (each becomes one Arg through MakeArg; a list among them,
// Args included, is one argument printed as "[a b]", as Go prints a slice) or handed over as
// one std::span<const Arg>, which is spread as the argument list (Go's args...).
std::string Sprintf(std::string_view format, std::span<const Arg> args);

template <class... T>
std::string Sprintf(std::string_view format, const T&... args) {
  const Arg captured[] = {Arg(), MakeArg(args)...};
  return Sprintf(format, std::span<const Arg>(captured + 1, sizeof...(T)));
}

// Sprintf into an Error; the first %w argument becomes the wrapped cause (Is() looks through it).
Error Errorf(std::string_view format, std::span<const Arg> args);

template <class... T>
Error Errorf(std::string_view format, const T&... args) {
  const Arg captured[] = {Arg(), MakeArg(args)...};
  return Errorf(format, std::span<const Arg>(captured + 1, sizeof...(T)));
}

}  // namespace base
