// The pool of keyed handles: idle handles per (file, key), and the open connections per file.
//
// Owns: lending a handle to a connection (an idle one of the same file and key, else a new one)
// and taking it back from its last holder (the connection, or a recordset that outlived it).
// Invariants: a handle goes back idle rolled back, writable and with its owner marked open; a
// flush retires every handle lent before it (its generation), so that none opened on an old file
// returns to the pool after the file was replaced. At most kMaxIdle idle handles per key; the key
// itself is kept only as a digest of the path and password.
// Threading: every member of the pool is under its mutex; a handle, once lent, is its holder's.
#include "engine.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "com/strings.h"

namespace vlt::ado {

std::string key_hash(const std::string& path, std::u16string_view password) {
  std::string key = vlt::to_utf8(password);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: an implicit fetch per digest costs more than the digest.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, sha256 ? sha256 : EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, path.data(), path.size());
  EVP_DigestUpdate(ctx, "\0", 1);
  EVP_DigestUpdate(ctx, key.data(), key.size());
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  return std::string(reinterpret_cast<char*>(md), len);
}

namespace {

// ---- the pool: idle keyed handles per (file, key), and the count of open connections per file.
struct Pool {
  std::mutex mu;
  std::map<std::string, std::vector<std::unique_ptr<Session>>> idle;  // path + '\0' + keyhash
  std::map<std::string, int> open_count;
  std::map<std::string, unsigned> generation;  // a flush retires the handles lent out before it
  static constexpr std::size_t kMaxIdle = 8;
};
Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: handles may be given back during static teardown
  return *p;
}

// The last holder of a handle (its connection, or a recordset that outlived it) gives it back.
void give_back(Session* raw) {
  std::unique_ptr<Session> s(raw);
  if (!sqlite3_get_autocommit(s->db)) sqlite3_exec(s->db, "ROLLBACK", nullptr, nullptr, nullptr);
  s->owner_open = true;
  if (s->guard.read_only()) apply_read_only(*s, false);  // the next borrower gets a writable handle
  std::lock_guard lk(pool().mu);
  if (pool().generation[s->path] != s->generation) return;
  auto& v = pool().idle[s->pool_key];
  if (v.size() < Pool::kMaxIdle) v.push_back(std::move(s));
}

}  // namespace

std::shared_ptr<Session> pool_lend(const Connection::Target& target) {
  std::unique_ptr<Session> s;
  {
    std::lock_guard lk(pool().mu);
    auto it = pool().idle.find(target.pool_key);
    if (it != pool().idle.end() && !it->second.empty()) {
      s = std::move(it->second.back());
      it->second.pop_back();
    }
  }
  if (!s) {
    unsigned gen;
    {
      std::lock_guard lk(pool().mu);
      gen = pool().generation[target.path];
    }
    s = open_session(target.path, target.password);
    s->pool_key = target.pool_key;
    s->generation = gen;
  }
  std::shared_ptr<Session> lent(s.release(), give_back);
  std::lock_guard lk(pool().mu);
  ++pool().open_count[target.path];
  return lent;
}

void pool_release(const std::string& canon) {
  std::lock_guard lk(pool().mu);
  if (--pool().open_count[canon] <= 0) pool().open_count.erase(canon);
}

void pool_flush(const std::string& path) {
  std::vector<std::unique_ptr<Session>> doomed;
  {
    std::lock_guard lk(pool().mu);
    std::string canon;
    if (!path.empty()) {
      char* r = ::realpath(path.c_str(), nullptr);
      canon = r ? r : path;
      std::free(r);
    }
    for (auto& [p, g] : pool().generation)
      if (path.empty() || p == canon) ++g;
    for (auto it = pool().idle.begin(); it != pool().idle.end();) {
      if (path.empty() || it->first.compare(0, canon.size() + 1, canon + '\0') == 0) {
        for (auto& s : it->second) doomed.push_back(std::move(s));
        it = pool().idle.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::size_t pool_idle_count(const std::string& path) {
  std::lock_guard lk(pool().mu);
  char* r = ::realpath(path.c_str(), nullptr);
  std::string canon = r ? r : path;
  std::free(r);
  std::size_t n = 0;
  for (auto& [k, v] : pool().idle)
    if (k.compare(0, canon.size() + 1, canon + '\0') == 0) n += v.size();
  return n;
}

int open_connection_count(const std::string& canon) {
  std::lock_guard lk(pool().mu);
  auto it = pool().open_count.find(canon);
  return it == pool().open_count.end() ? 0 : it->second;
}

}  // namespace vlt::ado
