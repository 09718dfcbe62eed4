// The server backend's merge of a whole file's rows (UpsertAll): they travel
// in one binary COPY, into a table that takes the empty file's place or into
// a temporary table merged from there.

#include <cstdlib>
#include <cstring>

#include "records/postgres/backend_class.h"
#include "records/postgres/binary_format.h"

namespace records::postgres {

// A merge's rows on their way to the server in one binary COPY. Rows of
// one stored key that come one after the other travel as one row, the one
// that merging them one after the other leaves: the first with the
// replaced fields of the last; each one after the first is an update.
class PostgresBackend::MergeRows {
 public:
  // `numbered` adds each row's place among the rows sent.
  MergeRows(const RecordCodec& codec, std::span<const std::size_t> replaced, bool numbered)
      : codec_(codec),
        fields_(codec.layout().fields),
        replaced_(replaced),
        numbered_(numbered),
        held_(fields_.size()),
        now_(fields_.size()) {
    AppendBinaryCopyHeader(data_);
  }

  void Take(std::span<const ColumnValue> row) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      now_[i].clear();
      AppendBinaryValue(now_[i], fields_[i], row[i]);
    }
    if (holding_) {
      int order = 0;
      for (auto i : codec_.stored_key_fields()) {
        order = CompareColumnValues(Value(now_, i, a_), Value(held_, i, b_));
        if (order != 0) break;
      }
      if (order == 0) {
        for (auto i : replaced_) held_[i].swap(now_[i]);
        ++repeats_;
        return;
      }
      if (order < 0) increasing_ = false;
      Send();
    }
    held_.swap(now_);
    holding_ = true;
  }
  // Ends the data: the row held back and the trailer.
  void Finish() {
    if (holding_) Send();
    holding_ = false;
    AppendBinaryCopyTrailer(data_);
  }
  std::string& data() { return data_; }
  long long sent() const { return sent_; }
  long long repeats() const { return repeats_; }
  // Whether every row sent had a stored key above the one before: no two
  // share one.
  bool increasing() const { return increasing_; }

 private:
  const ColumnValue& Value(const std::vector<std::string>& row, std::size_t i, ColumnValue& v) const {
    // A value this class encoded: its length in front, then what it read.
    ReadBinaryValue(fields_[i], row[i].data() + 4, static_cast<int>(row[i].size()) - 4, v);
    return v;
  }
  void Send() {
    AppendBinaryFieldCount(data_, static_cast<int>(fields_.size()) + (numbered_ ? 1 : 0));
    for (const auto& value : held_) data_ += value;
    ++sent_;
    if (numbered_) AppendBinaryBigint(data_, sent_);
  }

  const RecordCodec& codec_;
  std::span<const FieldSpec> fields_;
  std::span<const std::size_t> replaced_;
  const bool numbered_;
  std::vector<std::string> held_, now_;  // each value in its binary form
  bool holding_ = false;
  bool increasing_ = true;
  long long sent_ = 0;
  long long repeats_ = 0;
  std::string data_;
  ColumnValue a_, b_;
};

Status PostgresBackend::SendRows(const std::string& copy, RowFeed& feed, MergeRows& rows) {
  if (Status s = server_.StartCopy(copy); !s.ok()) return s;
  bool sent = true;
  while (sent && feed.Next()) {
    rows.Take(feed.row());
    if (rows.data().size() >= kCopyPiece) {
      sent = server_.PutCopyData(rows.data());
      rows.data().clear();
    }
  }
  if (sent) {
    rows.Finish();
    sent = server_.PutCopyData(rows.data());
  }
  rows.data().clear();
  return server_.EndCopy(sent);
}

Status PostgresBackend::UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool in_stored_order,
                                  std::int64_t rows_hint, long long& added, long long& updated) {
  if (!in_transaction_) {
    // A merge is whole or nothing also when its caller began no
    // transaction: it takes several statements here.
    if (Status s = Begin(); !s.ok()) return s;
    if (Status s = UpsertAll(feed, replaced, in_stored_order, rows_hint, added, updated); !s.ok()) {
      Rollback().Ignore();
      return s;
    }
    return Commit();
  }
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  // A file's rows are sorted, grouped and joined in memory rather than in
  // temporary files: for this transaction only, so the server's own setting
  // holds for everything else.
  if (Status s = server_.Exec("SET LOCAL work_mem = '256MB'"); !s.ok()) return s;
  params_.Reset();
  auto any = server_.Run("SELECT EXISTS (SELECT 1 FROM " + table_ + ")", params_);
  if (!any.ok()) return any.status();
  const bool empty = std::strcmp(any.value(0, 0), "t") != 0;
  long long merged_added = 0, merged_updated = 0;
  Status status;
  if (empty && in_stored_order) {
    MergeRows rows(codec_, replaced, /*numbered=*/false);
    status = MergeIntoEmpty(feed, rows, merged_added, merged_updated);
  } else {
    MergeRows rows(codec_, replaced, /*numbered=*/true);
    status = MergeThroughFeed(feed, rows, empty, replaced, merged_added, merged_updated);
  }
  if (!status.ok()) return status;
  added += merged_added;
  updated += merged_updated;
  changed_ = true;
  return Status::Ok();
}

