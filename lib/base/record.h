#pragma once
// Records declared once with their keys, then written and read as JSON the way Go's
// encoding/json does, and decoded strictly from YAML. A record lists its fields in order:
//
//   struct Office {
//     null::Int64 OfficeId;
//     null::String OfficeName;
//     null::Int64 Subnet;                 // not exchanged: simply not listed
//     std::vector<std::string> Tags;
//     std::optional<Manager_t> Manager;   // a pointer field: null or absent when empty
//     ULVO_RECORD(Office,
//                 ULVO_FIELD(OfficeId, "office_id"),
//                 ULVO_FIELD(OfficeName, "office_name"),
//                 ULVO_FIELD(Tags, "tags", base::kOmitEmpty),
//                 ULVO_FIELD(Manager, "manager", base::kOmitEmpty));
//   };
//
//   Result<std::string> text = base::ToJson(office);
//   Status st = base::FromJson(text, office);
//   Status st = base::DecodeYaml(node, config);   // strict: a key outside the record fails
//
// Writing walks the fields in order. Options: kOmitEmpty (Go's ",omitempty": a false bool, 0,
// "", an empty list or map, a missing optional; a type of the value protocol only when it says
// IsJsonEmpty, so nullable values are always written) and kQuoted (Go's ",string": an integer,
// float, bool or text written inside a JSON string and read back from one). A field Go tags "-"
// is left out of the list. ULVO_EMBED(member) embeds a record as Go embeds a struct: its keys
// stand at this level, and of several fields with one key the least embedded wins (two at the
// same depth hide each other).
//
// Reading matches each key of the input as Go does: the exact key first, else one that equals
// it under Unicode case folding; a later duplicate wins; unknown keys are ignored. JSON null
// leaves a plain field as it was, empties a list or map and resets an optional; a value of the
// protocol gets the null itself. A value of the wrong kind (a string for an integer, 1e3 or 300
// for a small integer) is an error "json: cannot unmarshal number 1e3 into Go struct field
// Office.office_id of type int64"; as in Go the other fields are still read and the first such
// error is returned at the end, while an error of a ReadJson method stops the read at once.
// Either way the record may be partly filled.
//
// Field types: bool, every integer width, float and double, std::string, std::vector<T> (always
// written, [] when empty), std::optional<std::vector<T>> (a list that can be null: nullopt
// writes null), std::map<std::string or integer, T> (keys written sorted as texts, as Go
// does), nested records, std::optional<T> (a pointer field), RawJson, std::chrono::nanoseconds
// (Go's time.Duration: nanoseconds in JSON, "1m30s" or nanoseconds in YAML) and any type of the
// value protocols of json.h / yaml.h.
//
// Go's int is 64 bits: declare such fields std::int64_t (an int field is named int32 in errors).
//
// Everything here is pure and safe from any thread; the key tables are built once per record
// type on first use.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/yaml.h"

