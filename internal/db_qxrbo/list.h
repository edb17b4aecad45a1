#pragma once
// What a header needs of the stores when it only passes their results and back-ends on: the
// result shape and the list of back-ends, without the store interface (db_qxrbo.h).
#include <memory>
#include <optional>
#include <vector>

#include "lib/base/error.h"

namespace db_qxrbo {

class QXRBO;

// An ordered list of back-ends for one office, made afresh for each call by the frame.
using QXRBO_list = std::vector<std::shared_ptr<QXRBO>>;

// A value and the error that came with it; no error means success. On failure the value is
// what was read before the failure (often empty).
template <class T>
struct Out_t {
  T value{};
  std::optional<base::Error> err;

  bool ok() const { return !err.has_value(); }
};

// A list result: absent when no row was read.
template <class T>
using List = std::optional<std::vector<T>>;

}  // namespace db_qxrbo
