#pragma once
// The local store's way of running its SQL: query files embedded in the program, found by name
// (the highest version wins), cut into pieces at "-- CUT HERE", and run as a check (its first
// row is a refusal text), as a create (every piece in one transaction), or as a read.
//
// The files are set once at start-up; the functions are safe from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sql_value.h"
#include "lib/sql/sql.h"
#include "localdb/localdb.h"

namespace db_sqlite {

struct File_t {
  std::string name;                 // the file found, e.g. "queries/tb_out_in_work_get_v002.sql"
  std::vector<std::string> pieces;  // in file order
};

// Where the local operations get their files.
class Files {
 public:
  virtual ~Files() = default;
  virtual base::Result<File_t> Load(std::string_view name) const = 0;
};

// The files of a file system: by default the ones compiled into the program.
class Files_t final : public Files {
 public:
  Files_t();
  explicit Files_t(std::span<const localdb::File> root) : root_(root) {}
  base::Result<File_t> Load(std::string_view name) const override;

 private:
  std::span<const localdb::File> root_;  // sorted by name
};

// Before start-up sets the files: every load fails with "sqlfiles not initialized".
class NoFiles_t final : public Files {
 public:
  base::Result<File_t> Load(std::string_view name) const override;
};

void SetFiles(std::shared_ptr<const Files> files);
std::shared_ptr<const Files> GetFiles();

// The greatest embedded name that begins with `name` in its folder, and its content;
// "no match: <name>" when none does.
base::Result<std::pair<std::string, std::string_view>> LoadFile(std::span<const localdb::File> root,
                                                                std::string_view name);

// The texts before, between and after the "-- CUT HERE" markers.
std::vector<std::string> Cut(std::string_view content);

// Runs the check file's first piece: no row passes; otherwise the first column of the first
// row (or "null") is returned as the refusal.
base::Status SqlCheck(const base::Context& ctx, sql::DB& db, std::string_view name,
                      std::span<const base::SqlValue> args);

// Runs every piece of the file in one transaction; the first failure rolls all of it back.
base::Status SqlCreate(const base::Context& ctx, sql::DB& db, std::string_view name,
                       std::span<const base::SqlValue> args);

// Runs every piece of the file on the caller's open transaction; the caller commits or rolls
// back. A failure is logged and returned.
base::Status SqlRunIn(const base::Context& ctx, sql::Tx& tx, std::string_view name,
                      std::span<const base::SqlValue> args);

// Runs a file whose later pieces each serve only some kinds of input, on the caller's open
// transaction: the first piece ends with a query whose rows name, in their first column, the
// kinds present this time (the message types of an import batch, say), and a later piece that
// opens with the line "-- only for: <kind>, <kind>" runs only when one of them is present.
// Untagged pieces always run. A file tags a piece only when it changes nothing without its
// kinds, so the outcome is that of SqlRunIn, which (like SqlCreate) runs every piece; what this
// saves is the start-up of statements that would find nothing. Failures as SqlRunIn.
// With `untagged`, the rows of that query whose kind no piece of the file is tagged with are
// added to it (the messages of a type the file does not know).
base::Status SqlRunSelected(const base::Context& ctx, sql::Tx& tx, std::string_view name,
                            std::span<const base::SqlValue> args,
                            std::vector<std::vector<base::SqlValue>>* untagged = nullptr);

// The kinds a piece is tagged with ("-- only for: a, b" on its first line that is not blank);
// empty for an untagged piece.
std::vector<std::string_view> PieceKinds(std::string_view piece);

// A local write: the check (when `check_name` is not empty) and then the create, on one
// connection inside one BEGIN IMMEDIATE transaction, so no other writer can change the tables
// between the check passing and the create running. A refusal or failure leaves no change.
base::Status SqlCheckCreate(const base::Context& ctx, sql::DB& db, std::string_view check_name,
                            std::string_view create_name, std::span<const base::SqlValue> args);

// A local read: runs the file's first piece and hands each row to `row`. A load failure is
// returned without a log line; a query or row failure is logged as "<label> <error> <description>"
// and returned (rows handed over before it stay with the caller).
base::Status SqlRead(const base::Context& ctx, sql::DB& db, std::string_view name, std::string_view label,
                     std::span<const base::SqlValue> args,
                     const std::function<base::Status(const std::vector<base::SqlValue>&)>& row);
// The same with each row handed over in place (sql::Rows::Step).
base::Status SqlReadInPlace(const base::Context& ctx, sql::DB& db, std::string_view name, std::string_view label,
                            std::span<const base::SqlValue> args, const std::function<base::Status(const sql::Rows&)>& row);

// Lists bound to the local SQL as their JSON text, read there with json_each.
struct Int64B {  // absent: SQL NULL; present: the JSON text as bytes
  std::optional<std::vector<std::int64_t>> list;
  base::SqlValue Value() const;
};
struct Int64S {  // absent: SQL NULL; present: the JSON text as text
  std::optional<std::vector<std::int64_t>> list;
  base::SqlValue Value() const;
};
struct StringB {  // absent: the JSON text null as bytes; present: the JSON text as bytes
  std::optional<std::vector<std::string>> list;
  base::SqlValue Value() const;
};

}  // namespace db_sqlite
