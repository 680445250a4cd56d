// Shared test fixture: a fresh keyed data file per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "ado/database.h"
#include "atl/object.h"
#include "com/strings.h"
#include "testsupport/home.h"

namespace vlt::ado::test {

inline std::string fresh_path(const std::string& stem = "data") {
  static std::atomic<int> n{0};
  return vlt::test::home() + "/" + stem + std::to_string(++n) + ".vlt";
}

inline constexpr auto& file_bytes = vlt::test::read_file;

// Runs f and returns the HRESULT it throws (S_OK when none).
inline std::string& last_error() {
  static std::string text;
  return text;
}
template <class F>
HRESULT hr_of(F&& f) {
  last_error().clear();
  try {
    f();
  } catch (const atl::com_error& e) {
    last_error() = vlt::to_utf8(e.Description());
    return e.Error();
  }
  return S_OK;
}

inline void PrintTo(const Value& v, std::ostream* os) {
  *os << "kind " << static_cast<int>(v.kind) << " i " << v.i << " d " << v.d << " s '" << vlt::to_utf8(v.s) << "' bytes "
      << v.bytes.size();
}

// Most tests need no key: a plain data file opens without key derivation. Key tests make their own.
class DataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = fresh_path();
    create_file(path, password);
    db = Connection::open(path, password);
  }
  void TearDown() override {
    db.reset();
    pool_flush();
  }
  Value scalar(std::u16string_view sql, const std::vector<Value>& params = {}) {
    auto rs = db->open_recordset(sql, params, kOpenStatic, kLockReadOnly);
    if (rs->eof()) return Value{};
    return rs->value(0);
  }
  std::string path;
  std::u16string password = u"";
  std::shared_ptr<Connection> db;
};

}  // namespace vlt::ado::test
