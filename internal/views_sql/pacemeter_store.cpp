/*
 * Adapts the request statistics store to the Store interface, with a page's counter travelling
 * through the caller as an untyped token between Begin and End. SqlStorage goes the other way and
 * gets the statistics store back out of the installed one.
 */
#include "internal/views_sql/pacemeter_store.h"

#include "internal/views_sql/often.h"

namespace views_sql {
namespace {

class PacemeterStore_t final : public Store {
 public:
  explicit PacemeterStore_t(std::shared_ptr<pacemeter::Storage_t> storage) : storage_(std::move(storage)) {}

  std::shared_ptr<void> Begin(std::string_view entry, std::string_view name, base::Time now) override {
    return storage_->HitBegin(entry, name, now).counter;
  }
  const std::shared_ptr<pacemeter::Storage_t>& Storage() const { return storage_; }

  // The cast is unchecked, so the token must come from Begin of this class; Hit_t keeps store and
  // counter together for that.
  void End(const std::shared_ptr<void>& token, base::Time begin, base::Time now, std::int64_t n,
           std::string_view status, std::string_view error_text) override {
    // Every token this store hands out is one of its counters.
    storage_->HitEnd(std::static_pointer_cast<pacemeter::Counter_t>(token), begin, now, n, status, error_text);
  }

 private:
  std::shared_ptr<pacemeter::Storage_t> storage_;
};

}  // namespace

std::shared_ptr<pacemeter::Storage_t> SqlStorage() {
  auto* store = dynamic_cast<PacemeterStore_t*>(CurrentStore().get());
  if (store == nullptr) return nullptr;
  return store->Storage();
}

std::shared_ptr<Store> NewPacemeterStore(std::shared_ptr<pacemeter::Storage_t> storage) {
  // Null in gives null out, so installing the result leaves recording off.
  if (!storage) return nullptr;
  return std::make_shared<PacemeterStore_t>(std::move(storage));
}

}  // namespace views_sql
