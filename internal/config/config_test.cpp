/*
 * Loads configuration text through OpenWith into a Config_t and compares the decoded fields, or
 * the exact error text, with literals. The built-in text goes through a fixture that decodes it
 * afresh before each test, while handwritten snippets go through DecodeText, which writes them to
 * temporary files and passes an empty built-in text so that only the snippet counts. Names under
 * Env are resolved from the secrets file first and the process environment second, then travel to
 * other fields through YAML aliases. Environment variables, the loaded secrets and the installed
 * message map belong to the whole process, so tests restore or reload what they depend on. The
 * later tests use the entry types, the shared database map, the flags and the path rules directly.
 */
#include "internal/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "internal/messages/messages.h"
#include "lib/base/format.h"
#include "lib/httpclient/httpclient.h"

namespace config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Owns a directory that exists for one scope. It must not be copied: both objects would hold the
// same path, and the first destructor would delete files the other still uses.
class TempDir {
 public:
  TempDir() {
    // The process id keeps test binaries running at the same time apart, and the counter keeps
    // several directories within one process apart. The counter is a plain int, so instances have
    // to be created from one thread at a time.
    path_ = std::filesystem::temp_directory_path() /
            ("config_test_" + std::to_string(static_cast<long>(::getpid())) + "_" + std::to_string(counter_++));
    // A crashed run skips the destructor, and process ids are reused, so a directory of the same
    // name may still hold old files. Without this step they could turn a missing-file case into a
    // passing open.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // The stream is a temporary that is flushed and closed at the end of its statement, so the
  // returned path can be opened for reading at once. Binary mode keeps line endings as given,
  // which matters for the line numbers expected in errors.
  std::string Write(const std::string& name, const std::string& text) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Builds a path without creating anything, which is how the tests name files that must not
  // exist.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Sets an environment variable for the scope of one test.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope, which differs from an empty string: that
  // leaves it set but empty.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the change, because setenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back exactly the earlier state: a variable that was unset is unset again and not left as
  // an empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive the
  // object. String literals do.
  const char* name_;
  // Empty when the variable did not exist before. An existing but empty variable is held as an
  // empty string.
  std::optional<std::string> old_;
};

// Decodes a configuration text as a file (the built-in text left out), with an optional
// secrets file.
base::Status DecodeText(const std::string& text, Config_t& cfg, const std::string& secrets = "") {
  // The directory lives until the function returns, so both files are there while OpenWith reads
  // them and are gone by the time the caller checks cfg.
  TempDir dir;
  const std::string config_path = dir.Write("config.conf", text);
  // No secrets means an empty path, not an empty file. The two differ: an empty path skips the
  // secrets, while an empty file fails with EOF.
  const std::string secret_path = secrets.empty() ? "" : dir.Write("secret.yaml", secrets);
  return OpenWith(secret_path, config_path, cfg, "");
}

// ---- The built-in text ------------------------------------------------------------------------

class BuiltinConfig : public ::testing::Test {
 protected:
  // The named file does not exist, which is accepted because a built-in text is given, so cfg
  // holds that text alone. A failed assertion in SetUp keeps the test body from running on a
  // half-filled cfg.
  void SetUp() override { ASSERT_TRUE(OpenWith("", "/nonexistent/config.conf", cfg, BuiltinConfigText()).has_value()); }
  Config_t cfg;
};

TEST_F(BuiltinConfig, FrameValues) {
  EXPECT_EQ(cfg.ListenNet, "tcp");
  EXPECT_EQ(cfg.ListenAddr, ":8080");
  EXPECT_EQ(cfg.StaticNet, "tcp");
  EXPECT_EQ(cfg.StaticAddr, ":3003");
  EXPECT_EQ(cfg.StaticPath, "../ulvo-plus/dist");
  EXPECT_EQ(cfg.Origin.RW, "sqlite");
  EXPECT_EQ(cfg.Origin.RO, "sqlite");
  EXPECT_TRUE(cfg.Origin.NoShards);
  EXPECT_TRUE(cfg.Offline);
  EXPECT_TRUE(cfg.UseProxy);
  EXPECT_FALSE(cfg.LogRequest);
  EXPECT_FALSE(cfg.FilterTrips);
  EXPECT_FALSE(cfg.TraceStart);
  EXPECT_FALSE(cfg.NoCron);
  EXPECT_FALSE(cfg.TlsOn);
  EXPECT_EQ(cfg.TlsCAPath, "configs/ca.crt");
  EXPECT_EQ(cfg.TlsKeyPath, "configs/https_key01.pem");
  EXPECT_EQ(cfg.TlsCertPath, "configs/https_cert01.crt");
  // Comparing the whole map also rules out extra routes, which a lookup of "/" alone would miss.
  EXPECT_EQ(cfg.CtxTimeout, (std::map<std::string, std::chrono::nanoseconds>{{"/", std::chrono::seconds(59)}}));
  EXPECT_EQ(cfg.ReadTimeout, std::chrono::seconds(59));
  EXPECT_EQ(cfg.ConnectTimeout, std::chrono::seconds(15));
  EXPECT_EQ(cfg.ClientTimeout, std::chrono::nanoseconds(0));
  EXPECT_THAT(cfg.AuthNone, ElementsAre("/api/login/", "/api/version"));
  EXPECT_TRUE(cfg.DenyRoutes.empty());
  EXPECT_TRUE(cfg.AuthBasic.empty());
  EXPECT_EQ(cfg.BearerClients, (std::map<std::string, bool>{
                                   {"ketrovan", true}, {"offline_local", true}, {"qx_manager", true},
                                   {"ulvo", true}, {"ulvo_plus", true}}));
  // What the built-in text leaves out, and every optional deployment setting, stays empty.
  EXPECT_TRUE(cfg.Env.empty());
  EXPECT_TRUE(cfg.Redis.empty());
  EXPECT_TRUE(cfg.Telegram.empty());
  EXPECT_TRUE(cfg.Trips.empty());
  EXPECT_TRUE(cfg.QxSale.empty() && cfg.QxReturn.empty() && cfg.QxSaleAppend.empty() && cfg.QxReturnAppend.empty());
  EXPECT_TRUE(cfg.TraceName.empty() && cfg.TraceEndpoint.empty());
  EXPECT_TRUE(cfg.QxSaleExempt.empty() && cfg.CorsOrigins.empty() && cfg.TrustedProxies.empty());
  // This tests presence, not value. Code01Epoch and Code01Divisor are optional, so a setting
  // written as an empty text or a zero would still count as given and fail the check.
  EXPECT_FALSE(cfg.QxCodeScheme.Code01Epoch || cfg.QxCodeScheme.Code01Divisor || cfg.QxCodeScheme.Code01Decimals ||
               cfg.QxCodeScheme.Code02DateOrder || cfg.QxCodeScheme.Code02Multiplier ||
               cfg.QxCodeScheme.Code03TimeOfDay);
  EXPECT_TRUE(cfg.StockCellUsers.empty() && cfg.AdultSubjects.empty() && cfg.ContentHosts.empty());
  EXPECT_TRUE(cfg.ProductSites.empty() && cfg.TestCustomerId.empty() && cfg.TokenKeyPath.empty());
}

TEST_F(BuiltinConfig, LogWriters) {
  // The count is asserted first because the indexing below has no bounds check of its own.
  ASSERT_EQ(cfg.Logs.size(), 3u);
  EXPECT_EQ(cfg.Logs[0].LogType, "ctx");
  EXPECT_EQ(cfg.Logs[0].LogLevel, 3);
  EXPECT_EQ(cfg.Logs[0].LogFile, "");
  const std::string files[] = {"debug.log", "warn.log"};
  const std::int64_t levels[] = {1, 3};
  // The index runs over the second and third log entries, while the arrays of expected values
  // start at zero. With i = 2 the entry Logs[2] is compared with files[1], "warn.log", and
  // levels[1], 3.
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const logger::Args_t& w = cfg.Logs[static_cast<std::size_t>(i)];
    EXPECT_EQ(w.LogType, "filequeue");
    EXPECT_EQ(w.LogLevel, levels[i - 1]);
    EXPECT_EQ(w.LogDate, "2006-01-02 15:04:05.000");
    EXPECT_EQ(w.LogFile, files[i - 1]);
    EXPECT_EQ(w.LogSize, 10'000'000);
    EXPECT_EQ(w.LogBackup, 0);
    EXPECT_EQ(w.LogQueue, 1024);
    EXPECT_EQ(w.LogWriters, 1);
  }
}