// Into an empty comparison, rows in the order of its key: they go straight
// into a table of its own made in the transaction, which gets its key once
// they are in (one sort of rows already in order, where an index kept up
// row by row costs more than the rows), and which then takes the empty
// table's place. Readers see the empty table until the commit and the
// full one after it.
Status PostgresBackend::MergeIntoEmpty(RowFeed& feed, MergeRows& rows, long long& added, long long& updated) {
  // The rows come out of record buffers through the codec, which keeps the
  // columns' rules for every value a field can hold.
  const std::string building = BuildingTable();
  Status status = StartBuilding(building);
  if (status.ok())
    status = SendRows("COPY " + building + " (" + AllColumns(layout_) + ") FROM STDIN (FORMAT binary)", feed, rows);
  if (status.ok()) status = FinishBuilding(building);
  if (!status.ok()) return status;
  added += rows.sent();
  updated += rows.repeats();
  return Status::Ok();
}

// The table that a merge into the empty file fills, of the file's place.
std::string PostgresBackend::BuildingTable() const {
  return server_.Identifier(name_.place) + "." + server_.Identifier(".ampgen-merge-" + std::to_string(file_id_));
}

// The table is made without its keys and its columns' rules, which its
// rows keep: it takes them without evaluating the rules row by row.
Status PostgresBackend::StartBuilding(const std::string& building) {
  return server_.Exec(TableStatement(building, /*with_key=*/false, /*with_rules=*/false));
}

// Once full of rows in the order of the stored key, the table gets its
// rules, then its keys, and takes the file's place.
Status PostgresBackend::FinishBuilding(const std::string& building) {
  Status status = AddRulesKept(building);
  if (status.ok()) status = BuildKeys(building, /*in_stored_order=*/true);
  if (status.ok()) status = PutInPlace(building);
  return status;
}

// A table built in the transaction, with its keys, takes the file's place.
Status PostgresBackend::PutInPlace(const std::string& building) {
  Status status;
  // The new table takes the old one's place when nothing else hangs on the
  // old one: the same owner and rights, no column rights, triggers, rules,
  // row policies, publication, comment or views; and when its readers let
  // go of it within a second. Otherwise its rows are copied into the old one.
  params_.Reset();
  params_.ClearTexts();
  params_.Add(table_);
  params_.Add(building);
  auto alike = server_.Run(
      "SELECT o.relowner = n.relowner AND o.relacl IS NOT DISTINCT FROM n.relacl AND NOT o.relhastriggers AND "
      "NOT o.relhasrules AND NOT o.relrowsecurity AND o.relowner = (SELECT oid FROM pg_roles WHERE rolname = "
      "current_user) AND NOT EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = o.oid AND a.attacl IS NOT NULL) "
      "AND NOT EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = o.oid) "
      "AND NOT EXISTS (SELECT 1 FROM pg_publication_rel p WHERE p.prrelid = o.oid) "
      "AND obj_description(o.oid, 'pg_class') IS NULL "
      "FROM pg_class o, pg_class n WHERE o.oid = $1::regclass AND n.oid = $2::regclass",
      params_);
  if (!alike.ok()) return alike.status();
  bool swapped = false;
  if (std::strcmp(alike.value(0, 0), "t") == 0) {
    status = server_.Exec("SAVEPOINT ampgen_swap");
    if (!status.ok()) return status;
    Status s = server_.Exec("SET LOCAL lock_timeout = '1s'");
    if (s.ok()) s = server_.Exec("LOCK TABLE " + table_ + " IN ACCESS EXCLUSIVE MODE");
    if (s.ok()) s = server_.Exec("DROP TABLE " + table_);
    if (s.ok()) s = server_.Exec("ALTER TABLE " + building + " RENAME TO " + server_.Identifier(name_.file));
    if (s.ok()) s = server_.Exec("SET LOCAL lock_timeout = " + std::to_string(BusyTimeout()));
    status = s.ok() ? server_.Exec("RELEASE ampgen_swap") : server_.RollBackTo("ampgen_swap");
    swapped = s.ok() && status.ok();
    if (!status.ok()) return status;
  }
  if (!swapped) {
    params_.Reset();
    status = server_
                 .Run("INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") SELECT " + AllColumns(layout_) +
                          " FROM " + building,
                      params_)
                 .status();
    if (status.ok()) status = server_.Exec("DROP TABLE " + building);
  }
  return status;
}