namespace base {

// Field options, combined with |.
inline constexpr unsigned kOmitEmpty = 1;  // Go ",omitempty"
inline constexpr unsigned kQuoted = 2;     // Go ",string"
inline constexpr unsigned kEmbed = 4;      // Go's embedded struct: its fields at this level

template <class T, class M>
struct FieldDef {
  using Record = T;
  using Member = M;
  M T::*member;
  std::string_view key;
  unsigned options;
};

template <class T, class M>
constexpr FieldDef<T, M> Field(M T::*member, std::string_view key, unsigned options = 0) {
  return {member, key, options};
}

// Declares the record's name (for error texts) and its fields, inside the struct.
#define ULVO_RECORD(Type, ...) ULVO_RECORD_NAMED(Type, #Type, __VA_ARGS__)
// The same with the name the error texts give the record ("config.Config_t").
#define ULVO_RECORD_NAMED(Type, name, ...)                   \
  static constexpr std::string_view kRecordName = name;      \
  static constexpr auto Fields() {                           \
    using UlvoRecordSelf = Type;                             \
    return std::make_tuple(__VA_ARGS__);                     \
  }
// One field: the member, its key, optionally options.
#define ULVO_FIELD(member, ...) ::base::Field(&UlvoRecordSelf::member, __VA_ARGS__)
// An embedded record (Go's anonymous struct field, or YAML's ",inline"): its fields are
// exchanged as if they were this record's own, at this place. The member may be a record or
// an optional record (Go's embedded pointer: nothing written while empty, made when read).
#define ULVO_EMBED(member) ::base::Field(&UlvoRecordSelf::member, "", ::base::kEmbed)

template <class T>
concept Record = requires { T::Fields(); };

// A record's JSON table (its writers and readers, one per field) compiled once for the program
// instead of in every source that writes or reads the record: the header that defines record T
// says ULVO_RECORD_EXTERN(T) after it, at global scope, and one source of its package says
// ULVO_RECORD_INSTANCE(T). Nothing else changes; a record without them is compiled where used.
// A build of a few sources that does not link the records' packages (the fuzz targets) defines
// ULVO_RECORD_TABLES_WHERE_USED and compiles every table where it is used, as before.
#ifdef ULVO_RECORD_TABLES_WHERE_USED
#define ULVO_RECORD_EXTERN(T)
#else
#define ULVO_RECORD_EXTERN(T) \
  extern template const ::base::record_detail::FlatTable<T>& ::base::record_detail::FlatOf<T, true>();
#endif
#define ULVO_RECORD_INSTANCE(T) \
  template const ::base::record_detail::FlatTable<T>& ::base::record_detail::FlatOf<T, true>();

namespace record_detail {

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
inline constexpr auto kFields = T::Fields();

template <class T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_const_t<decltype(kFields<T>)>>;

// Go's name of a type in its messages.
template <class T>
std::string TypeName() {
  if constexpr (Record<T>) {
    return std::string(T::kRecordName);
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (kIsInteger<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return "json.RawMessage";
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    return "time.Duration";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[" + TypeName<typename T::key_type>() + "]" + TypeName<typename T::mapped_type>();
  } else if constexpr (IsOptional<T>::value) {
    if constexpr (IsVector<typename T::value_type>::value) {
      return TypeName<typename T::value_type>();
    } else {
      return "*" + TypeName<typename T::value_type>();
    }
  } else {
    return "value";
  }
}

// ---- Key tables ----

// Unicode simple case folding of a key (Go's fold for struct field names); ASCII stays fast.
std::string FoldKey(std::string_view key);

// Field indexes by exact key and by folded key; the first declared field wins a folded tie,
// as in Go.
class KeyTable {
 public:
  explicit KeyTable(std::vector<std::string_view> keys);
  // The field index for an input key, or -1.
  int Find(std::string_view key) const;
  int FindExact(std::string_view key) const;

 private:
  std::vector<std::pair<std::string_view, int>> exact_;
  std::vector<std::pair<std::string, int>> folded_;
};

template <class T>
struct FlatTable;
// The record's fields with those of embedded records brought up to its level, for JSON or for
// YAML (built once per record type on first use).
template <class T, bool kJson>
const FlatTable<T>& FlatOf();

// ---- Writing ----

template <class V>
bool IsEmpty(const V& v) {
  if constexpr (JsonEmptiable<V>) {
    return v.IsJsonEmpty();
  } else if constexpr (JsonWritable<V> || Record<V>) {
    return false;
  } else if constexpr (std::is_same_v<V, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<V>) {
    return v == 0;
  } else if constexpr (std::is_same_v<V, std::chrono::nanoseconds>) {
    return v.count() == 0;
  } else if constexpr (std::is_same_v<V, std::string> || IsVector<V>::value || IsMap<V>::value) {
    return v.empty();
  } else if constexpr (IsOptional<V>::value) {
    if constexpr (IsVector<typename V::value_type>::value || IsMap<typename V::value_type>::value) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else {
    return false;
  }
}

template <class V>
void Write(JsonWriter& w, const V& v);

template <class K>
std::string MapKeyText(const K& k) {
  if constexpr (std::is_same_v<K, std::string>) {
    return k;
  } else {
    static_assert(kIsInteger<K>, "map keys are texts or integers");
    return std::to_string(k);
  }
}

template <class M>
void WriteMap(JsonWriter& w, const M& m) {
  w.BeginObject();
  if constexpr (std::is_same_v<typename M::key_type, std::string>) {
    for (const auto& [k, v] : m) {  // std::map orders texts bytewise, as Go sorts them
      w.Key(k);
      Write(w, v);
    }
  } else {
    std::vector<std::pair<std::string, const typename M::mapped_type*>> sorted;
    sorted.reserve(m.size());
    for (const auto& [k, v] : m) sorted.emplace_back(MapKeyText(k), &v);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : sorted) {
      w.Key(k);
      Write(w, *v);
    }
  }
  w.EndObject();
}

template <class V>
void WriteQuoted(JsonWriter& w, const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    w.QuotedBool(v);
  } else if constexpr (kIsInteger<V> && std::is_signed_v<V>) {
    w.QuotedInt(v);
  } else if constexpr (kIsInteger<V>) {
    w.QuotedUint(v);
  } else if constexpr (std::is_floating_point_v<V>) {
    w.QuotedFloat(v, sizeof(V) == 4 ? 32 : 64);
  } else if constexpr (std::is_same_v<V, std::string>) {
    std::string inner;
    AppendJsonString(inner, v);
    w.String(inner);
  } else {
    Write(w, v);  // Go ignores ",string" on other kinds
  }
}

template <class T>
void WriteRecord(JsonWriter& w, const T& r);

// A long list sizes the writer's buffer from its first elements: a listing of thousands of
// records then fills one buffer instead of copying itself through every doubling. The estimate
// is capped, so one large element in front costs address space at most, never a failure.
inline constexpr std::size_t kSizedListMin = 64;
inline constexpr std::size_t kSizedListSample = 8;
inline constexpr std::size_t kSizedListCap = std::size_t{256} << 20;

template <class V>
void WriteElements(JsonWriter& w, const V& v) {
  const std::size_t n = v.size();
  std::size_t i = 0;
  if (n >= kSizedListMin) {
    const std::size_t before = w.Size();
    for (; i < kSizedListSample; ++i) Write(w, v[i]);
    const std::size_t sample = w.Size() - before;
    // An eighth over the estimate, for the lengths that grow along the list (ids, counters).
    const std::size_t estimate = sample / kSizedListSample * n / 8 * 9 + 64;
    w.Reserve(w.Size() + std::min(estimate, kSizedListCap));
  }
  for (; i < n; ++i) Write(w, v[i]);
}

template <class V>
void Write(JsonWriter& w, const V& v) {
  if constexpr (JsonWritable<V>) {
    v.WriteJson(w);
  } else if constexpr (Record<V>) {
    WriteRecord(w, v);
  } else if constexpr (std::is_same_v<V, bool>) {
    w.Bool(v);
  } else if constexpr (kIsInteger<V> && std::is_signed_v<V>) {
    w.Int(v);
  } else if constexpr (kIsInteger<V>) {
    w.Uint(v);
  } else if constexpr (std::is_floating_point_v<V>) {
    w.Float(v, sizeof(V) == 4 ? 32 : 64);
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<V, std::chrono::nanoseconds>) {
    w.Int(v.count());  // Go writes a time.Duration as its count of nanoseconds
  } else if constexpr (IsVector<V>::value) {
    w.BeginArray();
    WriteElements(w, v);
    w.EndArray();
  } else if constexpr (IsMap<V>::value) {
    WriteMap(w, v);
  } else if constexpr (IsOptional<V>::value) {
    if (v) {
      Write(w, *v);
    } else {
      w.Null();
    }
  } else {
    static_assert(sizeof(V) == 0, "type cannot be written as JSON");
  }
}

// ---- Reading ----

// What a read carries down: the first type error (Go goes on after it) and where we are.
struct ReadState {
  std::optional<Error> saved;
  std::vector<std::string_view> path;  // the keys from the outermost record
  std::string_view record;             // the innermost record's name
};

// Saves Go's "json: cannot unmarshal <what> into Go struct field R.a.b of type T".
void SaveTypeError(ReadState& st, std::string_view what, const std::string& type);
// Saves any other error, such as the misuse of ",string".
void SaveError(ReadState& st, std::string text);

Result<std::int64_t> ParseJsonInt(std::string_view raw, int bits);
Result<std::uint64_t> ParseJsonUint(std::string_view raw, int bits);
Result<double> ParseJsonFloat(std::string_view raw, int bits);

template <class V>
Status Read(const JsonValue& j, V& v, ReadState& st);

template <class V>
void Mismatch(const JsonValue& j, ReadState& st) {
  SaveTypeError(st, j.KindName(), TypeName<V>());
}

template <class V>
void ReadNumber(const JsonValue& j, V& v, ReadState& st) {
  if constexpr (std::is_floating_point_v<V>) {
    auto r = ParseJsonFloat(j.Raw(), sizeof(V) == 4 ? 32 : 64);
    if (!r) return SaveTypeError(st, "number " + std::string(j.Raw()), TypeName<V>());
    v = static_cast<V>(*r);
  } else if constexpr (std::is_signed_v<V>) {
    auto r = ParseJsonInt(j.Raw(), sizeof(V) * 8);
    if (!r) return SaveTypeError(st, "number " + std::string(j.Raw()), TypeName<V>());
    v = static_cast<V>(*r);
  } else {
    auto r = ParseJsonUint(j.Raw(), sizeof(V) * 8);
    if (!r) return SaveTypeError(st, "number " + std::string(j.Raw()), TypeName<V>());
    v = static_cast<V>(*r);
  }
}

// Go's ",string": the value comes inside a JSON string.
template <class V>
Status ReadQuoted(const JsonValue& j, V& v, ReadState& st) {
  constexpr bool kScalar = std::is_arithmetic_v<V> || std::is_same_v<V, std::string>;
  if constexpr (!kScalar) {
    return Read(j, v, st);
  } else {
    if (j.IsNull()) return {};
    auto invalid = [&](std::string_view what) {
      SaveError(st, "json: invalid use of ,string struct tag, trying to unmarshal " + std::string(what) +
                        " into " + TypeName<V>());
    };
    if (!j.IsString()) {
      invalid("unquoted value");
      return {};
    }
    auto inner = ParseJson(j.AsString());
    std::string quoted;
    AppendJsonString(quoted, j.AsString());
    if (!inner) {
      invalid(quoted);
      return {};
    }
    const JsonValue& x = inner->Root();
    if (x.IsNull()) return {};
    if constexpr (std::is_same_v<V, bool>) {
      if (!x.IsBool()) return invalid(quoted), Status{};
      v = x.AsBool();
    } else if constexpr (std::is_arithmetic_v<V>) {
      if (!x.IsNumber()) return invalid(quoted), Status{};
      ReadNumber(x, v, st);
    } else {
      if (!x.IsString()) return invalid(quoted), Status{};
      v.assign(x.AsString());
    }
    return {};
  }
}

template <class T>
Status ReadRecord(const JsonValue& j, T& r, ReadState& st);

template <class K>
bool ParseMapKey(std::string_view text, K& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    key.assign(text);
    return true;
  } else {
    static_assert(kIsInteger<K>, "map keys are texts or integers");
    if constexpr (std::is_signed_v<K>) {
      auto r = ParseJsonInt(text, sizeof(K) * 8);
      if (!r) return false;
      key = static_cast<K>(*r);
    } else {
      auto r = ParseJsonUint(text, sizeof(K) * 8);
      if (!r) return false;
      key = static_cast<K>(*r);
    }
    return true;
  }
}

template <class V>
Status Read(const JsonValue& j, V& v, ReadState& st) {
  if constexpr (JsonReadable<V>) {
    return v.ReadJson(j);
  } else if constexpr (Record<V>) {
    return ReadRecord(j, v, st);
  } else if constexpr (IsOptional<V>::value) {
    if (j.IsNull()) {
      v.reset();
      return {};
    }
    if (!v) v.emplace();
    return Read(j, *v, st);
  } else {
    if (j.IsNull()) {
      if constexpr (IsVector<V>::value || IsMap<V>::value) v.clear();
      return {};
    }
    if constexpr (std::is_same_v<V, bool>) {
      if (!j.IsBool()) return Mismatch<V>(j, st), Status{};
      v = j.AsBool();
    } else if constexpr (std::is_arithmetic_v<V>) {
      if (!j.IsNumber()) return Mismatch<V>(j, st), Status{};
      ReadNumber(j, v, st);
    } else if constexpr (std::is_same_v<V, std::string>) {
      if (!j.IsString()) return Mismatch<V>(j, st), Status{};
      v.assign(j.AsString());
    } else if constexpr (std::is_same_v<V, std::chrono::nanoseconds>) {
      if (!j.IsNumber()) return Mismatch<V>(j, st), Status{};
      std::int64_t count = v.count();
      ReadNumber(j, count, st);
      v = std::chrono::nanoseconds(count);
    } else if constexpr (IsVector<V>::value) {
      if (!j.IsArray()) return Mismatch<V>(j, st), Status{};
      // As Go: elements already there are read into, new ones start from their zero value,
      // and the list ends where the input ends.
      const auto items = j.Items();
      if (v.size() > items.size()) v.resize(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == v.size()) v.emplace_back();
        if (Status s = Read(items[i], v[i], st); !s) return s;
      }
    } else if constexpr (IsMap<V>::value) {
      if (!j.IsObject()) return Mismatch<V>(j, st), Status{};
      for (const JsonMember& m : j.Members()) {
        typename V::key_type key{};
        if (!ParseMapKey(m.key, key)) {
          SaveTypeError(st, "number " + std::string(m.key), TypeName<typename V::key_type>());
          continue;
        }
        typename V::mapped_type elem{};
        if (Status s = Read(m.value, elem, st); !s) return s;
        v.insert_or_assign(std::move(key), std::move(elem));
      }
    } else {
      static_assert(sizeof(V) == 0, "type cannot be read from JSON");
    }
  }
  return {};
}

