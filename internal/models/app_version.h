#pragma once
// The program update's records: the version the server names for an office (or for every
// office), and whether an update waits to be started. Plain values, safe from any thread.
#include <string>

#include "lib/base/format.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// The answer of both version requests: app_ver to the one with the office, version to the
// general one.
struct AppVersionDto {
  null::String App_ver;
  null::String Version;

  ULVO_RECORD(AppVersionDto,
              ULVO_FIELD(App_ver, "app_ver"),
              ULVO_FIELD(Version, "version"));
};

// The log form of the record: its two values in braces, as the job's debug lines show it.
// Appended in place rather than as `"{" + ...`, which GCC 12's optimiser takes for an overflow.
inline base::Arg ToArg(const AppVersionDto& v) {
  std::string text = "{";
  text += v.App_ver.ToString();
  text += ' ';
  text += v.Version.ToString();
  text += '}';
  return base::Arg::Custom("models.AppVersionDto", std::move(text));
}

struct NeedUpdate {
  bool Need_update = false;

  ULVO_RECORD(NeedUpdate, ULVO_FIELD(Need_update, "need_update"));
};

}  // namespace models

// Their JSON tables are compiled once, in app_version.cpp.
ULVO_RECORD_EXTERN(models::AppVersionDto)
ULVO_RECORD_EXTERN(models::NeedUpdate)
