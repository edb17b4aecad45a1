// Route tables: path prefixes to verifiers, the longest stored prefix deciding.
#include "lib/auth/auth.h"
#include "lib/tst/tst3.h"

namespace auth {
namespace {

// Add is meant for the builders below, which fill the table before they hand it out; requests then
// just search it.
class RouteTree_t final : public Routes {
 public:
  VerifierPtr Verifier(std::string_view path) const override {
    const auto found = tree_.Search(path);
    // A null verifier tells the step that no stored prefix covers the path, which sends the
    // request down its failed branch.
    return found.count > 0 ? found.value : nullptr;
  }
  void Add(const std::string& prefix, VerifierPtr v) { tree_.Add(prefix, std::move(v)); }

 private:
  tst::Tree3_t<VerifierPtr> tree_ = tst::NewTree3<VerifierPtr>();
};

// The verifier of prefixes that need no token: it verifies nothing and approves every request.
class keys_noauth_t final : public auth::Verifier {
 public:
  bool Approve(std::span<const TokenPtr>) const override { return true; }
  Verified_t Verify(std::string_view) const override { return {}; }
};

}  // namespace

base::Result<RoutesPtr> NewRoutesBearer(const std::map<std::string, KeysBearer_t>& routes) {
  auto tree = std::make_shared<RouteTree_t>();
  for (const auto& [prefix, keys] : routes) {
    auto v = NewVerifyBearer(keys.Keys, keys.Approve);
    // The first key set that is refused ends the build with its error; the half-filled table is
    // dropped, so no caller sees part of the routes.
    if (!v) return base::Fail(v.error());
    tree->Add(prefix, std::move(*v));
  }
  return tree;
}

base::Result<RoutesPtr> NewRoutesBasic(const std::map<std::string, KeysBasic_t>& routes) {
  auto tree = std::make_shared<RouteTree_t>();
  for (const auto& [prefix, keys] : routes) {
    auto v = NewVerifyBasic(keys.Keys, keys.Approve);
    // As for bearer routes, one bad entry fails the whole table.
    if (!v) return base::Fail(v.error());
    tree->Add(prefix, std::move(*v));
  }
  return tree;
}

base::Result<RoutesPtr> NewParseNoAuth(const std::set<std::string>& prefixes) {
  auto tree = std::make_shared<RouteTree_t>();
  // One verifier serves all the prefixes, since it holds no state.
  const auto none = std::make_shared<const keys_noauth_t>();
  for (const std::string& prefix : prefixes) tree->Add(prefix, none);
  return tree;
}

}  // namespace auth