TEST_F(BuiltinConfig, DatabasesSigningAndShipping) {
  ASSERT_EQ(cfg.DB.size(), 2u);
  // at() throws for an absent key, so a size of 2 together with two successful lookups of
  // different names fixes the exact set of databases.
  const DB_t& nodb = cfg.DB.at("nodb");
  EXPECT_EQ(nodb.Driver, "nodb");
  EXPECT_EQ(nodb.Scheme, "nodb");
  EXPECT_EQ(nodb.Host, "nodb");
  EXPECT_EQ(nodb.Path, "");
  EXPECT_EQ(nodb.RawQuery, "skip=dict_uio_set_v1&skip=uio_set");
  EXPECT_EQ(nodb.MaxOpen, 10);
  EXPECT_EQ(nodb.MaxIdle, 0);
  const DB_t& sqlite = cfg.DB.at("sqlite");
  EXPECT_EQ(sqlite.Driver, "sqlite3");
  EXPECT_EQ(sqlite.Scheme, "file");
  EXPECT_EQ(sqlite.Host, "");
  EXPECT_EQ(sqlite.Path, "database.sqlite");
  EXPECT_EQ(sqlite.RawQuery, "_journal_mode=WAL&_busy_timeout=5000&cache=shared");
  EXPECT_EQ(sqlite.MaxOpen, 2);
  EXPECT_EQ(sqlite.MaxIdle, 1);
  EXPECT_TRUE(sqlite.User.empty() && sqlite.Pass.empty() && nodb.User.empty() && nodb.Pass.empty());

  ASSERT_EQ(cfg.AuthSign.size(), 1u);
  const Sign_t& sign = cfg.AuthSign.at("hmac02");
  EXPECT_EQ(sign.Type, "hmac/rand");
  EXPECT_TRUE(sign.Hmac);
  EXPECT_EQ(sign.Value, "");

  ASSERT_EQ(cfg.Kibana.size(), 1u);
  const HttpLog_t& kb = cfg.Kibana.at("kibana-2");
  // Only the two ends of the address are fixed here; the host between them is checked in
  // DefaultDeploymentStaysOnLoopback.
  EXPECT_THAT(kb.Host, ::testing::StartsWith("http://"));
  EXPECT_THAT(kb.Host, ::testing::EndsWith("/_bulk"));
  EXPECT_EQ(kb.Headers, (std::map<std::string, std::vector<std::string>>{{"Content-Type", {"application/json"}}}));
  EXPECT_EQ(kb.AppName, "ulvo-offline");
  EXPECT_EQ(kb.EnvName, "PROD");
  EXPECT_EQ(kb.IndexFormat, "logs-offline-ulvo-2006-01-02");
  EXPECT_EQ(kb.Level, 3);
  EXPECT_EQ(kb.QueueSize, 1024);
  EXPECT_EQ(kb.Writers, 1);
  EXPECT_EQ(kb.ChatID, 0);
  EXPECT_FALSE(kb.NoOutput);
}

// Reads a PEM public key; true when it is an RSA key of 2048 bits.
bool IsRsa2048PublicKey(const std::string& pem) {
  // The memory BIO reads straight from pem without copying it, so pem has to stay alive until the
  // key has been parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // Text that is not a PEM public key gives a null pointer here instead of an error, and a private
  // key block counts as such text.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  // The null test comes first, so the type and size are asked only of a key that was parsed.
  return key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key.get()) == 2048;
}

