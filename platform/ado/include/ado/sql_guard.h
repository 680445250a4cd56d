// The rules a SQLite handle lives under when the SQL it runs may come from a page or another
// program: the data engine's connections and the SQLite reader both install them, so that no
// statement tells an address, makes a value of any size on request or runs without end.
#pragma once

#include <chrono>

struct sqlite3;

namespace vlt::ado {

// True for the functions such SQL may call: none that tells addresses (fts3_tokenizer), makes values
// of any size on request (zeroblob, randomblob, printf), takes time out of proportion to its value
// (this SQLite's replace grows its result one match at a time), or reaches past the file.
bool allowed_function(const char* name);

class SqlGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // The largest text or binary value a statement may make or read.
  static constexpr int kValueLimit = 64 << 20;
  // How long a statement may run when its caller gives no limit (or zero, or less).
  static std::chrono::milliseconds default_limit();
  // Sets that default for the process (a host that reads it from its settings; tests).
  static void set_default_limit(std::chrono::milliseconds limit);

  // Puts `db` under the rules: the function allow-list, the value limit and the deadline. The guard
  // must stay alive and in place while `db` is open.
  void install(sqlite3* db);
  // Read-only: SQLite prepares selections and nothing else, whatever the text.
  void set_read_only(bool on);
  bool read_only() const { return read_only_; }

  // The engine's own statements (a compaction's export) may call any function while one is held.
  class Trusted {
   public:
    explicit Trusted(SqlGuard& g) : g_(g), was_(g.trusted_) { g_.trusted_ = true; }
    ~Trusted() { g_.trusted_ = was_; }
    Trusted(const Trusted&) = delete;
    Trusted& operator=(const Trusted&) = delete;
   private:
    SqlGuard& g_;
    bool was_;
  };

  // Times the statements of one call: they stop (SQLITE_INTERRUPT) once `limit` has passed (the
  // default when it is zero or less). Calls made inside the outermost one share its deadline.
  class Timed {
   public:
    Timed(SqlGuard& g, std::chrono::milliseconds limit);
    ~Timed();
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;
   private:
    SqlGuard& g_;
    bool owner_ = false;
  };

 private:
  static int authorize(void* self, int action, const char* a, const char* b, const char* c, const char* d);
  static int past_deadline(void* self);

  sqlite3* db_ = nullptr;
  bool read_only_ = false;
  bool trusted_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace vlt::ado
