// The JSON reader and record decoding on arbitrary bytes. Whatever the reader takes, the raw
// writer takes too and writes back as a document that reads the same; whatever decodes into a
// record re-encodes to JSON that decodes to the same value. The writer refuses exactly what the
// reader refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/json.h"
#include "lib/base/record.h"

namespace {

struct Inner {
  std::string Name;
  std::int32_t Count = 0;
  ULVO_RECORD(Inner, ULVO_FIELD(Name, "name"), ULVO_FIELD(Count, "count", base::kOmitEmpty));
};

// One field of each kind records are made of.
struct Sample {
  bool Flag = false;
  std::int64_t Id = 0;
  std::uint8_t Small = 0;
  double Price = 0;
  float Ratio = 0;
  std::string Text;
  std::int64_t QuotedId = 0;
  std::vector<std::int64_t> Ids;
  std::optional<std::vector<std::string>> Tags;
  std::map<std::string, std::int64_t> Counts;
  std::map<std::int64_t, std::string> Names;
  std::optional<Inner> Pointer;
  std::vector<Inner> Items;
  base::RawJson Data;
  ULVO_RECORD(Sample,
              ULVO_FIELD(Flag, "flag"),
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(Small, "small"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Ratio, "ratio", base::kOmitEmpty),
              ULVO_FIELD(Text, "text"),
              ULVO_FIELD(QuotedId, "quoted_id", base::kQuoted),
              ULVO_FIELD(Ids, "ids"),
              ULVO_FIELD(Tags, "tags"),
              ULVO_FIELD(Counts, "counts", base::kOmitEmpty),
              ULVO_FIELD(Names, "names"),
              ULVO_FIELD(Pointer, "pointer", base::kOmitEmpty),
              ULVO_FIELD(Items, "items"),
              ULVO_FIELD(Data, "data", base::kOmitEmpty));
};

[[noreturn]] void Crash(const char* what) {
  std::fprintf(stderr, "fuzz_json: %s\n", what);
  std::abort();
}

// Two documents hold the same values: same kinds, same number texts, same decoded strings and
// keys, in the same order.
bool Same(const base::JsonValue& a, const base::JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case base::JsonValue::Kind::kNull:
      return true;
    case base::JsonValue::Kind::kBool:
      return a.AsBool() == b.AsBool();
    case base::JsonValue::Kind::kNumber:
      return a.Raw() == b.Raw();
    case base::JsonValue::Kind::kString:
      return a.AsString() == b.AsString();
    case base::JsonValue::Kind::kArray: {
      if (a.Items().size() != b.Items().size()) return false;
      for (std::size_t i = 0; i < a.Items().size(); ++i) {
        if (!Same(a.Items()[i], b.Items()[i])) return false;
      }
      return true;
    }
    case base::JsonValue::Kind::kObject: {
      if (a.Members().size() != b.Members().size()) return false;
      for (std::size_t i = 0; i < a.Members().size(); ++i) {
        if (a.Members()[i].key != b.Members()[i].key) return false;
        if (!Same(a.Members()[i].value, b.Members()[i].value)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto doc = base::ParseJson(text);
  if (!text.empty()) {
    base::JsonWriter raw;
    raw.Raw(text);
    if (doc.has_value() == raw.Failure().has_value()) Crash("reader and raw writer disagree");
  }
  if (doc) {
    base::JsonWriter w;
    w.Raw(doc->Root().Raw());
    if (w.Failure()) Crash("raw writer refused what the reader read");
    auto again = base::ParseJson(w.Text());
    if (!again) Crash("raw writer wrote what the reader refuses");
    if (!Same(doc->Root(), again->Root())) Crash("raw round trip changed a value");
  }

  Sample s;
  if (!base::FromJson(text, s)) return 0;
  auto once = base::ToJson(s);
  if (!once) Crash("a decoded record does not encode");
  Sample back;
  if (!base::FromJson(*once, back)) Crash("an encoded record does not decode");
  auto twice = base::ToJson(back);
  if (!twice || *twice != *once) Crash("a record round trip changed its value");
  return 0;
}