TEST_F(BuiltinConfig, BearerPrefixesShareTwoPublicKeys) {
  ASSERT_EQ(cfg.AuthBearer.size(), 3u);
  const AuthArgs_t& api = cfg.AuthBearer.at("/api");
  ASSERT_EQ(api.Keys.size(), 2u);
  // Two equal keys would still pass the count and the format checks, so the difference is tested
  // separately.
  EXPECT_NE(api.Keys[0], api.Keys[1]);
  for (const auto& k : api.Keys) {
    EXPECT_TRUE(IsRsa2048PublicKey(k)) << k;
    EXPECT_THAT(k, Not(HasSubstr("PRIVATE")));
  }
  // "/api" is in the list although its keys are then compared with themselves, because the
  // remaining fields need checking for it too.
  for (const char* prefix : {"/api", "/debug/", "/test/"}) {
    SCOPED_TRACE(prefix);
    const AuthArgs_t& a = cfg.AuthBearer.at(prefix);
    EXPECT_EQ(a.Keys, api.Keys);
    EXPECT_EQ(a.Approve, "bearer|xauth");
    EXPECT_FALSE(a.Cert);
    EXPECT_FALSE(a.Hmac);
    EXPECT_TRUE(a.Files.empty());
  }
}

TEST_F(BuiltinConfig, ServiceEntries) {
  using Headers = std::map<std::string, std::vector<std::string>>;
  const Headers json = {{"Content-Type", {"application/json"}}};
  const Headers form = {{"Content-Type", {"application/x-www-form-urlencoded"}}};
  // One expected service entry. The host is left out, so the table fixes the scheme, the path and
  // the number of addresses while the host may change. All the addresses of one entry must share
  // the same scheme and path.
  struct Want {
    const char* key;
    std::size_t count;
    const char* scheme;
    const char* path;
    Headers headers;
    const char* body;
  };
  const Want wants[] = {
      {"EXPRESS_API", 3, "https", "", {{"X-No-Proxy", {"true"}}}, ""},
      {"AUTH_JUX", 1, "https", "", form, "grant_type=client_credentials"},
      {"AUTH_CODE", 1, "https", "", form, "grant_type=client_credentials"},
      {"AUTH_GB", 1, "https", "/api/oauth/token", form, "grant_type=client_credentials&scope=communication"},
      {"BOSOURCE", 4, "http", "/bo-source", {}, ""},
      {"PORTAL_API", 1, "https", "", json, ""},
      {"CONTENT", 1, "https", "/v2/content", {}, ""},
      {"REFUND", 4, "http", "/refund-api", {}, ""},
      {"USERINFO3", 1, "https", "/readonly", json, ""},
      {"COURIERDELIVERY", 1, "https", "", {}, ""},
      {"FRANCHISE", 1, "https", "", {}, ""},
      {"MANAGER_HIRING", 1, "https", "", {}, ""},
      {"MANAGER_OFFICES", 1, "https", "/api/v1/jux/manager_can_enter_office", {}, ""},
      {"BOX_RESERV", 1, "https", "", json, ""},
      {"MOTIVATOR", 1, "https", "", {}, ""},
      {"SHKREPO", 1, "https", "/api/goods/api/get_by_input_values", json, ""},
      {"USER_BALANCE2", 1, "http", "", {}, ""},
      {"COMMUNICATION", 1, "https", "/api/communication-api", {}, ""},
      {"LOST_SHK", 1, "https", "", {}, ""},
      {"SHK_REPORT", 1, "https", "", {}, ""},
      {"CLIENT_RATE", 1, "https", "/client/api/v1/employees/feedback", {}, ""},
      {"ANTIFRAUD", 1, "https", "/content-processing/api/checkUserIsSubstitutor", {}, ""},
      {"MPM_PAY", 1, "http", "", {{"X-App", {"ulvo-api"}}, {"X-Unit", {"jux"}}}, ""},
      {"REORDER_SHK", 4, "http", "/reorder-api/v1/reorder_shk", {}, ""},
      {"MARKETPLACE_ORDER", 1, "https", "/api/v2/internal/pickup-point/trbx/orders", json, ""},
      {"PVZ_AUDIT", 1, "https", "", {}, ""},
      {"QX_BASKET", 1, "https", "/vol24/branch_office_apps/ketrovan", {{"X-No-Proxy", {"true"}}}, ""},
      {"POINT_RATING", 1, "https", "/internal", {}, ""},
      {"POINT_TICKETS", 1, "https", "/api", {}, ""},
      {"SCORING_API", 4, "http", "/scoring-api", {}, ""},
  };
  ASSERT_EQ(std::size(wants), 30u);
  // The 30 table keys are all different, so finding each of them in a map of 30 entries leaves no
  // room for a service the table does not list.
  EXPECT_EQ(cfg.HttpService.size(), 30u);
  auto host_of = [](const std::string& url) {
    const std::size_t from = url.find("://") + 3;
    return url.substr(from, url.find('/', from) - from);
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.key);
    ASSERT_TRUE(cfg.HttpService.contains(w.key));
    const remote::Config_t& e = cfg.HttpService.at(w.key);
    ASSERT_EQ(e.Urls.size(), w.count);
    for (const auto& url : e.Urls) {
      const std::string prefix = std::string(w.scheme) + "://";
      // This has to precede host_of, which relies on the scheme separator being present.
      ASSERT_THAT(url, ::testing::StartsWith(prefix));
      const std::string host = host_of(url);
      EXPECT_FALSE(host.empty());
      // Rebuilding the address from its parts leaves nothing unchecked: a trailing slash, a query
      // or a longer path fails. An empty path in the table means the address ends right after the
      // host.
      EXPECT_EQ(url, prefix + host + w.path);
    }
    EXPECT_EQ(e.Headers, w.headers);
    EXPECT_EQ(e.Body, w.body);
    // Expects a Host setting for EXPRESS_API and for no other service: for that key both sides are
    // false, for the rest both are true. The conversion to std::string makes this a comparison of
    // characters instead of pointers.
    EXPECT_EQ(e.Host.empty(), std::string(w.key) != "EXPRESS_API");
  }
  // Services that share a host, and the internal ones that share the four clusters.
  EXPECT_EQ(host_of(cfg.HttpService.at("MANAGER_OFFICES").Urls[0]), host_of(cfg.HttpService.at("MANAGER_HIRING").Urls[0]));
  EXPECT_EQ(host_of(cfg.HttpService.at("COMMUNICATION").Urls[0]), host_of(cfg.HttpService.at("AUTH_GB").Urls[0]));
  EXPECT_EQ(cfg.HttpService.at("AUTH_CODE").Urls, cfg.HttpService.at("AUTH_JUX").Urls);
  // Position matters: address i of each service must be on the same host as address i of BOSOURCE.
  // The loop above has already asserted four addresses for these services, so the index stays in
  // range.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string dc = host_of(cfg.HttpService.at("BOSOURCE").Urls[i]);
    for (const char* k : {"REFUND", "REORDER_SHK", "SCORING_API"}) EXPECT_EQ(host_of(cfg.HttpService.at(k).Urls[i]), dc);
  }
}