// ---- YAML ----

// What a YAML decoding carries down: every error, each with its line (Go gathers them all),
// and where the decoding is, for errors that name the key instead of the value.
struct YamlState {
  std::vector<std::string> errors;
  bool hide_values = false;
  std::vector<std::string> path;  // field keys, ["map key"] and [index] from the root
  std::vector<int> key_lines;     // the line of each step's key (0 for a list index)
  void Add(const YamlNode& n, std::string_view text);
  void Add(const YamlNode& n, const Error& e) { Add(n, e.Text()); }
};

// Keeps one step of the path while a nested value is decoded.
class YamlPathStep {
 public:
  YamlPathStep(YamlState& st, std::string step, int key_line = 0) : st_(st) {
    st_.path.push_back(std::move(step));
    st_.key_lines.push_back(key_line);
  }
  ~YamlPathStep() {
    st_.path.pop_back();
    st_.key_lines.pop_back();
  }
  YamlPathStep(const YamlPathStep&) = delete;
  YamlPathStep& operator=(const YamlPathStep&) = delete;

 private:
  YamlState& st_;
};
std::string YamlMapStep(const YamlNode& key);

void YamlTypeError(YamlState& st, const YamlNode& n, const std::string& type);
// Strict keys: the index of `key` in the record, an error for an unknown or repeated key.
int YamlFindKey(YamlState& st, const KeyTable& table, const YamlPair& pair, std::vector<int>& seen_line,
                std::string_view record);

