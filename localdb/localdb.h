#pragma once
// The data compiled into the program: the local schema's migrations ("migrate/...") and the
// local store's query files ("queries/..."). Read-only and safe from any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace localdb {

struct File {
  std::string_view name;  // path below localdb/, e.g. "queries/tb_out_in_work_get_v002.sql"
  std::string_view content;
};

// Every embedded file, sorted by name.
std::span<const File> Files();

// The file of exactly this name.
std::optional<std::string_view> Read(std::string_view name);

// The names in `folder` ("migrate", "queries") matching the shell pattern `pattern`
// (`*`, `?`, `[...]`), sorted by name. The pattern does not cross '/'.
std::vector<std::string_view> Glob(std::string_view folder, std::string_view pattern);

// Shell pattern match of one path segment: `*`, `?`, `[a-z]`, `[!x]`, `\` escapes.
bool Match(std::string_view pattern, std::string_view name);

}  // namespace localdb
