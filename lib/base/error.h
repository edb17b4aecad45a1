#pragma once
// Errors as values. An Error is an immutable text with an optional cause it wraps
// (the "context: cause" chain a failure gathers on its way up to the handler) and a kind,
// so callers can ask whether a well-known cause such as a cancellation is anywhere inside.
// Errors are cheap to copy (the chain is shared) and safe to pass between threads.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// The well-known causes callers test for. Everything else is kOther: its text is all there is.
enum class ErrorKind {
  kOther,
  kCanceled,          // the request or job was cancelled: "context canceled"
  kDeadlineExceeded,  // its deadline passed: "context deadline exceeded" or the deadline's cause
  kNoRows,            // a single-row query found nothing: "sql: no rows in result set"
};

class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther);
  // An error whose text is `text` and which wraps `cause` (text usually ends with the cause's
  // text, as in "MIGRATE: <cause>"). Is() looks through the wrap.
  Error(std::string text, Error cause);

  const std::string& Text() const { return node_->text; }
  ErrorKind Kind() const { return node_->kind; }
  // The wrapped cause, or nullptr at the end of the chain.
  const Error* Cause() const { return node_->cause ? &*node_->cause : nullptr; }
  // True when this error or any cause it wraps has the kind.
  bool Is(ErrorKind kind) const;

  // "<context>: <this text>", wrapping this error.
  Error Wrap(std::string_view context) const;

  // A second text some sources attach (a database server's detail line); empty when none.
  const std::string& Detail() const { return node_->detail; }
  Error WithDetail(std::string detail) const;

 private:
  struct Node {
    std::string text;
    ErrorKind kind;
    std::shared_ptr<const Error> cause;
    std::string detail;
  };
  std::shared_ptr<const Node> node_;
};

// The sentinels, with the texts callers and tests see.
Error Canceled();
Error DeadlineExceeded();
Error NoRows();

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a failure: `return Fail("bad count of bits");`
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace base
