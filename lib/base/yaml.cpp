/*
 * Turns YAML text into a tree of shared nodes and converts the text of scalars to typed values on
 * request. LoadYaml feeds the text to yaml-cpp's parser, YamlBuilder assembles nodes from the
 * parser's events, and yaml-cpp's exceptions end in LoadYaml as failed Results. Scalars are stored
 * as text. The number, bool and duration readers and ShortTag work the type out again at each
 * call, so text put in by SetScalar takes effect at once, also through other handles to the same
 * node.
 */
#include "lib/base/yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "lib/base/strconv.h"

namespace base {

// The state that copies of a handle share. The builder fills items for a sequence and pairs for a
// map; other kinds leave both empty, so Get, Has, Items and Pairs need no check of the kind.
struct YamlNode::Data {
  Kind kind = Kind::kNull;
  bool quoted = false;
  int line = 0;
  int column = 0;
  std::string scalar;
  std::string tag;  // explicit tag in short form, or empty
  std::vector<YamlNode> items;
  std::vector<YamlPair> pairs;
};

namespace {

// Scalar() returns a reference, so the empty result needs an object that outlives the call.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// yaml-cpp reports "?" for a plain scalar, "!" for a quoted one and the expanded form of an
// explicit tag; we keep only what the author wrote explicitly, in the short form.
std::string ShortForm(const std::string& tag) {
  if (tag == "?" || tag == "!") return {};
  // "tag:yaml.org,2002:int" becomes "!!int"; a local tag such as "!Env" lacks the prefix and
  // passes through unchanged.
  if (tag.starts_with(kCoreTagPrefix)) return "!!" + tag.substr(kCoreTagPrefix.size());
  return tag;
}

bool IsPlainBoolTrue(std::string_view s) { return s == "true" || s == "True" || s == "TRUE"; }
bool IsPlainBoolFalse(std::string_view s) { return s == "false" || s == "False" || s == "FALSE"; }

// Drops underscores wherever they stand, so "10_000_000" reaches the number parsers as "10000000".
std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// Go's YAML float syntax: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsYamlFloatSyntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  // Moves i past a run of digits and returns its length, which lets the callers insist on at least
  // one digit.
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '.') {
    ++i;
    // With no digit before the dot there must be one after it: ".5" passes, "." and "-." do not.
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The count is ignored because "1." is valid.
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  // Text left over means it is no number: "59s" stops at the 's' and is refused.
  return i == s.size();
}

std::optional<double> SpecialFloat(std::string_view s) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return std::numeric_limits<double>::infinity();
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// A plain scalar resolved as Go's YAML decoder resolves it.
struct Resolved {
  // ParseInt is tried before ParseUint, so kUint stands for integers too large for int64, such as
  // 9223372036854775808.
  enum { kStr, kBool, kInt, kUint, kFloat } kind = kStr;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
};

// Tries bool, special floats, integers and then ordinary floats; what matches none of them stays
// kStr. Quoted text is kStr without a look at its content.
Resolved Resolve(const std::string& text, bool quoted) {
  Resolved r;
  if (quoted) return r;
  if (IsPlainBoolTrue(text) || IsPlainBoolFalse(text)) {
    r.kind = Resolved::kBool;
    r.b = IsPlainBoolTrue(text);
    return r;
  }
  if (auto f = SpecialFloat(text)) {
    r.kind = Resolved::kFloat;
    r.f = *f;
    return r;
  }
  if (text.empty()) return r;
  const char c = text[0];
  // Text that cannot start a number is settled here. The test sees the original text, so "_5"
  // stays a string although removing the underscore would leave a number.
  if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')) return r;
  const std::string plain = WithoutUnderscores(text);
  // Base 0 lets the prefix choose the base: "0x1F" gives 31 and "010" gives 8.
  if (auto i = ParseInt(plain, 0, 64)) {
    r.kind = Resolved::kInt;
    r.i = *i;
    return r;
  }
  if (auto u = ParseUint(plain, 0, 64)) {
    r.kind = Resolved::kUint;
    r.u = *u;
    return r;
  }
  // "1e3" is refused as an integer and arrives here, to become the float 1000. If ParseFloat
  // fails, the kind remains kStr.
  if (IsYamlFloatSyntax(plain)) {
    if (auto f = ParseFloat(plain, 64)) {
      r.kind = Resolved::kFloat;
      r.f = *f;
    }
  }
  return r;
}

}  // namespace

YamlNode::YamlNode() : data_(std::make_shared<Data>()) {}