template <class V>
void Decode(const YamlNode& n, V& v, YamlState& st);

template <class V>
void DecodeScalar(const YamlNode& n, V& v, YamlState& st) {
  auto take = [&](auto r) {
    if (r) {
      v = static_cast<V>(*r);
    } else if (st.hide_values) {
      YamlTypeError(st, n, TypeName<V>());
    } else {
      st.Add(n, r.error());
    }
  };
  if constexpr (std::is_same_v<V, bool>) {
    take(n.AsBool());
  } else if constexpr (kIsInteger<V> && std::is_signed_v<V>) {
    take(n.AsInt(sizeof(V) * 8));
  } else if constexpr (kIsInteger<V>) {
    take(n.AsUint(sizeof(V) * 8));
  } else if constexpr (std::is_floating_point_v<V>) {
    take(n.AsFloat());
  } else if constexpr (std::is_same_v<V, std::string>) {
    take(n.AsString());
  } else {
    take(n.AsDuration());
  }
}

template <class T>
void DecodeRecord(const YamlNode& n, T& r, YamlState& st);

template <class V>
void Decode(const YamlNode& n, V& v, YamlState& st) {
  if constexpr (YamlCodec<V>) {
    if (Status s = v.ReadYaml(n); !s) st.Add(n, s.error());
  } else if constexpr (Record<V>) {
    DecodeRecord(n, v, st);
  } else if constexpr (IsOptional<V>::value) {
    if (n.IsNull()) {
      v.reset();
      return;
    }
    if (!v) v.emplace();
    Decode(n, *v, st);
  } else if constexpr (IsVector<V>::value) {
    if (n.IsNull()) {
      v.clear();
      return;
    }
    if (!n.IsSequence()) return YamlTypeError(st, n, TypeName<V>());
    V out;
    out.reserve(n.Items().size());
    for (const YamlNode& item : n.Items()) {
      YamlPathStep step(st, "[" + std::to_string(out.size()) + "]");
      Decode(item, out.emplace_back(), st);
    }
    v = std::move(out);
  } else if constexpr (IsMap<V>::value) {
    if (n.IsNull()) {
      v.clear();
      return;
    }
    if (!n.IsMap()) return YamlTypeError(st, n, TypeName<V>());
    for (const YamlPair& pair : n.Pairs()) {
      typename V::key_type key{};
      DecodeScalar(pair.first, key, st);
      typename V::mapped_type elem{};
      YamlPathStep step(st, YamlMapStep(pair.first), pair.first.Line());
      Decode(pair.second, elem, st);
      v.insert_or_assign(std::move(key), std::move(elem));
    }
  } else if constexpr (std::is_arithmetic_v<V> || std::is_same_v<V, std::string> ||
                       std::is_same_v<V, std::chrono::nanoseconds>) {
    if (n.IsNull()) return;  // Go leaves a plain field as it was
    if (!n.IsScalar()) return YamlTypeError(st, n, TypeName<V>());
    DecodeScalar(n, v, st);
  } else {
    static_assert(sizeof(V) == 0, "type cannot be decoded from YAML");
  }
}