TEST_F(BuiltinConfig, DefaultDeploymentStaysOnLoopback) {
  std::vector<std::string> urls;
  // Gathers every address of every service, so a newly added service is covered without a change
  // here.
  for (const auto& [key, e] : cfg.HttpService) urls.insert(urls.end(), e.Urls.begin(), e.Urls.end());
  urls.push_back(cfg.Kibana.at("kibana-2").Host);
  // After the address only a port, a slash or the end may follow. A name that merely begins with
  // those digits, such as 127.0.0.1.example, therefore does not match.
  for (const auto& url : urls) EXPECT_THAT(url, ::testing::ContainsRegex("^https?://127\\.0\\.0\\.1(:[0-9]+)?(/|$)")) << url;
}

TEST_F(BuiltinConfig, MessageTexts) {
  // The count must be taken before the lookups below, since operator[] adds an empty text for a
  // key it does not find.
  EXPECT_EQ(cfg.Messages.size(), 57u);
  const std::pair<const char*, const char*> some[] = {
      {"CannotGetProductsData", "Информация по товарам не найдена"},
      {"BoxNotFound", "Коробка не найдена"},
      {"UnknownClientShk", "Шк клиента не распознан (not ean13)"},
      {"TooMuchSimilarBarcodes", "Найдено больше 1 товара с таким баркодом. Переместите по ШК"},
      {"SurplusNotVerified", "Излишек не прошел проверку, подождите 5 минут"},
      {"ItemSold", "Товар продан. Необходимо провести возврат!"},
      {"OnlyTheOneTareInWork", "Сначала завершите разбор тары"},
  };
  for (const auto& [key, text] : some) EXPECT_EQ(cfg.Messages[key], text) << key;
  // Installed as the program's message map, the texts come back with their values.
  messages::Set(cfg.Messages);
  // The value is appended in quotes, so 17 turns the stored text into the same text followed by
  // '17'. An unknown key gives its own name after UNDEFINED_, again with each value in quotes.
  EXPECT_EQ(messages::Get("BoxNotFound", 17), "Коробка не найдена '17'");
  EXPECT_EQ(messages::Get("NoShk", 1, "a b"), "UNDEFINED_NoShk '1' 'a b'");
  // NoShk is in this list of absent keys, and that absence is what produces the UNDEFINED_ text
  // expected just above.
  for (const char* missing : {"NoShk", "WrongTimePeriod", "RangeTooBig", "CreatingReturn", "NoCreateReturnResult",
                              "NoReturnPayments", "NothingToReturn"}) {
    EXPECT_FALSE(cfg.Messages.contains(missing)) << missing;
  }
}

// ---- Reading files ------------------------------------------------------------------------------

TEST(ConfigOpen, BrokenFilesNameLineKeyAndType) {
  // One case needs this name to resolve to nothing, so any value inherited from the shell is
  // removed for the whole test.
  ScopedEnv unset("ULVO_TEST_NOT_SET", nullptr);
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the whole "CONFIG: %v" line
  };
  const Case cases[] = {
      {"misspelt top-level key", "ListenNet: tcp\nListenAdr: \":1\"\n",
       "CONFIG: yaml: unmarshal errors:\n  line 2: field ListenAdr not found in type config.Config_t"},
      {"misspelt nested key", "DB:\n  main:\n    User: u\n    Pas: secret\n",
       "CONFIG: yaml: unmarshal errors:\n  line 4: DB[\"main\"]: field Pas not found in type config.DB_t"},
      {"key in a list entry", "Logs:\n  - LogType: ctx\n  - LogTipe: file\n",
       "CONFIG: yaml: unmarshal errors:\n  line 3: Logs[1]: field LogTipe not found in type logger.Args_t"},
      {"wrong type", "DB:\n  main:\n    MaxOpen: ten\n",
       "CONFIG: yaml: unmarshal errors:\n  line 3: DB[\"main\"].MaxOpen: cannot unmarshal !!str into int64"},
      {"integer out of range", "QxCodeScheme:\n  Code02Multiplier: 4294967296\n",
       "CONFIG: yaml: unmarshal errors:\n  line 2: QxCodeScheme.Code02Multiplier: cannot unmarshal !!int into uint32"},
      {"bad duration", "ReadTimeout: 59 seconds\n",
       "CONFIG: yaml: unmarshal errors:\n  line 1: ReadTimeout: cannot unmarshal !!str into time.Duration"},
      {"bad duration in a map", "CtxTimeout:\n  /api: 5x\n",
       "CONFIG: yaml: unmarshal errors:\n  line 2: CtxTimeout[\"/api\"]: cannot unmarshal !!str into time.Duration"},
      {"map for a text", "ListenAddr:\n  a: b\n",
       "CONFIG: yaml: unmarshal errors:\n  line 2: ListenAddr: cannot unmarshal !!map into string"},
      {"list for a record", "Origin: [a]\n",
       "CONFIG: yaml: unmarshal errors:\n  line 1: Origin: cannot unmarshal !!seq into config.Origin_t"},
      {"key given twice", "NoCron: true\nNoCron: false\n",
       "CONFIG: yaml: unmarshal errors:\n  line 2: mapping key \"NoCron\" already defined at line 1"},
      {"unknown Env name", "Env:\n  Pg: &pg ULVO_TEST_NOT_SET\n",
       "CONFIG: yaml: unmarshal errors:\n  line 2: Env[\"Pg\"]: UNDEFINED ENV: \"ULVO_TEST_NOT_SET\""},
      {"several errors at once", "ListenAdr: x\nTlsOn: maybe\n",
       "CONFIG: yaml: unmarshal errors:\n  line 1: field ListenAdr not found in type config.Config_t\n"
       "  line 2: TlsOn: cannot unmarshal !!str into bool"},
      {"empty document", "", "CONFIG: EOF"},
      {"comments only", "# nothing\n\n", "CONFIG: EOF"},
      {"tab indentation", "DB:\n  main:\n\tUser: u\n",
       "CONFIG: yaml: line 3: found a tab character that violates indentation"},
      {"truncated file", "HttpService:\n  CONTENT:\n    Urls: [\"https://a\", \"https://b",
       "CONFIG: yaml: line 3: illegal EOF in scalar"},
      {"a text for the document", "just text\n",
       "CONFIG: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str into config.Config_t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case keeps fields decoded before an error from reaching the next
    // case.
    Config_t cfg;
    base::Status st = DecodeText(c.text, cfg);
    // The error is read only once it is known to exist. A failure here also ends the loop, so
    // later cases are not reported.
    ASSERT_FALSE(st.has_value());
    const std::string line = base::Sprintf("CONFIG: %v", st.error());
    EXPECT_EQ(line, c.want);
  }
}