YamlNode::Kind YamlNode::kind() const { return data_->kind; }
// The check of the kind matters for a node tagged !!null: its Data still holds the text, but the
// node has to look empty.
const std::string& YamlNode::Scalar() const {
  return data_->kind == Kind::kScalar ? data_->scalar : EmptyText();
}
bool YamlNode::IsQuoted() const { return data_->quoted; }
const std::string& YamlNode::Tag() const { return data_->tag; }
int YamlNode::Line() const { return data_->line; }
int YamlNode::Column() const { return data_->column; }
std::span<const YamlNode> YamlNode::Items() const { return data_->items; }
std::span<const YamlPair> YamlNode::Pairs() const { return data_->pairs; }

// Scans the pairs in source order. A missing key gives a fresh null node that is not part of the
// tree, so SetScalar on it changes nothing there; Has tells a missing key from one whose value is
// null.
YamlNode YamlNode::Get(std::string_view key) const {
  for (const auto& [k, v] : data_->pairs) {
    if (k.IsScalar() && k.Scalar() == key) return v;
  }
  return YamlNode();
}

bool YamlNode::Has(std::string_view key) const {
  for (const auto& pair : data_->pairs) {
    if (pair.first.IsScalar() && pair.first.Scalar() == key) return true;
  }
  return false;
}

void YamlNode::SetScalar(std::string text) {
  // A node that was no scalar loses its tag; otherwise one tagged !!null or !!seq would go on
  // reporting that tag from ShortTag after it became a scalar. A node that is already a scalar
  // keeps its tag and quoting.
  if (data_->kind != Kind::kScalar) {
    data_->quoted = false;
    data_->tag.clear();
  }
  data_->kind = Kind::kScalar;
  data_->scalar = std::move(text);
  data_->items.clear();
  data_->pairs.clear();
}

std::string YamlNode::ShortTag() const {
  // An explicit tag wins over what the text looks like, so "!!str 5" is "!!str".
  if (!data_->tag.empty()) return data_->tag;
  switch (data_->kind) {
    case Kind::kNull:
      return "!!null";
    case Kind::kSequence:
      return "!!seq";
    case Kind::kMap:
      return "!!map";
    case Kind::kScalar:
      break;
  }
  switch (Resolve(data_->scalar, data_->quoted).kind) {
    case Resolved::kBool:
      return "!!bool";
    case Resolved::kInt:
    case Resolved::kUint:
      return "!!int";
    case Resolved::kFloat:
      return "!!float";
    case Resolved::kStr:
      break;
  }
  return "!!str";
}

namespace {

Error CannotUnmarshal(const YamlNode& n, std::string_view type) {
  std::string text = "cannot unmarshal " + n.ShortTag();
  // Sequences and maps have no text to show, so their message reads like "cannot unmarshal !!seq
  // into string".
  if (n.IsScalar()) text += " `" + n.Scalar() + "`";
  text += " into ";
  text += type;
  return Error(std::move(text));
}

bool IsTextTagged(const YamlNode& n) { return n.IsQuoted() || n.Tag() == "!!str"; }

}  // namespace

Result<std::int64_t> YamlNode::AsInt(int bits) const {
  const std::string type = "int" + std::to_string(bits);
  if (!IsScalar() || IsTextTagged(*this)) return Fail(CannotUnmarshal(*this, type));
  // Quoted text was refused above, so the text is resolved as plain here.
  const Resolved r = Resolve(data_->scalar, false);
  std::int64_t v = 0;
  if (r.kind == Resolved::kInt) {
    v = r.i;
  } else if (r.kind == Resolved::kFloat && std::isfinite(r.f) && r.f >= -9223372036854775808.0 &&
             r.f < 9223372036854775808.0) {
    // The range test comes first because converting a double outside the range of int64 is
    // undefined. Its upper bound is exclusive, as 2^63 itself does not fit. "1e3" gives 1000 and
    // "-1.9" gives -1.
    v = static_cast<std::int64_t>(r.f);  // Go's decoder truncates a float given for an integer
  } else {
    return Fail(CannotUnmarshal(*this, type));
  }
  if (bits < 64) {
    // For 8 bits the limit is 128 and the range is -128 to 127, so 300 is refused.
    const std::int64_t limit = std::int64_t{1} << (bits - 1);
    if (v < -limit || v >= limit) return Fail(CannotUnmarshal(*this, type));
  }
  return v;
}

