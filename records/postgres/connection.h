// One connection to a PostgreSQL server through libpq, with the wording of
// its failures in the module's language. Every value travels as a statement
// parameter and every identifier through libpq's escaping: no statement is
// made from data.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/record_codec.h"
#include "records/status.h"
#include "records/store_options.h"

struct pg_conn;
struct pg_result;

namespace records {

// The kinds of failure that callers act on, each named here once for the
// SQLSTATE that says it; every other failure is kOther.
enum class ServerFailure {
  kNone,
  kOther,
  kTableMissing,    // 42P01: no table of that name
  kSchemaMissing,   // 3F000: no schema of that name
  kTableTaken,      // 42P07: a table of that name is there already
  kKeyTaken,        // 23505: a row with that unique key is there already
  kLockNotGranted,  // 55P03: a lock asked for without waiting is held
  kNotPermitted,    // 42501: the role may not do it
};

class ServerConnection {
 public:
  // The outcome of one statement: its rows, or why it failed.
  class Result {
   public:
    Result() = default;
    bool ok() const { return status_.ok(); }
    const Status& status() const { return status_; }
    ServerFailure failure() const { return failure_; }
    int rows() const;
    long long affected() const;  // rows an INSERT, UPDATE or DELETE touched
    const char* value(int row, int column) const;
    const pg_result* get() const { return result_.get(); }

   private:
    friend class ServerConnection;
    struct Clear {
      void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Clear> result_;
    Status status_;
    ServerFailure failure_ = ServerFailure::kNone;
  };

  ServerConnection() = default;
  ~ServerConnection() { Disconnect(); }
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Connects with libpq's keywords and values (name.h makes them); every
  // statement waits as long as `lock_wait_ms` for another program's lock.
  Status Connect(const std::vector<std::pair<std::string, std::string>>& settings,
                 int lock_wait_ms = kDefaultLockWaitMs);
  void Disconnect();
  bool connected() const { return conn_ != nullptr; }
  // The role connected as.
  std::string User() const;

  // An identifier quoted by libpq, whatever characters it holds.
  std::string Identifier(std::string_view name) const;

  // A statement without parameters; its rows, if any, are dropped.
  Status Exec(const std::string& sql);
  // Undoes what the transaction did since the savepoint, and ends the
  // savepoint: ROLLBACK TO alone keeps it, and with it a subtransaction
  // that the rest of the transaction runs in, where the server exports no
  // snapshot.
  Status RollBackTo(const std::string& savepoint);
  // A statement with parameters in text form, `count` of them at `values`.
  template <typename Params>
  Result Run(const std::string& sql, Params& params) {
    return RunWith(sql, params.count(), params.data());
  }
  // The same, prepared once per connection under `name`.
  template <typename Params>
  Result Prepared(const std::string& name, const std::string& sql, Params& params) {
    return PreparedWith(name, sql, params.count(), params.data());
  }
  // A statement sent without waiting for its rows, which Collect then
  // takes; false when it could not be sent. Any other statement first
  // takes its rows in and keeps them for Collect; DropSent drops them.
  template <typename Params>
  bool Send(const std::string& sql, Params& params) {
    return SendWith(sql, params.count(), params.data());
  }
  bool sent() const { return sent_ || kept_.has_value(); }
  Result Collect();
  void DropSent();
  // Takes in and parses what has come of the statement sent, without
  // waiting, so that the server goes on sending rather than wait for room
  // in the socket.
  void ReadAhead();

  // COMMIT, failing when the server ended the transaction otherwise.
  Status Commit();
  // A COPY ... FROM STDIN: started by its statement, fed its data in
  // pieces of any size, and ended; `sent` false cuts it short, keeping
  // nothing of it. While it runs the connection takes nothing else.
  Status StartCopy(const std::string& sql);
  bool PutCopyData(const std::string& data);
  Status EndCopy(bool sent);

  // A COPY ... TO STDOUT: started by its statement, its data taken piece
  // by piece (each valid until the next call; false at the end or on a
  // failure), and ended, which says how the statement went.
  Status StartCopyOut(const std::string& sql);
  bool GetCopyData(std::string_view& data);
  Status EndCopyOut();

  // What kind of failure the last statement met.
  ServerFailure last_failure() const { return last_failure_; }

 private:
  Result RunWith(const std::string& sql, int count, const char* const* values);
  bool SendWith(const std::string& sql, int count, const char* const* values);
  Result PreparedWith(const std::string& name, const std::string& sql, int count, const char* const* values);
  Result Finish(pg_result* result);
  Status StartCopying(const std::string& sql, bool in);
  Status CopyOutcome();
  Status Failure(const pg_result* result);
  pg_conn* conn_ = nullptr;
  std::set<std::string> prepared_;
  bool sent_ = false;           // a statement sent whose results are not read yet
  std::optional<Result> kept_;  // or read and kept for Collect
  void Settle();
  ServerFailure last_failure_ = ServerFailure::kNone;
  char* copy_out_ = nullptr;  // the piece GetCopyData handed out last
};

// Statement parameters that are texts, for statements run now and then.
class TextParameters {
 public:
  TextParameters(std::initializer_list<std::string> values) : values_(values) {
    for (const auto& v : values_) pointers_.push_back(v.c_str());
  }
  int count() const { return static_cast<int>(pointers_.size()); }
  const char* const* data() const { return pointers_.data(); }

 private:
  std::vector<std::string> values_;
  std::vector<const char*> pointers_;
};

// A failed connection: a reason of ours, with libpq's own words as its detail.
Status DescribeConnectionFailure(std::string_view libpq_message);

}  // namespace records