// Into a comparison that holds rows, or rows in another order: they travel
// into a temporary table and are merged from there.
Status PostgresBackend::MergeThroughFeed(RowFeed& feed, MergeRows& rows, bool empty,
                                         std::span<const std::size_t> replaced, long long& added, long long& updated) {
  Status status = server_.Exec("CREATE TEMPORARY TABLE IF NOT EXISTS ampgen_feed AS SELECT " + AllColumns(layout_) +
                               ", 0::bigint AS ampgen_n FROM " + table_ + " WITH NO DATA");
  if (status.ok()) status = server_.Exec("TRUNCATE ampgen_feed");
  if (status.ok())
    status =
        SendRows("COPY ampgen_feed (" + AllColumns(layout_) + ", ampgen_n) FROM STDIN (FORMAT binary)", feed, rows);
  // The planner knows nothing of a temporary table's rows until told.
  if (status.ok()) status = server_.Exec("ANALYZE ampgen_feed");
  if (!status.ok()) return status;
  updated += rows.repeats();
  params_.Reset();
  // Rows sent in rising order of the key have one each; otherwise the
  // server counts them.
  long long rounds = 1;
  if (!rows.increasing()) {
    auto repeated = server_.Run("SELECT coalesce(max(n), 0) FROM (SELECT count(*) AS n FROM ampgen_feed GROUP BY " +
                                    ColumnList(layout_, codec_.stored_key_fields()) + ") k",
                                params_);
    if (!repeated.ok()) return repeated.status();
    rounds = std::strtoll(repeated.value(0, 0), nullptr, 10);
  }
  status = rounds <= 1 ? MergeFeedOnce(rows, empty, replaced, added, updated)
                       : MergeFeedInRounds(rounds, replaced, added, updated);
  if (!status.ok()) return status;
  return server_.Exec("TRUNCATE ampgen_feed");
}

// Every key once, the common case: the rows that are there are rewritten
// in one statement, and the others added in another.
Status PostgresBackend::MergeFeedOnce(MergeRows& rows, bool empty, std::span<const std::size_t> replaced,
                                      long long& added, long long& updated) {
  std::string set, match;
  for (auto i : replaced) {
    const std::string column = Quoted(layout_.fields[i].name);
    set += (set.empty() ? "" : ", ") + column + " = f." + column;
  }
  for (auto i : codec_.stored_key_fields()) {
    const std::string column = Quoted(layout_.fields[i].name);
    match += (match.empty() ? "" : " AND ") + std::string("t.") + column + " = f." + column;
  }
  long long rewritten = 0;
  if (!empty) {
    auto r = server_.Run("UPDATE " + table_ + " t SET " + set + " FROM ampgen_feed f WHERE " + match, params_);
    if (!r.ok()) return r.status();
    rewritten = r.affected();
    updated += rewritten;
  }
  // When every row was there, there is nothing left to add.
  if (rewritten >= rows.sent()) return Status::Ok();
  auto inserted = server_.Run(
      "INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") SELECT " + AllColumns(layout_) + " FROM ampgen_feed f" +
          (empty ? "" : " WHERE NOT EXISTS (SELECT 1 FROM " + table_ + " t WHERE " + match + ")") +
          // In the key's order, which rows sent in it already have.
          " ORDER BY " +
          (rows.increasing() ? std::string("ampgen_n") : ColumnList(layout_, codec_.stored_key_fields())),
      params_);
  if (!inserted.ok()) return inserted.status();
  added += inserted.affected();
  return Status::Ok();
}

// The first row of each stored key, then the second of each that has
// more, and so on, which is what merging them one after the other does.
Status PostgresBackend::MergeFeedInRounds(long long rounds, std::span<const std::size_t> replaced, long long& added,
                                          long long& updated) {
  const std::string key = ColumnList(layout_, codec_.stored_key_fields());
  std::string assignments;
  for (auto i : replaced) {
    const std::string column = Quoted(layout_.fields[i].name);
    assignments += (assignments.empty() ? "" : ", ") + column + " = EXCLUDED." + column;
  }
  for (long long round = 1; round <= rounds; ++round) {
    params_.Reset();
    params_.Add(static_cast<std::int64_t>(round));
    auto r = server_.Run("WITH merged AS (INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") SELECT " +
                             AllColumns(layout_) + " FROM (SELECT *, row_number() OVER (PARTITION BY " + key +
                             " ORDER BY ampgen_n) AS ampgen_turn FROM ampgen_feed) f WHERE ampgen_turn = $1 "
                             "ORDER BY " +
                             key + " ON CONFLICT (" + key + ") DO UPDATE SET " + assignments +
                             " RETURNING xmax <> 0 AS was_there) SELECT count(*) FILTER (WHERE was_there), "
                             "count(*) FILTER (WHERE NOT was_there) FROM merged",
                         params_);
    if (!r.ok()) return r.status();
    updated += std::strtoll(r.value(0, 0), nullptr, 10);
    added += std::strtoll(r.value(0, 1), nullptr, 10);
  }
  return Status::Ok();
}

}  // namespace records::postgres
