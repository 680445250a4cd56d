#include "keyring/keyring.h"

#include <libsecret/secret.h>

#include "com/strings.h"

namespace vlt::keyring {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.veltrane.Password",
                                 SECRET_SCHEMA_NONE,
                                 {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::u16string message(GError* e) {
  std::u16string text = u"The desktop keyring did not answer, so the password is not remembered";
  if (e && e->message && *e->message) text += u" (" + vlt::from_utf8(e->message) + u")";
  return text + u".";
}

struct Error {
  GError* e = nullptr;
  ~Error() { if (e) g_error_free(e); }
};

GHashTable* attributes(const std::string& kind, const std::string* name) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(t, const_cast<char*>("kind"), g_strdup(kind.c_str()));
  if (name) g_hash_table_insert(t, const_cast<char*>("name"), g_strdup(name->c_str()));
  return t;
}

}  // namespace

Result store(std::u16string_view kind, std::u16string_view name, std::u16string_view secret, bool only_one) {
  if (only_one) {
    Result r = clear(kind);
    if (!r.ok) return r;
  }
  std::string k = vlt::to_utf8(kind), n = vlt::to_utf8(name), s = vlt::to_utf8(secret);
  std::string label = "Veltrane password for " + n;
  Error err;
  GHashTable* attrs = attributes(k, &n);
  gboolean ok = secret_password_storev_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), s.c_str(),
                                            nullptr, &err.e);
  g_hash_table_unref(attrs);
  std::fill(s.begin(), s.end(), '\0');
  if (!ok) return {false, message(err.e)};
  return {true, {}};
}

std::optional<std::u16string> lookup(std::u16string_view kind, std::u16string_view name, std::u16string* error) {
  std::string k = vlt::to_utf8(kind), n = vlt::to_utf8(name);
  Error err;
  GHashTable* attrs = attributes(k, &n);
  gchar* found = secret_password_lookupv_sync(schema(), attrs, nullptr, &err.e);
  g_hash_table_unref(attrs);
  if (err.e) {
    if (error) *error = message(err.e);
    return std::nullopt;
  }
  if (!found) return std::nullopt;
  std::u16string out = vlt::from_utf8(found);
  secret_password_free(found);
  return out;
}

Result clear(std::u16string_view kind, std::u16string_view name) {
  std::string k = vlt::to_utf8(kind), n = vlt::to_utf8(name);
  Error err;
  GHashTable* attrs = attributes(k, name.empty() ? nullptr : &n);
  secret_password_clearv_sync(schema(), attrs, nullptr, &err.e);
  g_hash_table_unref(attrs);
  if (err.e) return {false, message(err.e)};
  return {true, {}};
}

}  // namespace vlt::keyring
