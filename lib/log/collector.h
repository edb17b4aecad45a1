#pragma once
// The request bodies of the log collectors: each a Formatter that turns one batch of messages
// into the body of one POST of a log shipper (lib/logship).
//
// MessageKB_t writes a bulk-index body: per message an optional action line naming the index
// and one JSON document, newline-delimited. MessageTG_t writes one chat-bot message: a JSON
// object with the chat id and one text that holds the whole batch.
//
// The caller fills a record once; FormatMessage never changes it, so all writer threads of a
// shipper share one record. JSON is written as Go writes it (<, > and & escaped, a newline
// after every value).
#include <cstdint>
#include <span>
#include <string>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/log/log.h"

namespace logger {

// The action line's index: `Format` is the date layout of the index name (reference-date
// notation, "logs-offline-ulvo-2006-01-02"); empty means no action lines. "_index" is the
// message time in that layout; "_type" is written only when set.
struct MessageIndexNameKB_t {
  std::string Format;
  std::string Index;  // "_index"
  std::string Type;   // "_type"
};

struct MessageIndexKB_t {
  MessageIndexNameKB_t Index;  // "index"
};

// One bulk document per message, with these keys in this order: "timestamp"
// (2025-04-09T13:05:07.123+03:00), "ApplicationName", "Environment", "Level", then, each only
// when not empty, "Location" (file base name, ":", line, blank, and inside a request the
// request log's name and a blank), "Hostname", "Message" and "Data".
//
// A message whose format begins with "json" ships its arguments as the JSON array "Data" and
// no "Message"; when they cannot be encoded (a NaN, a map with keys of another kind than text
// or number) that message alone is shipped in its text form, so one bad value never costs
// the rest of the batch. Every other message ships "Message", the format applied to its
// arguments, cut to TextLimit bytes on a whole UTF-8 character.
struct MessageKB_t final : Formatter {
  MessageIndexKB_t Index;
  std::string Timestamp;  // filled per message
  std::string ApplicationName;
  std::string Environment;
  std::string Level;     // filled per message
  std::string Location;  // filled per message
  std::string Hostname;
  std::string Message;  // filled per message
  std::string Data;     // filled per message: raw JSON
  std::int64_t TextLimit = 0;  // most bytes of Message; 0 or less: no limit

  // Returns n 0 and the first output error, which ends the batch.
  Written_t FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const override;
};

// One chat message for the whole batch: {"chat_id":…,"text":…} ("chat_id" left out when 0,
// "text" when empty). The text is Hostname and a blank, ApplicationName and a blank (each only
// when set), then per message its location, level name, a blank, its text and a newline; the
// whole text is cut once at TextLimit bytes on a whole UTF-8 character, later parts dropped.
struct MessageTG_t final : Formatter {
  std::int64_t ChatId = 0;
  std::string Text;  // filled per batch
  std::string ApplicationName;
  std::string Hostname;
  std::int64_t TextLimit = 0;  // most bytes of Text; 0 or less: no limit

  Written_t FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const override;
};

// The compact JSON array of log arguments, as the bulk documents' "Data" holds it: numbers,
// booleans, texts and nil as such, durations in nanoseconds, bytes in base 64, lists as
// arrays, maps as objects with sorted keys; errors and values of our own types as their texts.
// Fails on a NaN or infinity ("json: unsupported value: NaN") and on a map whose keys are not
// texts or integers ("json: unsupported type: <type>").
base::Result<std::string> ArgsJson(std::span<const base::Arg> args);

}  // namespace logger