TEST(ConfigOpen, ErrorsNeverShowValues) {
  // Both values contain s3cr3t, so one substring check is enough to detect a leak of either.
  const std::string secrets = "PGPASS: s3cr3t-value\nPORT: not-a-port-s3cr3t\n";
  // Each alias carries a secret into a field. Pass takes any text, but the integer, the boolean
  // and the duration must refuse it. The lines run from Env on 1 to ReadTimeout on 10, and errors
  // must name the line where the alias is used, such as 7 for MaxOpen, not the line of its anchor.
  const std::string text =
      "Env:\n  P: &p PGPASS\n  N: &n PORT\n"
      "DB:\n  main:\n    Pass: *p\n    MaxOpen: *n\n"
      "Origin:\n  NoShards: *p\n"
      "ReadTimeout: *p\n";
  Config_t cfg;
  base::Status st = DecodeText(text, cfg, secrets);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), Not(HasSubstr("s3cr3t")));
  EXPECT_THAT(st.error().Text(), HasSubstr("line 7: DB[\"main\"].MaxOpen: cannot unmarshal !!str into int64"));
  EXPECT_THAT(st.error().Text(), HasSubstr("line 9: Origin.NoShards: cannot unmarshal !!str into bool"));
  EXPECT_THAT(st.error().Text(), HasSubstr("line 10: ReadTimeout: cannot unmarshal !!str into time.Duration"));

  // A secrets file of the wrong shape names the key, not the value.
  Config_t again;
  st = DecodeText("NoCron: true\n", again, "PGPASS:\n  nested: s3cr3t\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "yaml: unmarshal errors:\n  line 2: [\"PGPASS\"]: cannot unmarshal !!map into string");
}

TEST(ConfigOpen, SecretsReachFieldsThroughAliases) {
  ScopedEnv env_pass("ULVO_TEST_DB_PASS", "from-environment");
  ScopedEnv env_user("ULVO_TEST_DB_USER", "env-user");
  ScopedEnv env_port("ULVO_TEST_MAX_OPEN", "12");
  // A variable that is set but empty counts as defined, so TraceName decodes to an empty text
  // instead of failing as an undefined name.
  ScopedEnv env_empty("ULVO_TEST_EMPTY_ENV", "");
  const std::string secrets =
      "ULVO_TEST_DB_PASS: \"\"\n"   // an empty secret wins over the set variable
      "REDIS_PASS: r-secret\n"
      "API_KEY: k1\n";
  // The scalars under Env are names to look up, and an alias to one yields the value found, not
  // the name. One anchor may serve several places, as redispass does, and may feed a number: "12"
  // from the environment becomes the integer MaxOpen.
  const std::string text = R"(Env:
  DbPass: &dbpass ULVO_TEST_DB_PASS
  DbUser: &dbuser ULVO_TEST_DB_USER
  MaxOpen: &maxopen ULVO_TEST_MAX_OPEN
  RedisPass: &redispass REDIS_PASS
  Key: &key API_KEY
  Empty: &empty ULVO_TEST_EMPTY_ENV
DB:
  main:
    User: *dbuser
    Pass: *dbpass
    MaxOpen: *maxopen
  other:
    Pass: *redispass
Redis:
  redis_balance:
    Pass: *redispass
    Hosts: [127.0.0.1:7000]
HttpService:
  CONTENT:
    Urls: [https://127.0.0.1:1]
    Headers:
      X-Key: [*key]
TraceName: *empty
)";
  Config_t cfg;
  ASSERT_TRUE(DecodeText(text, cfg, secrets).has_value());
  // The variable holds "from-environment", so an empty result proves that the lookup goes by the
  // presence of the secret and not by its being non-empty.
  EXPECT_EQ(cfg.Env.at("DbPass").Value, "");
  EXPECT_EQ(cfg.Env.at("DbUser").Value, "env-user");
  EXPECT_EQ(cfg.DB.at("main").User, "env-user");
  EXPECT_EQ(cfg.DB.at("main").Pass, "");
  EXPECT_EQ(cfg.DB.at("main").MaxOpen, 12);
  EXPECT_EQ(cfg.DB.at("other").Pass, "r-secret");
  EXPECT_EQ(cfg.Redis.at("redis_balance").Pass, "r-secret");
  EXPECT_EQ(cfg.HttpService.at("CONTENT").Headers.at("X-Key"), std::vector<std::string>{"k1"});
  EXPECT_EQ(cfg.TraceName, "");
  // The secrets remain readable through Secrets() after loading, in addition to the fields they
  // were decoded into.
  EXPECT_EQ(Secrets().at("REDIS_PASS"), "r-secret");
}

