/*
 * Builds the request bodies of the log collectors from a batch of messages: newline-delimited
 * index documents, or one chat object for the whole batch. Both formatters put a message together
 * from its location prefix, level and text, and escape these as JSON strings before they reach the
 * output. Arguments that travel as data go through ArgsJson, which walks nested lists and maps by
 * recursion and hands back either a complete array or an error.
 */
#include "lib/log/collector.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/json.h"

namespace logger {
namespace {

// The document's time: milliseconds and the offset with a colon, also for UTC ("+00:00").
constexpr std::string_view kTimestampLayout = "2006-01-02T15:04:05.000-07:00";
// Formats that ship their arguments as data rather than as a text.
constexpr std::string_view kJsonFormatPrefix = "json";

// Standard alphabet with '=' padding. "hi!?" reserves (4 + 2) / 3 * 4 = 8 characters: "hi!" gives
// "aGkh", and the one byte left over gives "Pw==".
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, and missing bits count as zero. For '?' (0x3F) v is 0x3F0000, so
  // the six-bit groups are 15 and 48, 'P' and 'w', followed by two '='.
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

base::Status WriteArg(base::JsonWriter& w, const base::Arg& a);

base::Status WriteMap(base::JsonWriter& w, const base::Arg& a) {
  const auto& items = a.items();
  // The values are pointed to, not copied, so this list is valid only while the argument lives.
  // Each key becomes text here, before the object is opened.
  std::vector<std::pair<std::string, const base::Arg*>> members;
  members.reserve(items.size() / 2);
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const base::Arg& k = items[i];
    switch (k.type()) {
      case base::Arg::Type::kString: members.emplace_back(k.text(), &items[i + 1]); break;
      case base::Arg::Type::kInt: members.emplace_back(std::to_string(k.int_value()), &items[i + 1]); break;
      case base::Arg::Type::kUint: members.emplace_back(std::to_string(k.uint_value()), &items[i + 1]); break;
      default: return base::Fail("json: unsupported type: " + a.type_name());
    }
  }
  // Object keys in byte order of their texts, as Go writes maps.
  std::stable_sort(members.begin(), members.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  // The order is that of the texts, so 10 comes before 9. An integer 1 and a text "1" give equal
  // keys; both stay, in their original order.
  w.BeginObject();
  for (const auto& [key, value] : members) {
    w.Key(key);
    if (auto st = WriteArg(w, *value); !st) return st;
  }
  w.EndObject();
  return {};
}

// Writes one value, descending into lists and maps. A failure at any depth returns at once and
// leaves brackets open in the writer, so its text must then be dropped, as ArgsJson does.
base::Status WriteArg(base::JsonWriter& w, const base::Arg& a) {
  using T = base::Arg::Type;
  switch (a.type()) {
    case T::kNil: w.Null(); return {};
    case T::kBool: w.Bool(a.int_value() != 0); return {};
    case T::kInt:
    case T::kDuration: w.Int(a.int_value()); return {};
    case T::kUint: w.Uint(a.uint_value()); return {};
    case T::kFloat: {
      const double v = a.float_value();
      if (std::isnan(v)) return base::Fail("json: unsupported value: NaN");
      if (std::isinf(v)) return base::Fail(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
      // The width keeps a float32 short: 0.1f is written as 0.1, not with the extra digits its
      // double value carries.
      w.Float(v, a.type_name() == "float32" ? 32 : 64);
      return {};
    }
    case T::kString:
    case T::kError:
    case T::kCustom: w.String(a.text()); return {};
    case T::kBytes: w.String(Base64(a.text())); return {};
    case T::kList:
      w.BeginArray();
      for (const auto& item : a.items()) {
        if (auto st = WriteArg(w, item); !st) return st;
      }
      w.EndArray();
      return {};
    case T::kMap: return WriteMap(w, a);
  }
  w.Null();
  return {};
}

// The location prefixes of the line form, for one message.
const FileLine_t kFileLine;
const GetLogContext_t kLogContext;

Written_t WriteLocation(Output_t& out, const Msg_t& msg) {
  std::span<const Msg_t> one(&msg, 1);
  Written_t w = kFileLine.FormatMessage(out, one);
  if (w.err) return w;
  return kLogContext.FormatMessage(out, one);
}

// The message text through the byte limit (none when the limit is not above 0).
void AppendLimited(std::string& dst, std::string_view text, std::int64_t limit) {
  if (limit <= 0) {
    dst.append(text);
    return;
  }
  StringOutput_t buf;
  LimitWriter_t lw(buf, limit);
  (void)lw.Write(text);
  dst.append(buf.Str());
}

// quoted_key is copied as it stands, so it must bring its quotes, its colon and any leading comma;
// only the value is escaped.
void AppendMember(std::string& doc, std::string_view quoted_key, std::string_view value) {
  doc += quoted_key;
  base::AppendJsonString(doc, value);
}

}  // namespace

// No arguments give "[]", so a successful result is never an empty string, which FormatMessage
// relies on to tell whether there is data.
base::Result<std::string> ArgsJson(std::span<const base::Arg> args) {
  base::JsonWriter w;
  w.BeginArray();
  for (const auto& a : args) {
    if (auto st = WriteArg(w, a); !st) return std::unexpected(st.error());
  }
  w.EndArray();
  return w.Take();
}

Written_t MessageKB_t::FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const {
  std::string doc;  // reused for every line of the batch
  for (const Msg_t& msg : msgs) {
    // Only this message's own values go into its lines; the record itself is never changed.
    if (!Index.Index.Format.empty()) {
      doc.assign("{\"index\":{");
      // The name comes from each message's own time, so a batch that spans midnight can address
      // two indexes under a daily layout.
      const std::string name = msg.Info.Ts.Format(Index.Index.Format);
      bool comma = false;
      if (!name.empty()) {
        AppendMember(doc, "\"_index\":", name);
        comma = true;
      }
      if (!Index.Index.Type.empty()) {
        if (comma) doc += ',';
        AppendMember(doc, "\"_type\":", Index.Index.Type);
      }
      doc += "}}\n";
      if (Written_t w = out.Write(doc); w.err) return {0, w.err};
    }

    std::string message;
    std::string data;
    if (std::string_view(msg.Format).starts_with(kJsonFormatPrefix)) {
      if (auto json = ArgsJson(msg.ArgList())) {
        data = std::move(*json);
      } else {
        AppendLimited(message, msg.Text(), TextLimit);
      }
    } else {
      AppendLimited(message, msg.Text(), TextLimit);
    }
    StringOutput_t location;
    (void)WriteLocation(location, msg);

    doc.clear();
    doc += '{';
    AppendMember(doc, "\"timestamp\":", msg.Info.Ts.Format(kTimestampLayout));
    AppendMember(doc, ",\"ApplicationName\":", ApplicationName);
    AppendMember(doc, ",\"Environment\":", Environment);
    AppendMember(doc, ",\"Level\":", msg.Info.LevelName);
    if (!location.Str().empty()) AppendMember(doc, ",\"Location\":", location.Str());
    if (!Hostname.empty()) AppendMember(doc, ",\"Hostname\":", Hostname);
    if (!message.empty()) AppendMember(doc, ",\"Message\":", message);
    // The value is already JSON and is appended raw; AppendMember would turn the array into a
    // quoted string. A "json" message without arguments still sends "Data":[].
    if (!data.empty()) {
      doc += ",\"Data\":";
      doc += data;
    }
    doc += "}\n";
    if (Written_t w = out.Write(doc); w.err) return {0, w.err};
  }
  return {};
}

Written_t MessageTG_t::FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const {
  StringOutput_t text;
  LimitWriter_t limited(text, TextLimit);
  // Both choices end in the same buffer, so a single limit runs across the names and all messages
  // of the batch.
  Output_t& to = TextLimit > 0 ? static_cast<Output_t&>(limited) : text;
  if (!Hostname.empty()) {
    (void)to.Write(Hostname);
    (void)to.Write(" ");
  }
  if (!ApplicationName.empty()) {
    (void)to.Write(ApplicationName);
    (void)to.Write(" ");
  }
  for (const Msg_t& msg : msgs) {
    (void)WriteLocation(to, msg);
    if (!msg.Info.LevelName.empty()) {
      (void)to.Write(msg.Info.LevelName);
      (void)to.Write(" ");
    }
    (void)to.Write(msg.Text());
    (void)to.Write("\n");
  }

  // The JSON is built after the cut, so the limit counts bytes before escaping, and the cut can
  // neither split an escape sequence nor lose the closing brace.
  std::string body = "{";
  if (ChatId != 0) body += "\"chat_id\":" + std::to_string(ChatId);
  if (!text.Str().empty()) {
    if (ChatId != 0) body += ',';
    AppendMember(body, "\"text\":", text.Str());
  }
  body += "}\n";
  if (Written_t w = out.Write(body); w.err) return {0, w.err};
  return {};
}

}  // namespace logger
