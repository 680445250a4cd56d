// Remembered secrets in the desktop keyring (the Secret Service, through libsecret), never in the
// registry files. A secret is filed under a kind ("datafile") and a name (what it opens); each
// kind keeps at most one secret per name. When no keyring answers (no session bus, no daemon, no
// collection to keep it in) a call fails with a message that says so, and nothing is stored; a
// locked keyring asks the person to unlock it, as the desktop does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vlt::keyring {

struct Result {
  bool ok = false;
  std::u16string error;  // why it failed, for a person
};

// Stores the secret; with `only_one` every other secret of the kind goes first.
Result store(std::u16string_view kind, std::u16string_view name, std::u16string_view secret, bool only_one = false);
// The secret, or nothing (none stored, or no keyring: then `error` says so when given).
std::optional<std::u16string> lookup(std::u16string_view kind, std::u16string_view name, std::u16string* error = nullptr);
// Removes the secret of that name (all of the kind when the name is empty); none stored is success.
Result clear(std::u16string_view kind, std::u16string_view name = {});

}  // namespace vlt::keyring