TEST(ConfigOpen, EnvAliasOfEnvKeepsTheValue) {
  // The secret's value doubles as a variable name here. If B looked up the resolved text a second
  // time, it would ask for s3cr3t and, with that unset, fail as undefined.
  ScopedEnv unset("s3cr3t", nullptr);
  Config_t cfg;
  ASSERT_TRUE(DecodeText("Env:\n  A: &a NAME\n  B: *a\nDB:\n  d:\n    Pass: *a\n", cfg, "NAME: s3cr3t\n").has_value());
  EXPECT_EQ(cfg.Env.at("A").Value, "s3cr3t");
  EXPECT_EQ(cfg.Env.at("B").Value, "s3cr3t");
  EXPECT_EQ(cfg.DB.at("d").Pass, "s3cr3t");
}

TEST(ConfigOpen, SecretWithValueReachesPass) {
  // The variable stays set for both halves: the first shows the secret winning over it, the second
  // shows it being used once no secret is given.
  ScopedEnv env("PGPASS", "from-environment");
  Config_t cfg;
  ASSERT_TRUE(
      DecodeText("Env:\n  P: &p PGPASS\nDB:\n  pg:\n    Pass: *p\n    Driver: postgres\n", cfg, "PGPASS: s1\n")
          .has_value());
  EXPECT_EQ(cfg.DB.at("pg").Pass, "s1");
  // Without a secret, the environment gives the value.
  Config_t env_only;
  // The load before this one put PGPASS into the secrets, so getting the environment's value also
  // shows that secrets do not carry over to a load without a secrets file.
  ASSERT_TRUE(DecodeText("Env:\n  P: &p PGPASS\nDB:\n  pg:\n    Pass: *p\n", env_only).has_value());
  EXPECT_EQ(env_only.DB.at("pg").Pass, "from-environment");
}

TEST(ConfigOpen, ValueSyntax) {
  // Collects the accepted spellings: durations with units or as a bare integer, digits grouped by
  // underscores, yes as a boolean, and route sets written either as a map or as a list.
  const std::string text = R"(ReadTimeout: 1m30s
ConnectTimeout: 300ms
ClientTimeout: 1500
CtxTimeout:
  /: 59s
  /api/long: 1h2m3.5s
DB:
  d:
    MaxOpen: 10_000_000
    MaxIdle: -3
AuthNone:
  /api/version: true
  /api/login/:
DenyRoutes: [/a, /b]
BearerClients: {ulvo: yes, other: false}
QxCodeScheme:
  Code01Epoch: "2020-01-01"
  Code02Multiplier: 4294967295
AdultSubjects: [53, 7755]
StockCellUsers: [123456789]
)";
  Config_t cfg;
  ASSERT_TRUE(DecodeText(text, cfg).has_value());
  EXPECT_EQ(cfg.ReadTimeout, std::chrono::seconds(90));
  EXPECT_EQ(cfg.ConnectTimeout, std::chrono::milliseconds(300));
  // An integer without a unit is taken as nanoseconds.
  EXPECT_EQ(cfg.ClientTimeout, std::chrono::nanoseconds(1500));
  // One hour, two minutes and 3.5 seconds are 3600 + 120 + 3.5 = 3723.5 seconds, or 3723500
  // milliseconds.
  EXPECT_EQ(cfg.CtxTimeout.at("/api/long"), std::chrono::milliseconds(3723500));
  EXPECT_EQ(cfg.DB.at("d").MaxOpen, 10000000);
  EXPECT_EQ(cfg.DB.at("d").MaxIdle, -3);
  // In the map form the keys are the routes, and "/api/login/" counts although it has no value.
  // They come out sorted, not in the order of the file.
  EXPECT_THAT(cfg.AuthNone, ElementsAre("/api/login/", "/api/version"));
  EXPECT_THAT(cfg.DenyRoutes, ElementsAre("/a", "/b"));
  EXPECT_EQ(cfg.BearerClients, (std::map<std::string, bool>{{"other", false}, {"ulvo", true}}));
  EXPECT_EQ(cfg.QxCodeScheme.Code01Epoch, "2020-01-01");
  // The largest uint32 is still accepted; the next integer is one of the error cases in
  // BrokenFilesNameLineKeyAndType.
  EXPECT_EQ(cfg.QxCodeScheme.Code02Multiplier, 4294967295u);
  EXPECT_FALSE(cfg.QxCodeScheme.Code01Divisor.has_value());
  EXPECT_THAT(cfg.AdultSubjects, ElementsAre(53, 7755));
  // Unquoted digits in the file become text here, while the same notation gives integers for
  // AdultSubjects.
  EXPECT_THAT(cfg.StockCellUsers, ElementsAre("123456789"));
}

TEST(ConfigOpen, RouteSetsRefuseOtherShapes) {
  // The three refused shapes are a single text, a list inside the list, and a map whose key is
  // itself a list.
  for (const char* text : {"AuthNone: /api\n", "DenyRoutes: [[/a]]\n", "AuthNone:\n  ? [a]\n  : x\n"}) {
    SCOPED_TRACE(text);
    Config_t cfg;
    base::Status st = DecodeText(text, cfg);
    ASSERT_FALSE(st.has_value());
    // MatchesRegex has to match the whole message, hence the closing wildcard. The line is 1 for
    // the first two texts and 2 for the third, where the bad key stands.
    EXPECT_THAT(st.error().Text(), ::testing::MatchesRegex("yaml: unmarshal errors:\n  line [12]: (AuthNone|DenyRoutes): cannot unmarshal .*"));
  }
}