Status YamlResult(YamlState& st);

// ---- Records ----

// One field of a record's flattened list; a list is built for JSON (write, read) or for YAML
// (decode), so a record may hold fields that only one of the two can carry.
template <class T>
struct FlatField {
  std::string_view key;
  int depth = 0;  // 0 for the record's own fields, 1 for those of an embedded record, ...
  std::function<void(JsonWriter&, const T&)> write;  // key and value, or nothing when omitted
  std::function<Status(const JsonValue&, T&, ReadState&)> read;
  std::function<void(const YamlNode&, T&, YamlState&)> decode;
};

template <class T>
struct FlatTable {
  std::vector<FlatField<T>> fields;
  KeyTable keys;
};

template <class T, std::size_t I>
constexpr auto MemberOf = std::get<I>(kFields<T>).member;

template <class T, bool kJson, std::size_t I>
void AddFields(std::vector<FlatField<T>>& out) {
  constexpr auto field = std::get<I>(kFields<T>);
  using M = typename std::remove_cvref_t<decltype(field)>::Member;
  if constexpr ((field.options & kEmbed) != 0) {
    constexpr bool kPointer = IsOptional<M>::value;
    using E = typename std::conditional_t<kPointer, M, std::optional<M>>::value_type;
    static_assert(Record<E>, "only records can be embedded");
    for (const FlatField<E>& inner : FlatOf<E, kJson>().fields) {
      FlatField<T> f;
      f.key = inner.key;
      f.depth = inner.depth + 1;
      if constexpr (kPointer) {
        // Go's embedded pointer: nothing written while it is nil, made when a key of it is read.
        if constexpr (kJson) {
          f.write = [w = inner.write](JsonWriter& wr, const T& r) {
            if (const auto& p = r.*MemberOf<T, I>) w(wr, *p);
          };
          f.read = [rd = inner.read](const JsonValue& j, T& r, ReadState& st) {
            auto& p = r.*MemberOf<T, I>;
            if (!p) p.emplace();
            return rd(j, *p, st);
          };
        } else {
          f.decode = [d = inner.decode](const YamlNode& n, T& r, YamlState& st) {
            auto& p = r.*MemberOf<T, I>;
            if (!p) p.emplace();
            d(n, *p, st);
          };
        }
      } else if constexpr (kJson) {
        f.write = [w = inner.write](JsonWriter& wr, const T& r) { w(wr, r.*MemberOf<T, I>); };
        f.read = [rd = inner.read](const JsonValue& j, T& r, ReadState& st) { return rd(j, r.*MemberOf<T, I>, st); };
      } else {
        f.decode = [d = inner.decode](const YamlNode& n, T& r, YamlState& st) { d(n, r.*MemberOf<T, I>, st); };
      }
      out.push_back(std::move(f));
    }
  } else {
    FlatField<T> f;
    f.key = field.key;
    if constexpr (kJson) {
      std::string escaped;
      AppendJsonString(escaped, field.key);
      escaped += ':';
      f.write = [escaped = std::move(escaped)](JsonWriter& w, const T& r) {
        constexpr auto fd = std::get<I>(kFields<T>);
        const auto& value = r.*(fd.member);
        if constexpr ((fd.options & kOmitEmpty) != 0) {
          if (IsEmpty(value)) return;
        }
        using V = std::remove_cvref_t<decltype(value)>;
        if constexpr ((fd.options & kQuoted) != 0) {
          w.EscapedKey(escaped);
          WriteQuoted(w, value);
        } else if constexpr (std::is_same_v<V, bool>) {
          w.MemberBool(escaped, value);
        } else if constexpr (kIsInteger<V> && std::is_signed_v<V>) {
          w.MemberInt(escaped, value);
        } else if constexpr (std::is_same_v<V, std::string>) {
          w.MemberString(escaped, value);
        } else {
          w.EscapedKey(escaped);
          Write(w, value);
        }
      };
      f.read = [](const JsonValue& j, T& r, ReadState& st) -> Status {
        constexpr auto fd = std::get<I>(kFields<T>);
        if constexpr ((fd.options & kQuoted) != 0) {
          return ReadQuoted(j, r.*(fd.member), st);
        } else {
          return Read(j, r.*(fd.member), st);
        }
      };
    } else {
      f.decode = [](const YamlNode& n, T& r, YamlState& st) { Decode(n, r.*MemberOf<T, I>, st); };
    }
    out.push_back(std::move(f));
  }
}

