// Which comment forms are installed: the form check the comment functions share.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "form_script.h"

namespace vlt::feed::comments {

// Dotted (or comma-separated) versions compared number by number; the version that runs out
// first is the lower when the rest is equal. <0, 0, >0.
int CompareVersions(std::u16string_view a, std::u16string_view b);

using FormReader = std::function<std::optional<FormItem>(const std::u16string& id)>;

// The ids still to install for the form ("," between them), empty when it is usable: the form
// itself when missing or older than minVersion, else its missing references (one level deep).
// Throws when an installed form's description is not XML.
std::u16string FindMissingForms(const FormReader& read, const std::u16string& formId, std::u16string_view minVersion = {});

inline bool FormExistsAndValid(const FormReader& read, const std::u16string& formId, std::u16string_view minVersion = {}) {
  return !formId.empty() && FindMissingForms(read, formId, minVersion).empty();
}

// A form item read through a client context's DataRead (ItemById); none when there is no such item.
std::optional<FormItem> ReadFormItem(IDispatch* dataRead, const std::u16string& id);

}  // namespace vlt::feed::comments