Result<std::uint64_t> YamlNode::AsUint(int bits) const {
  const std::string type = "uint" + std::to_string(bits);
  if (!IsScalar() || IsTextTagged(*this)) return Fail(CannotUnmarshal(*this, type));
  const Resolved r = Resolve(data_->scalar, false);
  std::uint64_t v = 0;
  // A negative integer fails this test, matches no later branch and ends in the error.
  if (r.kind == Resolved::kInt && r.i >= 0) {
    v = static_cast<std::uint64_t>(r.i);
  } else if (r.kind == Resolved::kUint) {
    v = r.u;
  } else if (r.kind == Resolved::kFloat && std::isfinite(r.f) && r.f >= 0 && r.f < 18446744073709551616.0) {
    v = static_cast<std::uint64_t>(r.f);
  } else {
    return Fail(CannotUnmarshal(*this, type));
  }
  // For 8 bits the first refused value is 256. Testing bits < 64 first also avoids a shift by 64,
  // which is undefined.
  if (bits < 64 && v >= (std::uint64_t{1} << bits)) return Fail(CannotUnmarshal(*this, type));
  return v;
}

Result<bool> YamlNode::AsBool() const {
  if (!IsScalar()) return Fail(CannotUnmarshal(*this, "bool"));
  const std::string& s = data_->scalar;
  // Quoting matters only for the true/false spellings: 'true' in quotes is refused, while the
  // spellings below are accepted quoted or plain.
  if (!IsTextTagged(*this)) {
    if (IsPlainBoolTrue(s)) return true;
    if (IsPlainBoolFalse(s)) return false;
  }
  // The YAML 1.1 spellings, which Go's decoder still takes for a typed bool.
  if (s == "y" || s == "Y" || s == "yes" || s == "Yes" || s == "YES" || s == "on" || s == "On" || s == "ON") {
    return true;
  }
  if (s == "n" || s == "N" || s == "no" || s == "No" || s == "NO" || s == "off" || s == "Off" || s == "OFF") {
    return false;
  }
  return Fail(CannotUnmarshal(*this, "bool"));
}

Result<double> YamlNode::AsFloat() const {
  if (!IsScalar() || IsTextTagged(*this)) return Fail(CannotUnmarshal(*this, "float64"));
  const Resolved r = Resolve(data_->scalar, false);
  switch (r.kind) {
    case Resolved::kInt:
      // Integers beyond 2^53 may be rounded to the nearest double.
      return static_cast<double>(r.i);
    case Resolved::kUint:
      return static_cast<double>(r.u);
    case Resolved::kFloat:
      return r.f;
    default:
      return Fail(CannotUnmarshal(*this, "float64"));
  }
}

Result<std::string> YamlNode::AsString() const {
  if (!IsScalar()) return Fail(CannotUnmarshal(*this, "string"));
  return data_->scalar;
}

Result<std::chrono::nanoseconds> YamlNode::AsDuration() const {
  if (!IsScalar()) return Fail(CannotUnmarshal(*this, "time.Duration"));
  if (!IsTextTagged(*this)) {
    const Resolved r = Resolve(data_->scalar, false);
    // A plain 1500 is 1500 nanoseconds. Quoted text, and plain text that is no int64, goes to
    // ParseDuration.
    if (r.kind == Resolved::kInt) return std::chrono::nanoseconds(r.i);
  }
  auto d = ParseDuration(data_->scalar);
  if (!d) return Fail(CannotUnmarshal(*this, "time.Duration"));
  return *d;
}

