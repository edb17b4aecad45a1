#include "internal/models/office.h"

namespace models {

void Office::SetFlags() {
  Search = null::String{OfficeId.String() + OfficeName.ToString(), true};
}

}  // namespace models
