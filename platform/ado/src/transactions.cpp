// Nested transactions of a connection: the outer one a SQLite transaction, inner ones savepoints.
//
// Owns: BeginTrans, CommitTrans and RollbackTrans, and the connection's level.
// Invariants: the level is the number of transactions open on the handle; a transaction SQLite
// ended on its own (a full disk, an interrupt) resets it to zero before the next call acts on it.
// A writable connection takes the write lock when its outer transaction begins, so that two
// writers wait for each other (the busy time-out) and never deadlock; a read-only one blocks none.
// Threading: that of its connection.
#include "engine.h"

#include <string>

namespace vlt::ado {

namespace {

// A transaction the engine ended on its own (a full disk...) leaves no level behind.
void sync_level(Session& s, Connection::Impl& impl) {
  if (impl.level > 0 && sqlite3_get_autocommit(s.db)) impl.level = 0;
}

}  // namespace

long Connection::begin_trans() {
  Session& s = live(*impl_);
  sync_level(s, *impl_);
  // Writers take the write lock up front, so that two of them wait for each other (busy time-out)
  // rather than deadlock; a read-only connection blocks no writer.
  if (impl_->level == 0) s.exec_fixed(s.guard.read_only() ? Session::kBegin : Session::kBeginImmediate);
  else exec_plain(s.db, ("SAVEPOINT vlt_level_" + std::to_string(impl_->level + 1)).c_str());
  return ++impl_->level;
}

void Connection::commit_trans() {
  Session& s = live(*impl_);
  sync_level(s, *impl_);
  if (impl_->level == 0) fail(XACT_E_NOTRANSACTION, u"No transaction is active.");
  if (impl_->level == 1) s.exec_fixed(Session::kCommit);
  else exec_plain(s.db, ("RELEASE vlt_level_" + std::to_string(impl_->level)).c_str());
  --impl_->level;
}

void Connection::rollback_trans() {
  Session& s = live(*impl_);
  sync_level(s, *impl_);
  if (impl_->level == 0) fail(XACT_E_NOTRANSACTION, u"No transaction is active.");
  if (impl_->level == 1) {
    s.exec_fixed(Session::kRollback);
  } else {
    std::string sp = "vlt_level_" + std::to_string(impl_->level);
    exec_plain(s.db, ("ROLLBACK TO " + sp).c_str());
    exec_plain(s.db, ("RELEASE " + sp).c_str());
  }
  --impl_->level;
}

}  // namespace vlt::ado
