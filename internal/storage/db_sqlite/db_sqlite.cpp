/*
 * Runs the local store's SQL from named files against SQLite. Each operation takes the current
 * Files object, loads a file as a list of pieces and binds the same arguments to whichever pieces
 * it runs. Checks and reads use the first piece, while writes go through RunPieces or the
 * selective loop in SqlRunSelected. The statements pass through the storage layer, which gives
 * back a result and a description for the log line. The Files object is shared by all threads, and
 * loads fail until SetFiles has replaced the initial one.
 */
#include "internal/storage/db_sqlite/db_sqlite.h"

#include <algorithm>
#include <atomic>

#include "internal/logs/logs.h"
#include "internal/storage/storage.h"
#include "lib/base/json.h"
#include "lib/base/strconv.h"
#include "localdb/localdb.h"

namespace db_sqlite {
namespace {

// The host every local call is described and counted under.
constexpr std::string_view kHost = "localhost";
// Matched anywhere in the text, even inside a string literal or in the middle of a line, so a
// query must not contain it for another purpose.
constexpr std::string_view kCutMarker = "-- CUT HERE";

// A function-local static exists from its first use, whatever the start-up order of other globals.
// The atomic shared pointer lets one thread swap the files while another goes on using the object
// it has already loaded.
std::atomic<std::shared_ptr<const Files>>& CurrentFiles() {
  static std::atomic<std::shared_ptr<const Files>> files{std::make_shared<NoFiles_t>()};
  return files;
}

using storage::LogFailure;

// Tells whether a piece has no statement to run, by stepping over blanks, semicolons and both
// kinds of SQL comment until something else turns up. A comment line followed by "b;" stops at the
// b and gives false; an empty piece gives true.
bool OnlyBlanksAndComments(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.substr(i, 2) == "/*") {
      auto end = s.find("*/", i + 2);
      // SQLite lets an unclosed block comment run to the end of the input, so no statement can
      // follow it.
      if (end == std::string_view::npos) return true;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// The check's first piece; nullopt passes, an error is a refusal or a failure.
std::optional<base::Error> RunCheck(const base::Context& ctx, sql::Queryer& q, const File_t& file,
                                    std::span<const base::SqlValue> args) {
  auto call = storage::QueryContext(ctx, q, kHost, file.name, file.pieces.front(), args);
  if (!call.result) {
    LogFailure(ctx, file.name, call.result.error(), call.description);
    return call.result.error();
  }
  sql::Rows& rows = *call.result;
  if (!rows.Next()) {
    // Next gives false both at the end and on a failure. Without this test a query that broke
    // would count as a passed check.
    if (auto st = rows.Err(); !st) {
      LogFailure(ctx, file.name, st.error(), call.description);
      return st.error();
    }
    return std::nullopt;
  }
  const auto& row = rows.Values();
  if (row.empty()) return base::Error("null");
  const base::SqlValue& v = row.front();
  // An empty text is still a refusal, because the optional then holds an Error; only nullopt lets
  // the check pass.
  if (auto* s = std::get_if<std::string>(&v)) return base::Error(*s);
  if (auto* b = std::get_if<base::SqlBlob>(&v)) return base::Error(b->bytes);
  if (std::holds_alternative<std::nullptr_t>(v)) return base::Error("null");
  if (auto* i = std::get_if<std::int64_t>(&v)) return base::Error(std::to_string(*i));
  if (auto* d = std::get_if<double>(&v)) return base::Error(base::FormatFloatJson(*d));
  // Other value types, such as a bool or a time, cannot serve as a refusal text. Unlike a real
  // refusal, this case is logged.
  const base::Error err("check: refusal is not a text");
  LogFailure(ctx, file.name, err, call.description);
  return err;
}

// Stops at the first failing piece and leaves the earlier pieces' changes in the transaction;
// undoing them is up to whoever owns `tx`.
base::Status RunPieces(const base::Context& ctx, sql::Tx& tx, const File_t& file,
                       std::span<const base::SqlValue> args) {
  for (const std::string& piece : file.pieces) {
    if (OnlyBlanksAndComments(piece)) continue;
    auto call = storage::ExecContext(ctx, tx, kHost, file.name, piece, args);
    if (!call.result) {
      LogFailure(ctx, file.name, call.result.error(), call.description);
      return std::unexpected(call.result.error());
    }
  }
  return {};
}

constexpr std::string_view kOnlyFor = "-- only for:";

}  // namespace

// The views point into `piece`, so they hold only while its text lives. "-- only for:  a , b,c" is
// split at the commas and trimmed to a, b and c.
std::vector<std::string_view> PieceKinds(std::string_view piece) {
  std::vector<std::string_view> kinds;
  const auto first = piece.find_first_not_of(" \t\r\n");
  // Only blanks may stand before the tag. After a statement or another comment it is ignored, and
  // the piece counts as untagged.
  if (first == std::string_view::npos || piece.substr(first, kOnlyFor.size()) != kOnlyFor) return kinds;
  std::string_view line = piece.substr(first + kOnlyFor.size());
  line = line.substr(0, line.find('\n'));
  while (!line.empty()) {
    const auto comma = line.find(',');
    std::string_view kind = line.substr(0, comma);
    line = comma == std::string_view::npos ? std::string_view{} : line.substr(comma + 1);
    const auto b = kind.find_first_not_of(" \t\r");
    // Blank entries are dropped, so "a,,b" gives a and b, and a tag that lists nothing leaves the
    // piece untagged.
    if (b == std::string_view::npos) continue;
    kind = kind.substr(b, kind.find_last_not_of(" \t\r") - b + 1);
    kinds.push_back(kind);
  }
  return kinds;
}

// The object keeps a span, not a copy, so the file data must outlive it.
Files_t::Files_t() : root_(localdb::Files()) {}

base::Result<File_t> Files_t::Load(std::string_view name) const {
  auto found = LoadFile(root_, name);
  if (!found) return std::unexpected(found.error());
  // The name kept is the full one that was found, version included, so log lines tell which file
  // really ran.
  File_t file{std::move(found->first), Cut(found->second)};
  if (file.pieces.empty()) return base::Fail("empty statements");
  return file;
}

base::Result<File_t> NoFiles_t::Load(std::string_view) const { return base::Fail("sqlfiles not initialized"); }

// Operations that already hold the previous object finish with it. The pointer must not be null,
// since the operations call Load on it directly.
void SetFiles(std::shared_ptr<const Files> files) { CurrentFiles().store(std::move(files)); }
std::shared_ptr<const Files> GetFiles() { return CurrentFiles().load(); }

base::Result<std::pair<std::string, std::string_view>> LoadFile(std::span<const localdb::File> root,
                                                                std::string_view name) {
  // "queries/item_add" splits into the folder "queries" and the beginning "item_add". A name
  // without a slash is looked up only among files without a folder.
  const auto slash = name.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
  const std::string_view base_name = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // The name is ours, never a caller's; it is still matched literally so no pattern character
  // in it can widen the search.
  std::vector<const localdb::File*> matches;
  for (const localdb::File& f : root) {
    // The length test comes first so that reading the character after the folder stays in range.
    // That character must be a slash, so "queries" does not match "queries_old/x.sql".
    if (folder.empty() ? f.name.find('/') != std::string_view::npos
                       : (f.name.size() <= folder.size() || !f.name.starts_with(folder) || f.name[folder.size()] != '/')) {
      continue;
    }
    const std::string_view rest = folder.empty() ? f.name : f.name.substr(folder.size() + 1);
    if (rest.find('/') == std::string_view::npos && rest.starts_with(base_name)) matches.push_back(&f);
  }
  if (matches.empty()) return base::Fail("no match: " + std::string(name));
  // Names compare byte by byte, so versions sort by number only with equal digit counts: "_v010"
  // comes after "_v009", but "_v10" comes before "_v9".
  const localdb::File* greatest =
      *std::max_element(matches.begin(), matches.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return std::pair<std::string, std::string_view>{std::string(greatest->name), greatest->content};
}

std::vector<std::string> Cut(std::string_view content) {
  // The marker goes; whatever follows it on its line opens the next piece, so files write the
  // marker alone on its line or follow it with another "--" comment.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (auto at = content.find(kCutMarker); at != std::string_view::npos; at = content.find(kCutMarker, start)) {
    pieces.emplace_back(content.substr(start, at - start));
    start = at + kCutMarker.size();
  }
  // The last piece is added even when it is empty, so the result has at least one piece and
  // front() has something to return.
  pieces.emplace_back(content.substr(start));
  return pieces;
}

// Runs outside a transaction, so the answer may be out of date by the time the caller acts on it;
// a write that depends on it belongs in SqlCheckCreate.
base::Status SqlCheck(const base::Context& ctx, sql::DB& db, std::string_view name,
                      std::span<const base::SqlValue> args) {
  auto file = GetFiles()->Load(name);
  if (!file) return std::unexpected(file.error());
  if (auto refusal = RunCheck(ctx, db, *file, args)) return std::unexpected(*refusal);
  return {};
}

base::Status SqlCreate(const base::Context& ctx, sql::DB& db, std::string_view name,
                       std::span<const base::SqlValue> args) {
  return SqlCheckCreate(ctx, db, {}, name, args);
}

base::Status SqlRunIn(const base::Context& ctx, sql::Tx& tx, std::string_view name,
                      std::span<const base::SqlValue> args) {
  auto file = GetFiles()->Load(name);
  if (!file) return std::unexpected(file.error());
  return RunPieces(ctx, tx, *file, args);
}

base::Status SqlRunSelected(const base::Context& ctx, sql::Tx& tx, std::string_view name,
                            std::span<const base::SqlValue> args,
                            std::vector<std::vector<base::SqlValue>>* untagged) {
  auto file = GetFiles()->Load(name);
  if (!file) return std::unexpected(file.error());
  std::vector<std::string> present;
  {
    // This block ends before the later pieces run, so the query's rows are released before the
    // same transaction starts writing.
    auto call = storage::QueryContext(ctx, tx, kHost, file->name, file->pieces.front(), args);
    if (!call.result) {
      LogFailure(ctx, file->name, call.result.error(), call.description);
      return std::unexpected(call.result.error());
    }
    while (call.result->Next()) {
      const auto& row = call.result->Values();
      if (row.empty()) continue;
      // A kind may come as text or as bytes. A row with any other first value, NULL included, is
      // skipped and does not reach `untagged` either.
      std::string kind;
      if (const auto* s = std::get_if<std::string>(&row.front())) kind = *s;
      else if (const auto* b = std::get_if<base::SqlBlob>(&row.front())) kind = b->bytes;
      else continue;
      if (untagged != nullptr) {
        // The search starts at the second piece, because the first is the query itself.
        const bool known = std::any_of(file->pieces.begin() + 1, file->pieces.end(), [&](const std::string& piece) {
          const auto kinds = PieceKinds(piece);
          return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
        });
        if (!known) untagged->push_back(row);
      }
      if (std::find(present.begin(), present.end(), kind) == present.end()) present.push_back(std::move(kind));
    }
    // A failure part-way would leave `present` short and make tagged pieces be skipped wrongly, so
    // it ends the run before any of them.
    if (auto st = call.result->Err(); !st) {
      LogFailure(ctx, file->name, st.error(), call.description);
      return st;
    }
  }
  for (std::size_t i = 1; i < file->pieces.size(); ++i) {
    const std::string& piece = file->pieces[i];
    const auto kinds = PieceKinds(piece);
    // For a piece tagged hat and scarf, the kinds scarf and coat let it run, since one match is
    // enough; coat alone skips it.
    if (!kinds.empty() && std::none_of(kinds.begin(), kinds.end(), [&](std::string_view k) {
          return std::find(present.begin(), present.end(), k) != present.end();
        })) {
      continue;
    }
    if (OnlyBlanksAndComments(piece)) continue;
    auto call = storage::ExecContext(ctx, tx, kHost, file->name, piece, args);
    if (!call.result) {
      LogFailure(ctx, file->name, call.result.error(), call.description);
      return std::unexpected(call.result.error());
    }
  }
  return {};
}

base::Status SqlCheckCreate(const base::Context& ctx, sql::DB& db, std::string_view check_name,
                            std::string_view create_name, std::span<const base::SqlValue> args) {
  // Both files are loaded before the transaction begins, so a missing file is reported without
  // taking the write lock.
  std::optional<File_t> check;
  if (!check_name.empty()) {
    auto loaded = GetFiles()->Load(check_name);
    if (!loaded) return std::unexpected(loaded.error());
    check = std::move(*loaded);
  }
  auto create = GetFiles()->Load(create_name);
  if (!create) return std::unexpected(create.error());
  // Immediate: the write lock is taken before the check reads, so the check still holds when
  // the create's pieces run.
  auto tx = db.Begin(ctx, {.immediate = true});
  if (!tx) return std::unexpected(tx.error());
  if (check) {
    // Returning without Commit gives up the transaction, which is how a refusal leaves the tables
    // unchanged.
    if (auto refusal = RunCheck(ctx, **tx, *check, args)) return std::unexpected(*refusal);
  }
  if (auto st = RunPieces(ctx, **tx, *create, args); !st) return st;
  return (*tx)->Commit();
}

base::Status SqlRead(const base::Context& ctx, sql::DB& db, std::string_view name, std::string_view label,
                     std::span<const base::SqlValue> args,
                     const std::function<base::Status(const std::vector<base::SqlValue>&)>& row) {
  auto file = GetFiles()->Load(name);
  if (!file) return std::unexpected(file.error());
  return storage::ReadRows(ctx, db, kHost, file->name, file->pieces.front(), args, label, row);
}

base::Status SqlReadInPlace(const base::Context& ctx, sql::DB& db, std::string_view name, std::string_view label,
                            std::span<const base::SqlValue> args, const std::function<base::Status(const sql::Rows&)>& row) {
  auto file = GetFiles()->Load(name);
  if (!file) return std::unexpected(file.error());
  return storage::ReadRowsInPlace(ctx, db, kHost, file->name, file->pieces.front(), args, label, row);
}

namespace {
// The writer's method comes in as a pointer, so one loop serves numbers and texts. Item is deduced
// from that method's parameter and need not equal the list's element type.
template <class List, class Item>
std::string ListJson(const List& list, void (base::JsonWriter::*item)(Item)) {
  base::JsonWriter w;
  w.BeginArray();
  for (const auto& v : list) (w.*item)(v);
  w.EndArray();
  return w.Take();
}
}  // namespace

// An absent list gives NULL and an empty one "[]", so the SQL can tell "not given" from "given but
// empty".
base::SqlValue Int64B::Value() const {
  if (!list) return nullptr;
  return base::SqlBlob{ListJson(*list, &base::JsonWriter::Int)};
}

base::SqlValue Int64S::Value() const {
  if (!list) return nullptr;
  return ListJson(*list, &base::JsonWriter::Int);
}

base::SqlValue StringB::Value() const {
  // Unlike the integer lists, an absent list is bound here as bytes, so an "is null" test in the
  // SQL does not find it.
  if (!list) return base::SqlBlob{"null"};
  return base::SqlBlob{ListJson(*list, &base::JsonWriter::String)};
}

}  // namespace db_sqlite