// Go's rule for a key that several fields give: the least embedded one wins; two at the same
// least depth hide each other and the key is not exchanged at all.
template <class T>
std::vector<FlatField<T>> Dominant(std::vector<FlatField<T>> all) {
  std::map<std::string_view, std::pair<int, int>> best;  // key -> (least depth, count there)
  for (const auto& f : all) {
    auto [it, fresh] = best.try_emplace(f.key, f.depth, 1);
    if (fresh) continue;
    if (f.depth < it->second.first) {
      it->second = {f.depth, 1};
    } else if (f.depth == it->second.first) {
      ++it->second.second;
    }
  }
  std::vector<FlatField<T>> kept;
  for (auto& f : all) {
    const auto& b = best[f.key];
    if (b.first == f.depth && b.second == 1) kept.push_back(std::move(f));
  }
  return kept;
}

template <class T, bool kJson>
const FlatTable<T>& FlatOf() {
  static const FlatTable<T> table = [] {
    std::vector<FlatField<T>> all;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (AddFields<T, kJson, I>(all), ...);
    }(std::make_index_sequence<kFieldCount<T>>{});
    std::vector<FlatField<T>> fields = Dominant(std::move(all));
    std::vector<std::string_view> keys;
    for (const auto& f : fields) keys.push_back(f.key);
    return FlatTable<T>{std::move(fields), KeyTable(std::move(keys))};
  }();
  return table;
}

