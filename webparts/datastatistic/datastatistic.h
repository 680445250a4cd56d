// The data statistic's shortened data-file path, for the tests of its rule.
#pragma once

#include <string>

namespace vlt::webparts {

std::u16string ShortDataFilePath(const std::u16string& path);

}  // namespace vlt::webparts
