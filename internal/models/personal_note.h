#pragma once
// The staff member's personal note of the operator's portal and its read mark.
// Plain values, safe from any thread.
#include <cstdint>
#include <vector>

#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

struct PersonalNote_t {
  null::String Header;
  null::String Text;
  null::Int64 Id;

  ULVO_RECORD(PersonalNote_t, ULVO_FIELD(Header, "header"), ULVO_FIELD(Text, "text"), ULVO_FIELD(Id, "id"));
};

using PersonalNoteList_t = std::vector<PersonalNote_t>;

// The notes the staff member has read.
struct PersonalNoteRead_t {
  std::vector<std::int64_t> Message_ids;

  ULVO_RECORD(PersonalNoteRead_t, ULVO_FIELD(Message_ids, "message_ids"));
};

}  // namespace models

// Their JSON tables are compiled once, in personal_note.cpp.
ULVO_RECORD_EXTERN(models::PersonalNote_t)
ULVO_RECORD_EXTERN(models::PersonalNoteRead_t)
