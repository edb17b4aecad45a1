/*
 * Cuts bytes that arrive in pieces of any size into the values of a list, with a state machine
 * that looks at one byte at a time. Write picks the step by state: BeginElement starts a value,
 * StepElement grows it and FinishElement delivers it, while End settles what the last byte left
 * open. List elements are only delimited here, not checked, so their syntax is left to the
 * handler. Fail stores the error that later calls answer again.
 */
#include "lib/base/json_stream.h"

#include <optional>
#include <utility>

#include "lib/base/json.h"

namespace base {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A byte that ends a bare scalar (number, true, false, null) without being part of it.
bool EndsScalar(char c) {
  return Blank(c) || c == ',' || c == ']' || c == '}' || c == ':' || c == '[' || c == '{' || c == '"';
}

// The JSON reader's own text for a value that cannot begin with this byte.
Error BadStart(char c) {
  // Parsing the single byte yields the message, so ']' gives "invalid character ']' looking for
  // beginning of value".
  auto parsed = ParseJson(std::string_view(&c, 1));
  if (!parsed) return parsed.error();
  return Error("unexpected value start");
}

}  // namespace

Status JsonElements_t::Fail(Error e) {
  state_ = State::kDone;
  err_ = e;
  return std::unexpected(std::move(e));
}

Status JsonElements_t::BeginElement(char c) {
  if (c == ']' || c == '}' || c == ',' || c == ':') return Fail(BadStart(c));
  element_.clear();
  element_ += c;
  depth_ = (c == '[' || c == '{') ? 1 : 0;
  in_string_ = c == '"';
  escape_ = false;
  return {};
}

Status JsonElements_t::FinishElement() {
  if (state_ == State::kFirstScalar) {
    // No element handler gets a first scalar, so this parse is what rejects an input such as x.
    auto parsed = ParseJson(element_);
    if (!parsed) return Fail(parsed.error());
    state_ = State::kDone;
    return {};
  }
  // The view points into element_, which is cleared next, so a handler must copy what it keeps. A
  // refused element is not counted.
  const Status st = on_element_(element_);
  element_.clear();
  if (!st) return Fail(st.error());
  ++count_;
  state_ = State::kBetween;
  need_comma_ = true;
  after_comma_ = false;
  return {};
}

// Takes one byte into the element; `consumed` is false when the byte ended a bare scalar and
// belongs to what follows.
Status JsonElements_t::StepElement(char c, bool& consumed) {
  consumed = true;
  const char first = element_.front();
  const bool bare = first != '[' && first != '{' && first != '"';
  if (bare) {
    if (EndsScalar(c)) {
      // In "[1]" the ']' finishes the 1, then Write looks at it again in kBetween, where it closes
      // the list.
      consumed = false;
      return FinishElement();
    }
    element_ += c;
    return {};
  }
  element_ += c;
  if (in_string_) {
    if (escape_) {
      escape_ = false;
    } else if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      in_string_ = false;
      if (depth_ == 0) return FinishElement();
    }
    return {};
  }
  if (c == '"') {
    in_string_ = true;
  } else if (c == '[' || c == '{') {
    ++depth_;
  } else if (c == ']' || c == '}') {
    // Both kinds of bracket share one counter: {"b":[1]} goes 1, 2, 1, 0 and is complete at 0.
    if (--depth_ == 0) return FinishElement();
  }
  return {};
}

Status JsonElements_t::Write(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    const char c = piece[i];
    switch (state_) {
      case State::kDone:
        if (err_) return std::unexpected(*err_);
        return {};
      case State::kFirst:
        ++i;
        if (Blank(c)) break;
        if (on_first_) {
          if (auto st = on_first_(c); !st) return Fail(st.error());
        }
        if (c == '[' || c == '{') {
          state_ = State::kBetween;
          break;
        }
        if (auto st = BeginElement(c); !st) return st;
        state_ = State::kFirstScalar;
        break;
      case State::kBetween:
        ++i;
        if (Blank(c)) break;
        // After a comma this branch is skipped, so the ']' of "[1,]" reaches BeginElement and
        // fails there.
        if (!after_comma_ && (c == ']' || c == '}')) {
          state_ = State::kDone;
          return {};
        }
        if (need_comma_ && !after_comma_) {
          if (c != ',') return Fail(Error("expected comma after array element"));
          after_comma_ = true;
          break;
        }
        if (auto st = BeginElement(c); !st) return st;
        state_ = State::kElement;
        break;
      case State::kElement:
      case State::kFirstScalar: {
        bool consumed = true;
        if (auto st = StepElement(c, consumed); !st) return st;
        if (consumed) ++i;
        break;
      }
    }
  }
  // An empty piece skips the loop, so a stored error is answered here.
  if (err_) return std::unexpected(*err_);
  return {};
}

Status JsonElements_t::End() {
  switch (state_) {
    case State::kDone:
      if (err_) return std::unexpected(*err_);
      return {};
    case State::kFirst:
      return Fail(Error("EOF"));
    case State::kBetween:
      if (after_comma_) return Fail(Error("unexpected EOF"));
      state_ = State::kDone;
      return {};
    case State::kElement:
    case State::kFirstScalar: {
      const char first = element_.front();
      if (first == '[' || first == '{' || first == '"') return Fail(Error("unexpected EOF"));
      // A bare scalar has no closing byte of its own, so "[12" delivers its 12 only now.
      return FinishElement();
    }
  }
  return {};
}

}  // namespace base
