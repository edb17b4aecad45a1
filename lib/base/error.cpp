/*
 * Builds errors as links of a shared, immutable chain and searches that chain by kind. Wrapping
 * makes a new node that holds a copy of the wrapped Error, so existing errors never change.
 */
#include "lib/base/error.h"

namespace base {

Error::Error(std::string text, ErrorKind kind)
    : node_(std::make_shared<const Node>(Node{std::move(text), kind, nullptr, {}})) {}

// The new link is kOther; the cause's kind is found only through Is().
Error::Error(std::string text, Error cause)
    : node_(std::make_shared<const Node>(
          Node{std::move(text), ErrorKind::kOther, std::make_shared<const Error>(std::move(cause)), {}})) {}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->Kind() == kind) return true;
  }
  return false;
}

Error Error::Wrap(std::string_view context) const {
  std::string text;
  // The 2 is for the ": " separator.
  text.reserve(context.size() + 2 + Text().size());
  text.append(context).append(": ").append(Text());
  return Error(std::move(text), *this);
}

Error Error::WithDetail(std::string detail) const {
  Error e = *this;
  // Only the copy is pointed at the new node, so other holders of the old one see no detail
  // appear.
  e.node_ = std::make_shared<const Node>(Node{node_->text, node_->kind, node_->cause, std::move(detail)});
  return e;
}

Error Canceled() { return Error("context canceled", ErrorKind::kCanceled); }
Error DeadlineExceeded() { return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded); }
Error NoRows() { return Error("sql: no rows in result set", ErrorKind::kNoRows); }

}  // namespace base
