#include "internal/config/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "lib/base/format.h"
#include "lib/http/http.h"
#include "lib/httpclient/httpclient.h"

namespace config {
namespace {

std::map<std::string, std::string>& SecretStore() {
  static std::map<std::string, std::string> secrets;
  return secrets;
}

// The secrets an Env value resolves against, and the nodes already resolved; set only while
// Open decodes on this thread.
thread_local const std::map<std::string, std::string>* tl_secrets = nullptr;
thread_local std::vector<base::YamlNode>* tl_resolved = nullptr;

class SecretsScope {
 public:
  explicit SecretsScope(const std::map<std::string, std::string>& s) {
    tl_secrets = &s;
    tl_resolved = &resolved_;
  }
  ~SecretsScope() {
    tl_secrets = nullptr;
    tl_resolved = nullptr;
  }
  SecretsScope(const SecretsScope&) = delete;
  SecretsScope& operator=(const SecretsScope&) = delete;

 private:
  std::vector<base::YamlNode> resolved_;
};

// Go's os.Open error texts: "open <path>: <reason>".
base::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    return base::Fail("open " + path + ": " + std::string(err != 0 ? std::strerror(err) : "cannot open"));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail("read " + path + ": input/output error");
  return text;
}

// Decoding that names line, key and type but never a value: values may be resolved secrets.
constexpr base::YamlDecodeOptions kQuiet{.hide_values = true};

// ---- URL text ----

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Percent-encodes every byte outside the unreserved set and `keep`.
std::string Escape(std::string_view s, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The sub-delimiters a user name or password may carry unescaped (":", "@", "/", "?" would
// change how the URL splits).
constexpr std::string_view kUserKeep = "$&+,;=";
constexpr std::string_view kPathKeep = "$&+,/:;=@";

std::string Url(const DB_t& db, std::string_view pass) {
  std::string out;
  if (!db.Scheme.empty()) {
    out += db.Scheme;
    out += ':';
  }
  const bool authority = !db.Scheme.empty() || !db.Host.empty() || !db.User.empty();
  if (authority) {
    out += "//";
    if (!db.User.empty() || !pass.empty()) {
      out += Escape(db.User, kUserKeep);
      if (!pass.empty()) {
        out += ':';
        out += pass;
      }
      out += '@';
    }
    out += db.Host;
  }
  if (!db.Path.empty()) {
    if (!db.Host.empty() && db.Path.front() != '/') out += '/';
    out += Escape(db.Path, kPathKeep);
  }
  if (!db.RawQuery.empty()) {
    out += '?';
    out += db.RawQuery;
  }
  return out;
}

constexpr std::string_view kHidden = "***";

void WriteText(base::JsonWriter& w, std::string_view key, std::string_view value) {
  w.Key(key);
  w.String(value);
}

// ---- Paths ----

// Go's path cleaning: one slash between elements, "." removed, ".." taking back the element
// before it (never above the root of an absolute path).
std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    const std::size_t from = i;
    while (i < p.size() && p[i] != '/') ++i;
    const std::string_view part = p.substr(from, i - from);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace

// ---- Entries ----

base::Status Env_t::ReadYaml(const base::YamlNode& node) {
  if (!node.IsScalar() && !node.IsNull()) {
    return base::Fail("cannot unmarshal " + node.ShortTag() + " into config.Env_t");
  }
  // An Env value that aliases one resolved before already holds the value, not a name: looking
  // it up again would put the secret into the error text.
  if (tl_resolved != nullptr) {
    for (const base::YamlNode& done : *tl_resolved) {
      if (done.Is(node)) {
        Value = node.Scalar();
        return {};
      }
    }
  }
  const std::string& name = node.Scalar();
  std::string value;
  if (tl_secrets != nullptr && tl_secrets->contains(name)) {
    value = tl_secrets->at(name);
  } else if (const char* env = std::getenv(name.c_str()); env != nullptr) {
    value = env;
  } else {
    return base::Fail(base::Sprintf("UNDEFINED ENV: %q", name));
  }
  base::YamlNode shared = node;  // the same node: every alias of it now reads the value
  shared.SetScalar(value);
  if (tl_resolved != nullptr) tl_resolved->push_back(shared);
  Value = std::move(value);
  return {};
}

base::Status Routes_t::ReadYaml(const base::YamlNode& node) {
  std::set<std::string> out;
  if (node.IsSequence()) {
    for (const base::YamlNode& item : node.Items()) {
      if (!item.IsScalar()) return base::Fail("cannot unmarshal " + item.ShortTag() + " into string");
      out.insert(item.Scalar());
    }
  } else if (node.IsMap()) {
    for (const base::YamlPair& pair : node.Pairs()) {
      if (!pair.first.IsScalar()) return base::Fail("cannot unmarshal " + pair.first.ShortTag() + " into string");
      out.insert(pair.first.Scalar());
    }
  } else if (!node.IsNull()) {
    return base::Fail("cannot unmarshal " + node.ShortTag() + " into a set of route prefixes");
  }
  static_cast<std::set<std::string>&>(*this) = std::move(out);
  return {};
}

std::string DB_t::String() const { return Url(*this, Escape(Pass, kUserKeep)); }

std::string DB_t::Redacted() const { return Url(*this, Pass.empty() ? std::string_view() : kHidden); }

void DB_t::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  WriteText(w, "User", User);
  WriteText(w, "Pass", Pass.empty() ? std::string_view() : kHidden);
  WriteText(w, "Driver", Driver);
  WriteText(w, "Scheme", Scheme);
  WriteText(w, "Host", Host);
  WriteText(w, "Path", Path);
  WriteText(w, "RawQuery", RawQuery);
  w.Key("MaxOpen");
  w.Int(MaxOpen);
  w.Key("MaxIdle");
  w.Int(MaxIdle);
  w.EndObject();
}

void Redis_t::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  WriteText(w, "User", User);
  WriteText(w, "Pass", Pass.empty() ? std::string_view() : kHidden);
  w.Key("Hosts");
  w.BeginArray();
  for (const auto& h : Hosts) w.String(h);
  w.EndArray();
  w.EndObject();
}

void HttpLog_t::Header(httpclient::Request& req) const {
  for (const auto& [name, values] : Headers) {
    const std::string key = http::CanonicalHeaderKey(name);
    for (const auto& v : values) req.header.Add(key, v);
  }
}

// ---- The database map ----

std::optional<DB_t> Config_t::DbGet(std::string_view name) const {
  std::lock_guard lock(mx);
  if (auto it = DB.find(std::string(name)); it != DB.end()) return it->second;
  return std::nullopt;
}

void Config_t::DbRange(const std::function<void(const std::string&, const DB_t&)>& fn) const {
  std::lock_guard lock(mx);
  for (const auto& [name, entry] : DB) fn(name, entry);
}

void Config_t::DbFunc(const std::function<void(DbMap&)>& fn) {
  std::lock_guard lock(mx);
  fn(DB);
}

// ---- Reading ----

const std::map<std::string, std::string>& Secrets() { return SecretStore(); }

base::Status OpenWith(const std::string& secret_path, const std::string& config_path, Config_t& cfg,
                      std::string_view builtin) {
  std::map<std::string, std::string> secrets;
  if (!secret_path.empty()) {
    auto text = ReadWholeFile(secret_path);
    if (!text) return base::Fail(text.error());
    auto root = base::LoadYaml(*text);
    if (!root) return base::Fail(root.error());
    if (base::Status s = base::DecodeYaml(*root, secrets, kQuiet); !s) return s;
  }
  SecretStore() = std::move(secrets);

  std::string source;
  if (!builtin.empty()) {
    source.assign(builtin);
  } else {
    auto text = ReadWholeFile(config_path);
    if (!text) return base::Fail(text.error());
    source = std::move(*text);
  }
  auto root = base::LoadYaml(source);
  if (!root) return base::Fail(root.error());
  SecretsScope scope(SecretStore());
  return base::DecodeYaml(*root, cfg, kQuiet);
}

// ---- Start-up ----

void Args_t::LookupEnv() {
  if (Config.empty()) {
    const char* v = std::getenv("config");
    Config = v != nullptr ? std::string(v) : std::string(kDefaultConfigPath);
  }
  if (Secret.empty()) {
    const char* v = std::getenv("secret");
    Secret = v != nullptr ? std::string(v) : std::string();
  }
}

namespace {

// The usage text of the standard flag parser: the flags in name order, each with its kind and
// its usage text on a line of its own.
std::string Usage(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  out += "  -config string\n    \tConfig File\n";
  out += "  -secret string\n    \tSecret File\n";
  return out;
}

}  // namespace

Flags_t ParseFlags(std::string_view program, std::span<const std::string> words) {
  Flags_t out;
  auto fail = [&](std::string line, int code) {
    out.output = line.empty() ? Usage(program) : line + "\n" + Usage(program);
    out.exit = code;
    return out;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w.size() < 2 || w[0] != '-') break;  // the first word that is not a flag ends them
    std::size_t dashes = 1;
    if (w[1] == '-') {
      dashes = 2;
      if (w.size() == 2) break;  // "--" ends the flags
    }
    std::string_view name = w.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + std::string(w), 2);
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    std::string* target = nullptr;
    if (name == "config") {
      target = &out.args.Config;
    } else if (name == "secret") {
      target = &out.args.Secret;
    } else if (name == "help" || name == "h") {
      return fail("", 0);
    } else {
      return fail("flag provided but not defined: -" + std::string(name), 2);
    }
    if (!value) {
      if (i + 1 >= words.size()) return fail("flag needs an argument: -" + std::string(name), 2);
      value = words[++i];
    }
    target->assign(*value);
  }
  return out;
}

base::Result<std::string> BinFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail("readlink /proc/self/exe: " + ec.message());
  return exe.parent_path().string();
}

std::string JoinPath(std::string_view folder, std::string_view path) {
  if (path.empty()) return {};
  std::string joined(folder);
  if (!joined.empty()) joined += '/';
  joined.append(path);
  return CleanPath(joined);
}

base::Result<Paths_t> ResolvePaths(const Args_t& args) {
  auto folder = BinFolder();
  if (!folder) return base::Fail(folder.error());
  Paths_t out;
  out.Folder = *folder;
  out.Secret = JoinPath(out.Folder, args.Secret);
  // An operator who names the configuration by an absolute path means that file; only a
  // relative one is taken from the program's folder.
  out.Config = args.Config.starts_with('/') ? JoinPath("", args.Config) : JoinPath(out.Folder, args.Config);
  return out;
}

std::string WelcomeText() {
  // The browser application is always reached at this port on the same machine, whatever the
  // static server's configured address.
  return "Откройте в браузере http://localhost:3003 и приступайте к работе\n"
         "Не закрывайте это окно, оффлайн без него работать не будет\n";
}

void Welcome() {
  const std::string text = WelcomeText();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace config
