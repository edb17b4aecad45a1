#pragma once
// YAML as the configuration and the secrets file are written: a document loaded into a tree of
// YamlNode handles, with anchors and aliases resolved so that an alias is the very node of its
// anchor (a value written back into an anchored node is seen through every alias of it).
// Scalars keep their text; the helpers As...() resolve it the way Go's YAML decoder resolves
// plain scalars into typed fields.
//
// Types of our own read themselves by the protocol below (the nullable values do); records
// declared with lib/base/record.h are decoded strictly by DecodeYaml there.
//
// A loaded tree belongs to one thread at a time (handles share nodes and SetScalar changes
// them); the functions are otherwise pure.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace base {

// Deepest nesting of sequences and maps a load accepts: bounds the stack the tree needs.
inline constexpr int kMaxYamlDepth = 1000;

class YamlNode;
using YamlPair = std::pair<YamlNode, YamlNode>;

// A handle to one node of a loaded document. Copies refer to the same node. A default handle
// is a null node (what a missing document gives).
class YamlNode {
 public:
  enum class Kind : std::uint8_t { kNull, kScalar, kSequence, kMap };

  YamlNode();

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsScalar() const { return kind() == Kind::kScalar; }
  bool IsSequence() const { return kind() == Kind::kSequence; }
  bool IsMap() const { return kind() == Kind::kMap; }

  // The scalar's text as written (quotes removed, escapes decoded); empty for other kinds.
  const std::string& Scalar() const;
  // The scalar was quoted ('x' or "x") or explicitly tagged !!str, so it is text whatever it
  // looks like ("5" stays text, "" is not null).
  bool IsQuoted() const;
  // The explicit tag as written ("!!int", "!Env"), empty when there is none.
  const std::string& Tag() const;
  // 1-based line and column of the node in the source (of the anchor for an alias).
  int Line() const;
  int Column() const;

  std::span<const YamlNode> Items() const;  // kSequence
  std::span<const YamlPair> Pairs() const;  // kMap, in source order, duplicates kept
  // The value of the first pair whose key is the scalar `key`, or a null handle.
  YamlNode Get(std::string_view key) const;
  bool Has(std::string_view key) const;

  // Replaces the node's text by `text`, keeping how it was written (a plain scalar stays plain
  // and is resolved anew: "5432" can then fill an integer field; a quoted one stays text; a
  // null node becomes a plain scalar). Every alias of this node sees the change: this is how a
  // resolved secret reaches the fields that refer to it. A ReadYaml that holds a const handle
  // copies it (the copy is the same node) to call this.
  void SetScalar(std::string text);

  // True when both handles refer to the same node (an alias and its anchor do).
  bool Is(const YamlNode& other) const { return data_ == other.data_; }

  // The scalar resolved as Go's YAML decoder does for a typed field; the errors read
  // "cannot unmarshal !!str `abc` into int64" (the caller adds "line N: ").
  // Integers take a sign, base prefixes 0x 0o 0b (and a leading 0 as octal) and '_' separators.
  Result<std::int64_t> AsInt(int bits = 64) const;
  Result<std::uint64_t> AsUint(int bits = 64) const;
  // true/false in any of Go's spellings, also y/yes/on and n/no/off.
  Result<bool> AsBool() const;
  Result<double> AsFloat() const;
  // Any scalar as its text (a plain 12 gives "12").
  Result<std::string> AsString() const;
  // A duration text ("59s", "1m30s", "300ms") or a bare integer of nanoseconds.
  Result<std::chrono::nanoseconds> AsDuration() const;

  // "!!str", "!!int", "!!float", "!!bool", "!!null", "!!seq", "!!map": the node's resolved
  // tag, as Go's messages name it.
  std::string ShortTag() const;

  struct Data;

 private:
  friend class YamlBuilder;
  explicit YamlNode(std::shared_ptr<Data> data) : data_(std::move(data)) {}
  std::shared_ptr<Data> data_;
};

// Loads the first document of `text`. A text without any document (empty, blanks or comments
// only) fails with "EOF", as Go's YAML decoder reports it; a document of just "~" is a null
// node. Syntax errors fail with "yaml: line N: <what>".
Result<YamlNode> LoadYaml(std::string_view text);

// ---- The value protocol ----
//
// A type of our own reads itself from a node by the member
//   base::Status ReadYaml(const base::YamlNode& node);   // node may be null
// Its error reaches the caller with "line N: " in front and the decoding goes on with the
// other fields (Go's YAML decoder gathers its errors); it should leave the value as it was.
template <class T>
concept YamlCodec = requires(T& m, const YamlNode& n) {
  { m.ReadYaml(n) } -> std::same_as<Status>;
};

}  // namespace base
