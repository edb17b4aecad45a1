/*
 * Wraps each request in a hit on the installed store: the middleware loads the store, Parse and
 * DeviceKind turn the User-Agent header into a page, and a HitScope stays open while the next
 * handler runs. The store pointer is the only shared state, and it is read anew for each request.
 */
#include "internal/user_agent/user_agent.h"

#include <atomic>

#include "lib/base/time.h"

namespace user_agent {
namespace {

std::atomic<std::shared_ptr<pacemeter::Storage_t>>& Current() {
  static std::atomic<std::shared_ptr<pacemeter::Storage_t>> storage;
  return storage;
}

// Ends the hit on every way out of the next handler.
class HitScope {
 public:
  HitScope(std::shared_ptr<pacemeter::Storage_t> storage, const pacemeter::Page_t& page)
      : storage_(std::move(storage)), begin_(base::Time::Now()) {
    counter_ = storage_->HitBegin(page.Entry, page.Name, begin_).counter;
  }
  // Runs during unwinding too, so a throwing handler leaves no hit pending.
  ~HitScope() { storage_->HitEnd(counter_, begin_, base::Time::Now(), 1, "200", ""); }
  HitScope(const HitScope&) = delete;
  HitScope& operator=(const HitScope&) = delete;

 private:
  std::shared_ptr<pacemeter::Storage_t> storage_;
  base::Time begin_;
  std::shared_ptr<pacemeter::Counter_t> counter_;
};

}  // namespace

void SetStorage(std::shared_ptr<pacemeter::Storage_t> storage) { Current().store(std::move(storage)); }

std::shared_ptr<pacemeter::Storage_t> Storage() { return Current().load(); }

pacemeter::Page_t PageOf(const http::Request& r) {
  const UserAgent_t ua = Parse(r.header.Get("User-Agent"));
  return pacemeter::Page_t{std::string(DeviceKind(ua)), ua.Name.empty() ? std::string(kUnknown) : ua.Name};
}

void Middleware_t::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  // This reference keeps the store alive until the hit ends, even if SetStorage replaces it
  // meanwhile.
  auto storage = Storage();
  if (!storage) return next(w, r);
  HitScope hit(std::move(storage), PageOf(r));
  next(w, r);
}

http::Middleware Middleware() {
  return [](http::Handler next) -> http::Handler {
    // Copies of the returned handler share this one immutable step.
    auto step = std::make_shared<const Middleware_t>(Middleware_t{std::move(next)});
    return [step](http::ResponseWriter& w, http::Request& r) { step->ServeHTTP(w, r); };
  };
}

}  // namespace user_agent