template <class T>
void WriteRecord(JsonWriter& w, const T& r) {
  w.BeginObject();
  for (const auto& f : FlatOf<T, true>().fields) f.write(w, r);
  w.EndObject();
}

template <class T>
Status ReadRecord(const JsonValue& j, T& r, ReadState& st) {
  if (j.IsNull()) return {};
  if (!j.IsObject()) {
    Mismatch<T>(j, st);
    return {};
  }
  const FlatTable<T>& table = FlatOf<T, true>();
  const std::string_view outer = st.record;
  st.record = T::kRecordName;
  Status result;
  for (const JsonMember& m : j.Members()) {
    const int i = table.keys.Find(m.key);
    if (i < 0) continue;
    const FlatField<T>& f = table.fields[i];
    st.path.push_back(f.key);
    result = f.read(m.value, r, st);
    st.path.pop_back();
    if (!result) break;
  }
  st.record = outer;
  return result;
}

template <class T>
void DecodeRecord(const YamlNode& n, T& r, YamlState& st) {
  if (n.IsNull()) return;
  if (!n.IsMap()) return YamlTypeError(st, n, TypeName<T>());
  const FlatTable<T>& table = FlatOf<T, false>();
  std::vector<int> seen(table.fields.size(), 0);
  for (const YamlPair& pair : n.Pairs()) {
    const int i = YamlFindKey(st, table.keys, pair, seen, T::kRecordName);
    if (i < 0) continue;
    YamlPathStep step(st, std::string(table.fields[i].key), pair.first.Line());
    table.fields[i].decode(pair.second, r, st);
  }
}

}  // namespace record_detail