TEST(ConfigOpen, BuiltInTextAndFiles) {
  TempDir dir;
  const std::string secret_path = dir.Write("secret.yaml", "A: one\n");
  // With a built-in text a missing configuration file is no error, and the secrets still load.
  Config_t cfg;
  // The built-in text asks for the name A, which exists only in the secrets file, so the value
  // "one" shows that the secrets were loaded before Env was resolved.
  ASSERT_TRUE(OpenWith(secret_path, dir.Path("missing.conf"), cfg, "Env:\n  A: A\nListenAddr: :1\n").has_value());
  EXPECT_EQ(cfg.Env.at("A").Value, "one");
  EXPECT_EQ(Secrets().at("A"), "one");

  struct Case {
    std::string secret;
    std::string config;
    std::string want;
  };
  const std::string good = dir.Write("good.conf", "NoCron: true\n");
  const std::string empty_secret = dir.Write("empty.yaml", "");
  const std::string bad_secret = dir.Write("bad.yaml", "[a, b]\n");
  // The built-in text is empty in all of these cases, which makes a missing configuration file an
  // error again. A secrets path that is given must open and hold a map; the failure is returned
  // even though good.conf is valid.
  const Case cases[] = {
      {dir.Path("nope.yaml"), good, "open " + dir.Path("nope.yaml") + ": No such file or directory"},
      {"", dir.Path("nope.conf"), "open " + dir.Path("nope.conf") + ": No such file or directory"},
      {empty_secret, good, "EOF"},
      {bad_secret, good, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into map[string]string"},
  };
  for (const Case& c : cases) {
    Config_t other;
    base::Status st = OpenWith(c.secret, c.config, other, "");
    ASSERT_FALSE(st.has_value()) << c.want;
    EXPECT_EQ(st.error().Text(), c.want);
  }
}

// ---- Entries -----------------------------------------------------------------------------------

TEST(ConfigEntries, DatabaseUrl) {
  struct Case {
    DB_t db;
    std::string url;
    std::string redacted;
  };
  const auto make = [](std::string user, std::string pass, std::string scheme, std::string host, std::string path,
                       std::string query) {
    DB_t d;
    d.User = std::move(user);
    d.Pass = std::move(pass);
    d.Scheme = std::move(scheme);
    d.Host = std::move(host);
    d.Path = std::move(path);
    d.RawQuery = std::move(query);
    return d;
  };
  // A path gains its leading slash only when there is a host and the slash is missing: "db" and
  // "/db" both end as "/db", but "database.sqlite" without a host stays as it is. User and
  // password are percent-encoded, so "us@r" becomes us%40r and cannot be taken for the end of the
  // user part. The redacted form replaces a password that is present and adds no marker for an
  // empty one.
  const Case cases[] = {
      {make("u", "", "postgres", "h", "db", ""), "postgres://u@h/db", "postgres://u@h/db"},
      {make("u", "p", "postgres", "h:5432", "/db", "sslmode=disable"), "postgres://u:p@h:5432/db?sslmode=disable",
       "postgres://u:***@h:5432/db?sslmode=disable"},
      {make("", "", "nodb", "nodb", "", "skip=a&skip=b"), "nodb://nodb?skip=a&skip=b", "nodb://nodb?skip=a&skip=b"},
      {make("us@r", "p:@/?#%x", "postgres", "h", "db", ""), "postgres://us%40r:p%3A%40%2F%3F%23%25x@h/db",
       "postgres://us%40r:***@h/db"},
      {make("", "p", "pgx", "h", "", ""), "pgx://:p@h", "pgx://:***@h"},
      {make("", "", "file", "", "database.sqlite", ""), "file://database.sqlite", "file://database.sqlite"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.db.String(), c.url);
    EXPECT_EQ(c.db.Redacted(), c.redacted);
  }
  // The JSON form of an entry hides the password too.
  DB_t d = make("u", "topsecret", "postgres", "h", "db", "");
  d.MaxOpen = 4;
  auto json = base::ToJson(d);
  ASSERT_TRUE(json.has_value());
  // The comparison fixes the order of the fields too, and shows that empty fields are written out
  // instead of being dropped.
  EXPECT_EQ(*json,
            R"({"User":"u","Pass":"***","Driver":"","Scheme":"postgres","Host":"h","Path":"db","RawQuery":"","MaxOpen":4,"MaxIdle":0})");
  Redis_t r;
  r.Pass = "topsecret";
  r.Hosts = {"127.0.0.1:7000"};
  EXPECT_EQ(base::ToJson(r).value(), R"({"User":"","Pass":"***","Hosts":["127.0.0.1:7000"]})");
  // The password must stay hidden when the entry is nested in a map, not just when it is converted
  // directly.
  EXPECT_THAT(base::Sprintf("%v", base::ToJson(std::map<std::string, DB_t>{{"x", d}}).value()), Not(HasSubstr("topsecret")));
}

TEST(ConfigEntries, LogTargetHeaders) {
  HttpLog_t target;
  target.Headers = {{"content-type", {"application/json"}}, {"x-token", {"a", "b"}}};
  httpclient::Request req;
  // A value is present beforehand to show that the target's headers are added after it and do not
  // replace it.
  req.header.Add("X-Token", "first");
  target.Header(req);
  EXPECT_EQ(req.header.Values("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(req.header.Values("X-Token"), (std::vector<std::string>{"first", "a", "b"}));
  // The field name is expected in its canonical capitals although the target spells it x-token.
  EXPECT_EQ(req.header.Fields().back().first, "X-Token");
}

TEST(ConfigEntries, DatabaseMapUnderItsLock) {
  Config_t cfg;
  ASSERT_TRUE(DecodeText("DB:\n  a:\n    Driver: nodb\n  b:\n    Driver: sqlite3\n", cfg).has_value());
  ASSERT_TRUE(cfg.DbGet("a").has_value());
  // DbGet reports an unknown name as an empty result, so presence is asserted before the entry is
  // read.
  EXPECT_EQ(cfg.DbGet("a")->Driver, "nodb");
  EXPECT_FALSE(cfg.DbGet("c").has_value());

  // Readers and a writer adding shard entries at once: every added entry is seen whole.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      // Indexing creates the entry with an empty Driver, and the assignment fills it within the
      // same callback. The test depends on no reader getting in between the two steps, since it
      // would then see an empty Driver.
      cfg.DbFunc([&](DbMap& db) { db["shard-" + std::to_string(i)].Driver = "postgres"; });
    }
  });
  std::thread reader([&] {
    // The reader may run ahead of the writer, so a shard not yet added is normal and the result of
    // DbGet is ignored.
    for (int i = 0; i < 200; ++i) {
      cfg.DbRange([](const std::string& name, const DB_t& e) {
        // Entries a and b have other drivers and are skipped, leaving only those the writer adds.
        if (name.starts_with("shard-")) {
          EXPECT_EQ(e.Driver, "postgres");
        }
      });
      (void)cfg.DbGet("shard-" + std::to_string(i));
    }
  });
  // Both threads capture cfg by reference, so they must end before the final count and before cfg
  // is destroyed.
  writer.join();
  reader.join();
  std::size_t n = 0;
  cfg.DbRange([&](const std::string&, const DB_t&) { ++n; });
  // Two entries from the text plus the 200 added by the writer.
  EXPECT_EQ(n, 202u);
}

