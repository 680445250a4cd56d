// The form service the comment tests run against, set as a person sets it: the maker's form
// gallery, which the system plug-in's form-version check reads too. Empty: none.
#pragma once

#include <string>

#include "win32/registry.h"

namespace feed_test {

inline void SetFormService(const std::u16string& base) {
  vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\Services", u"FormGallery", base);
}

}  // namespace feed_test