// ---- Entry points ----

// Writes `v` (a record, or any supported type) as one JSON value.
template <class V>
void WriteJsonValue(JsonWriter& w, const V& v) {
  record_detail::Write(w, v);
}

// The declared fields of record `r`, also when T has its own WriteJson / ReadJson (which may
// call these to do the usual part of their work, as Go code does with a plain type alias).
template <Record T>
void WriteJsonFields(JsonWriter& w, const T& r) {
  record_detail::WriteRecord(w, r);
}
template <Record T>
Status ReadJsonFields(const JsonValue& j, T& r) {
  record_detail::ReadState st;
  if (Status s = record_detail::ReadRecord(j, r, st); !s) return s;
  if (st.saved) return Fail(*st.saved);
  return {};
}

// Go's json.Marshal: the compact JSON text, or the first value Go would refuse (NaN, bad raw
// JSON), in which case the text is not returned.
template <class V>
Result<std::string> ToJson(const V& v) {
  JsonWriter w;
  record_detail::Write(w, v);
  if (w.Failure()) return Fail(*w.Failure());
  return w.Take();
}

// Reads one value of a parsed document into `v` with Go's rules (see above).
template <class V>
Status ReadJsonValue(const JsonValue& j, V& v) {
  record_detail::ReadState st;
  if (Status s = record_detail::Read(j, v, st); !s) return s;
  if (st.saved) return Fail(*st.saved);
  return {};
}

// Go's json.Unmarshal: a syntax error changes nothing; otherwise as ReadJsonValue.
template <class V>
Status FromJson(std::string_view text, V& v) {
  auto doc = ParseJson(text);
  if (!doc) return Fail(doc.error());
  return ReadJsonValue(doc->Root(), v);
}

// Go's strict YAML decoding: every key of a map read into a record must be one of its keys
// (matched exactly), and no key may come twice. All errors are gathered into one:
// "yaml: unmarshal errors:\n  line 3: field Foo not found in type Config_t\n  line 7: ...".
// Fields without a key in the input keep their values.
template <class V>
Status DecodeYaml(const YamlNode& n, V& v) {
  record_detail::YamlState st;
  record_detail::Decode(n, v, st);
  return record_detail::YamlResult(st);
}

struct YamlDecodeOptions {
  // Errors name the line, the key path ("DB[\"main\"].MaxOpen") and the expected type, and
  // never show a value: "line 7: DB[\"main\"].MaxOpen: cannot unmarshal !!str into int64". For
  // documents whose values may be secrets. Errors of a type's own ReadYaml keep its text, with
  // the path in front.
  bool hide_values = false;
};
template <class V>
Status DecodeYaml(const YamlNode& n, V& v, YamlDecodeOptions options) {
  record_detail::YamlState st;
  st.hide_values = options.hide_values;
  record_detail::Decode(n, v, st);
  return record_detail::YamlResult(st);
}

}  // namespace base
