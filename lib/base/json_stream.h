#pragma once
// Reading a long JSON array element by element while its bytes arrive, the way a Go program
// loops over json.Decoder's Token, More and Decode: the first token is taken whatever its kind,
// then each further value is handed over as soon as it is complete, until a closing bracket or
// brace or the end of the input. What an element's handler did stays done when a later part of
// the input turns out to be broken, so a reply cut short still delivers its first elements.
//
//   base::JsonElements_t in([&](std::string_view element) { return Put(element); });
//   for (piece : body) if (auto st = in.Write(piece); !st) return st;
//   return in.End();
//
// The rules, as the Go loop has them:
// - an input of blanks only fails with "EOF"; a first token that is no JSON start fails with
//   the JSON reader's syntax error;
// - a first token "[" or "{" opens the element list; any other first token (a number, a text,
//   null) is a whole value and no element follows it;
// - elements after the first need a comma before them ("expected comma after array element"),
//   and a comma must be followed by a value;
// - "]" or "}" where an element would begin, or the end of the input there, ends the list
//   without error; whatever follows the closing bracket is not read;
// - the end of the input inside an element fails with "unexpected EOF".
// An element's handler gets the element's exact text and may fail: its error ends the reading.
// An object as the list ("{"...) hands its keys over as elements, which the handler's decoding
// then refuses, as Go's does.
//
// A value belongs to one thread at a time.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace base {

class JsonElements_t {
 public:
  using OnElement = std::function<Status(std::string_view element)>;
  // Called once with the first token's first byte ('[', '{', '"', 'n', '1', ...) before
  // anything else happens; its error ends the reading before any element.
  using OnFirst = std::function<Status(char first)>;

  explicit JsonElements_t(OnElement on_element, OnFirst on_first = {})
      : on_element_(std::move(on_element)), on_first_(std::move(on_first)) {}

  // Feeds the next bytes. After an error or the end of the list, further bytes are ignored
  // (the error is answered again).
  Status Write(std::string_view piece);
  // The input has ended.
  Status End();

  // Elements handed over so far.
  std::size_t Count() const { return count_; }

 private:
  enum class State { kFirst, kFirstScalar, kBetween, kElement, kDone };

  Status Fail(Error e);
  Status BeginElement(char c);
  Status FinishElement();
  Status StepElement(char c, bool& consumed);

  OnElement on_element_;
  OnFirst on_first_;
  State state_ = State::kFirst;
  bool need_comma_ = false;   // an element came before: a comma must precede the next
  bool after_comma_ = false;  // a comma was read: a value must follow
  std::string element_;       // the element (or first scalar) read so far
  int depth_ = 0;             // open brackets and braces of the element
  bool in_string_ = false;
  bool escape_ = false;
  std::size_t count_ = 0;
  std::optional<Error> err_;
};

}  // namespace base