// Builds the tree from yaml-cpp's parse events. An alias becomes a handle to its anchor's
// node; an alias inside the node it names would make a cycle and is refused.
class YamlBuilder final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  // The name arrives before the node it belongs to. It waits in anchor_name_ until Open copies it
  // into a frame or Add drops it.
  void OnAnchor(const YAML::Mark&, const std::string& name) override { anchor_name_ = name; }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto data = NewData(mark, "");
    data->kind = YamlNode::Kind::kNull;
    Add(YamlNode(data), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // Add registers a node only once it is complete, so an anchor not found here may belong to a
    // container that is still open. In "a: &x [1, *x]" the search of stack_ finds x and reports
    // the cycle.
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      for (const Frame& f : stack_) {
        if (f.anchor == anchor) Throw(mark, "anchor '" + f.anchor_name + "' value contains itself");
      }
      Throw(mark, "unknown anchor");
    }
    // Adds the anchor's own handle, not a copy of the node. The 0 means no anchor, so nothing is
    // registered again.
    Add(it->second, 0);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    auto data = NewData(mark, tag);
    data->kind = YamlNode::Kind::kScalar;
    data->scalar = value;
    // Quoting has to be read from the raw tag, because ShortForm turns "!" into an empty one.
    data->quoted = tag == "!" || data->tag == "!!str";
    if (data->tag == "!!null") data->kind = YamlNode::Kind::kNull;
    Add(YamlNode(data), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, tag, anchor, YamlNode::Kind::kSequence);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, tag, anchor, YamlNode::Kind::kMap);
  }
  void OnMapEnd() override { Close(); }

  const std::optional<YamlNode>& root() const { return root_; }

 private:
  // A sequence or map whose end has not been seen yet.
  struct Frame {
    YamlNode node;
    YAML::anchor_t anchor;
    std::string anchor_name;
    std::optional<YamlNode> key;  // a map's key waiting for its value
  };

  [[noreturn]] static void Throw(const YAML::Mark& mark, const std::string& text) {
    throw YAML::ParserException(mark, text);
  }

  std::shared_ptr<YamlNode::Data> NewData(const YAML::Mark& mark, const std::string& tag) {
    auto data = std::make_shared<YamlNode::Data>();
    data->line = mark.line + 1;
    data->column = mark.column + 1;
    data->tag = ShortForm(tag);
    return data;
  }

  // Puts a finished node in its place: the root when nothing is open, else an item of the
  // innermost sequence, or by turns a key and a value of the innermost map. For "a: 1" the first
  // call stores "a" in top.key and the second completes the pair.
  void Add(const YamlNode& node, YAML::anchor_t anchor) {
    if (anchor != 0) anchors_[anchor] = node;
    // Without this the name of an anchored scalar would stick to the next container opened.
    anchor_name_.clear();
    if (stack_.empty()) {
      // The first node completed outside any container is the root; a later one does not replace
      // it.
      if (!root_) root_ = node;
      return;
    }
    Frame& top = stack_.back();
    YamlNode::Data& parent = *top.node.data_;
    if (parent.kind == YamlNode::Kind::kSequence) {
      parent.items.push_back(node);
    } else if (!top.key) {
      top.key = node;
    } else {
      parent.pairs.emplace_back(std::move(*top.key), node);
      top.key.reset();
    }
  }

  void Open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, YamlNode::Kind kind) {
    // Checked before the push, so the stack holds at most kMaxYamlDepth frames.
    if (stack_.size() >= static_cast<std::size_t>(kMaxYamlDepth)) Throw(mark, "exceeded max depth");
    auto data = NewData(mark, tag);
    data->kind = kind;
    stack_.push_back({YamlNode(data), anchor, anchor_name_, std::nullopt});
    anchor_name_.clear();
  }

  void Close() {
    // The frame has to leave the stack before Add runs, so that Add sees the parent on top rather
    // than the node itself.
    Frame top = std::move(stack_.back());
    stack_.pop_back();
    Add(top.node, top.anchor);
  }

  std::vector<Frame> stack_;
  // Completed nodes by yaml-cpp's anchor id; containers still open are found in stack_ instead.
  std::map<YAML::anchor_t, YamlNode> anchors_;
  std::string anchor_name_;
  std::optional<YamlNode> root_;
};

namespace {

// The first line, up to `last`, whose indentation holds a tab; 0 when none does.
int TabIndentedLine(std::string_view text, int last) {
  int line = 1;
  std::size_t i = 0;
  while (i < text.size() && line <= last) {
    std::size_t j = i;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    // Lines with nothing but blanks, and those whose first other character is '#', are passed
    // over. For "DB:\n  main:\n\tUser: u\n" the result is 3.
    if (text.substr(i, j - i).find('\t') != std::string_view::npos && j < text.size() && text[j] != '\n' &&
        text[j] != '#') {
      return line;
    }
    const std::size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) break;
    i = nl + 1;
    ++line;
  }
  return 0;
}

}  // namespace

Result<YamlNode> LoadYaml(std::string_view text) {
  std::istringstream in{std::string(text)};
  YamlBuilder builder;
  try {
    YAML::Parser parser(in);
    // False means the text held no further document, which is reported differently from a document
    // that is null.
    if (!parser.HandleNextDocument(builder)) return Fail("EOF");
  } catch (const YAML::Exception& e) {
    // The parser's own word for a tab in the indentation ("illegal map value") hides the cause.
    if (const int tab = TabIndentedLine(text, e.mark.line + 1); tab > 0) {
      return Fail("yaml: line " + std::to_string(tab) + ": found a tab character that violates indentation");
    }
    return Fail("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  } catch (const std::exception& e) {
    // YAML::Exception derives from std::runtime_error, so its handler must stay ahead of this one
    // or the line number would be lost.
    return Fail(std::string("yaml: ") + e.what());
  }
  return builder.root() ? *builder.root() : YamlNode();
}

}  // namespace base