// ---- Start-up ----------------------------------------------------------------------------------

TEST(ConfigStart, Flags) {
  // This text is compared in full, so the order of the flags and the mix of spaces and a tab
  // before each description are part of the contract.
  const std::string usage =
      "Usage of ./ulvo-api:\n  -config string\n    \tConfig File\n  -secret string\n    \tSecret File\n";
  struct Case {
    std::vector<std::string> words;
    std::string config;
    std::string secret;
    // Empty when the program should go on. Otherwise it is the exit code: 0 after a request for
    // help, 2 after a bad command line.
    std::optional<int> exit;
    std::string output;
  };
  // One or two dashes mean the same, and three are a syntax error. A value is split off at the
  // first equals sign, so "-secret=x=y" gives "x=y". A repeated flag keeps its last value. Parsing
  // stops at "--" or at the first word that is not a flag, so a -secret after "rest" is not read.
  const Case cases[] = {
      {{}, "", "", std::nullopt, ""},
      {{"-config", "a.conf", "-secret", "s.yaml"}, "a.conf", "s.yaml", std::nullopt, ""},
      {{"--config=b.conf", "-secret=x=y"}, "b.conf", "x=y", std::nullopt, ""},
      {{"-config", "a", "-config", "b"}, "b", "", std::nullopt, ""},
      {{"-config", "a", "rest", "-secret", "s"}, "a", "", std::nullopt, ""},
      {{"--", "-secret", "s"}, "", "", std::nullopt, ""},
      {{"-h"}, "", "", 0, usage},
      {{"-help"}, "", "", 0, usage},
      {{"-port", "1"}, "", "", 2, "flag provided but not defined: -port\n" + usage},
      {{"-config"}, "", "", 2, "flag needs an argument: -config\n" + usage},
      {{"---config", "x"}, "", "", 2, "bad flag syntax: ---config\n" + usage},
  };
  for (const Case& c : cases) {
    // The first case has no words, so reading words[0] there would be out of bounds.
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
    const Flags_t f = ParseFlags("./ulvo-api", c.words);
    EXPECT_EQ(f.exit, c.exit);
    EXPECT_EQ(f.output, c.output);
    // When an exit code is set, the parsed arguments are not compared.
    if (!c.exit) {
      EXPECT_EQ(f.args.Config, c.config);
      EXPECT_EQ(f.args.Secret, c.secret);
    }
  }
}

TEST(ConfigStart, LookupEnv) {
  {
    // The guards live in an inner block, so the variables regain their former state before the
    // second block sets its own. Their names are lower case, and lookup on Linux is
    // case-sensitive.
    ScopedEnv config("config", nullptr);
    ScopedEnv secret("secret", nullptr);
    Args_t a;
    a.LookupEnv();
    // With neither a flag nor a variable, the configuration has a default path, while the secrets
    // path stays empty and means none.
    EXPECT_EQ(a.Config, "configs/config.conf");
    EXPECT_EQ(a.Secret, "");
  }
  {
    ScopedEnv config("config", "env.conf");
    ScopedEnv secret("secret", "env-secret.yaml");
    Args_t a;
    a.LookupEnv();
    EXPECT_EQ(a.Config, "env.conf");
    EXPECT_EQ(a.Secret, "env-secret.yaml");
    // Values already filled in by flags must survive LookupEnv although both variables are set,
    // which gives the order flag, environment, default.
    Args_t flags{.Secret = "flag-secret.yaml", .Config = "flag.conf"};
    flags.LookupEnv();
    EXPECT_EQ(flags.Config, "flag.conf");
    EXPECT_EQ(flags.Secret, "flag-secret.yaml");
  }
}

TEST(ConfigStart, PathsJoinOntoTheProgramFolder) {
  struct Case {
    const char* path;
    const char* want;
  };
  // The joined path is cleaned as text: "./a//b/../c" loses the dot and the doubled slash, and
  // ".." cancels b, leaving a/c. A leading ".." climbs out of the folder, from /opt/app to
  // /opt/shared/x. An empty path stays empty, so that no secrets file does not turn into the
  // folder itself.
  const Case cases[] = {
      {"configs/config.conf", "/opt/app/configs/config.conf"},
      {"/etc/config.conf", "/opt/app/etc/config.conf"},  // absolute paths are relative too
      {"./a//b/../c", "/opt/app/a/c"},
      {"../shared/x", "/opt/shared/x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath("/opt/app", c.path), c.want) << c.path;

  auto folder = BinFolder();
  ASSERT_TRUE(folder.has_value());
  // The running test binary is looked for in the folder found, so this line depends on the
  // executable being named config_test.
  EXPECT_TRUE(std::filesystem::exists(*folder + "/config_test"));
  auto paths = ResolvePaths(Args_t{.Secret = "", .Config = "configs/config.conf"});
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->Folder, *folder);
  EXPECT_EQ(paths->Config, *folder + "/configs/config.conf");
  EXPECT_EQ(paths->Secret, "");
  // A configuration named by an absolute path is that very file; the secrets stay in the folder.
  auto absolute = ResolvePaths(Args_t{.Secret = "/s.yaml", .Config = "/etc/ulvo//x/../config.conf"});
  ASSERT_TRUE(absolute.has_value());
  // The path is used without the folder but is still cleaned: the doubled slash goes, and "x/.."
  // cancels out.
  EXPECT_EQ(absolute->Config, "/etc/ulvo/config.conf");
  EXPECT_EQ(absolute->Secret, *folder + "/s.yaml");
}

TEST(ConfigStart, Welcome) {
  // The port in the text is the same 3003 as StaticAddr in the built-in text. The two are separate
  // literals in these tests, so a change of port has to be made in both.
  EXPECT_EQ(WelcomeText(),
            "Откройте в браузере http://localhost:3003 и приступайте к работе\n"
            "Не закрывайте это окно, оффлайн без него работать не будет\n");
}

}  // namespace
}  // namespace config
