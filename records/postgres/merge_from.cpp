// A whole input file merged into the comparison file by the server where
// both lie: checked there on one connection while another copies or the
// comparison's own rewrites, in one state of the input that no one changes
// meanwhile; or left to the reading record by record, with nothing written.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "records/postgres/backend_class.h"
#include "records/postgres/last_row_of_each_key.h"
#include "records/postgres/row_checks.h"

namespace records::postgres {
namespace {

// A connection of those settings that reads in the snapshot of that name
// (one that IsSnapshotName accepts); false when it cannot.
bool JoinSnapshot(const std::vector<std::pair<std::string, std::string>>& settings, ServerConnection& joined,
                  const std::string& snapshot_name) {
  return joined.Connect(settings).ok() && joined.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY").ok() &&
         joined.Exec("SET TRANSACTION SNAPSHOT '" + snapshot_name + "'").ok();
}

// Whether a snapshot's name is one the server makes (hex digits and
// dashes), so that it can stand in SET TRANSACTION SNAPSHOT, which takes no
// parameter.
bool IsSnapshotName(std::string_view name) {
  return !name.empty() && name.size() < 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
  });
}

}  // namespace

// Whether a file's table is as this program makes it: each column of the
// type it gives it, the texts in the "C" collation, and its stored key
// unique. Only then does the server read its rows as the codec does.
Status PostgresBackend::MadeAsHere(const PostgresBackend& file, bool& alike) {
  alike = false;
  std::string columns, key;
  for (const auto& f : file.layout_.fields)
    columns += (columns.empty() ? "" : ",") + std::string(f.name) + " " + ServerColumnType(f) +
               (f.kind == FieldKind::kText ? " C" : " ");
  for (auto i : file.codec_.stored_key_fields())
    key += (key.empty() ? "" : ",") + std::string(file.layout_.fields[i].name);
  if (file.has_seq_) {
    columns += ",SEQ bigint ";
    key += ",SEQ";
  }
  params_.Reset();
  params_.ClearTexts();
  params_.Add(file.table_);
  params_.Add(columns);
  params_.Add(key);
  auto r = server_.Run(
      "SELECT (SELECT string_agg(a.attname || ' ' || format_type(a.atttypid, a.atttypmod) || ' ' || "
      "coalesce(co.collname, ''), ',' ORDER BY a.attnum) FROM pg_attribute a LEFT JOIN pg_collation co "
      "ON co.oid = a.attcollation WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped) = $2 "
      "AND EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = $1::regclass AND i.indisunique AND "
      "i.indpred IS NULL AND i.indexprs IS NULL AND (SELECT string_agg(a.attname, ',' ORDER BY k.n) "
      "FROM unnest(i.indkey::int2[]) WITH ORDINALITY k(att, n) JOIN pg_attribute a "
      "ON a.attrelid = i.indrelid AND a.attnum = k.att) = $3)",
      params_);
  if (!r.ok()) return r.status();
  alike = std::strcmp(r.value(0, 0), "t") == 0;
  return Status::Ok();
}

Status PostgresBackend::UpsertFrom(StoreBackend& other, std::span<const FieldFrom> columns,
                                   std::span<const std::size_t> replaced, std::int64_t expected,
                                   std::span<std::byte> last, const std::function<void()>& each_record,
                                   long long& added, long long& updated, bool& done) {
  done = false;
  auto* source = dynamic_cast<PostgresBackend*>(&other);
  // Both tables in one database, reached as one role: the same settings.
  if (source == nullptr || source == this || !writable_ || !in_transaction_ || keys_pending_ || made_here_ ||
      !source->server_.connected() || source->name_.connection != name_.connection)
    return Status::Ok();
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  // Nobody writes the source from here to the end of the transaction, so
  // that every statement below reads the same records. A writer at work on
  // it, or a role without the right to hold it so, leaves the merge to the
  // reading record by record.
  if (Status s = server_.Exec("SAVEPOINT ampgen_lock"); !s.ok()) return s;
  if (Status s = server_.Exec("LOCK TABLE " + source->table_ + " IN SHARE MODE NOWAIT"); !s.ok()) {
    const ServerFailure failure = server_.last_failure();
    if (failure != ServerFailure::kLockNotGranted && failure != ServerFailure::kNotPermitted) return s;
    return server_.RollBackTo("ampgen_lock");
  }
  if (Status s = server_.Exec("RELEASE SAVEPOINT ampgen_lock"); !s.ok()) return s;
  bool alike = false;
  if (Status s = MadeAsHere(*this, alike); !s.ok() || !alike) return s;
  if (Status s = MadeAsHere(*source, alike); !s.ok() || !alike) return s;
  // That state of the source, for the connection that checks it (a
  // snapshot is exported only outside a savepoint).
  params_.Reset();
  auto snapshot = server_.Run("SELECT pg_export_snapshot()", params_);
  if (!snapshot.ok()) return snapshot.status();
  const std::string snapshot_name = snapshot.value(0, 0);
  if (!IsSnapshotName(snapshot_name)) return Status::Ok();

  if (Status s = server_.Exec("SAVEPOINT ampgen_from"); !s.ok()) return s;
  bool taken = false;
  long long merged_added = 0, merged_updated = 0;
  if (Status s = MergeFromTable(*source, snapshot_name, columns, replaced, expected, last, merged_added, merged_updated,
                                taken);
      !s.ok())
    return s;  // the caller rolls the transaction back
  if (!taken) return server_.RollBackTo("ampgen_from");
  if (Status s = server_.Exec("RELEASE SAVEPOINT ampgen_from"); !s.ok()) return s;
  // The records went in on the server, all at once.
  for (std::int64_t i = 0; i < expected; ++i) each_record();
  added += merged_added;
  updated += merged_updated;
  changed_ = true;
  done = true;
  return Status::Ok();
}

// A merge from another table in hand: the source, the state of it that
// the merge reads, and the pieces of its statements.
struct PostgresBackend::MergeFrom {
  MergeFrom(PostgresBackend& from, const std::string& snapshot, std::int64_t records)
      : source(from), snapshot_name(snapshot), expected(records) {}
  PostgresBackend& source;
  const std::string& snapshot_name;
  std::int64_t expected;
  // The range of the sequence numbers that the filter of the rows is made
  // for: the one of the source's last count, which the check confirms.
  std::string lowest, highest;
  // The rows taken (`rows`, " FROM ... s WHERE ..."), filtered to the last
  // of each key unless `last_of_key` is "true"; each of this file's columns
  // made from the source's row s (`values`), the stored key's (`key_order`),
  // the match of a row of this file t to one of the source (`match`) and the
  // replaced fields' assignments (`set`).
  std::string last_of_key, rows, values, key_order, match, set;
  std::string building;    // the table a merge into the empty file fills
  bool empty = false;      // the file held no rows
  bool gave_up = false;    // the merge could not be done as the reading does
  long long inserted = 0;  // rows added to the file
};

// The merge of a whole table of the same database by the server itself.
// `taken` false, with nothing written that the savepoint does not undo,
// when it cannot be done exactly as the reading record by record would.
Status PostgresBackend::MergeFromTable(PostgresBackend& source, const std::string& snapshot_name,
                                       std::span<const FieldFrom> columns, std::span<const std::size_t> replaced,
                                       std::int64_t expected, std::span<std::byte> last, long long& added,
                                       long long& updated, bool& taken) {
  taken = false;
  if (expected <= 0) return Status::Ok();
  if (Status s = server_.Exec("SET LOCAL work_mem = '512MB'"); !s.ok()) return s;

  // Whether every record reads back, and the count, are asked of a second
  // connection in this very state of the source, while this one merges:
  // the server checks and writes at once. Their answer decides at the end
  // whether what was merged stays.
  ServerConnection checker;
  if (!JoinSnapshot(name_.connection, checker, snapshot_name)) return Status::Ok();
  MergeFrom m(source, snapshot_name, expected);
  if (Status s = SourceSequenceRange(m); !s.ok()) return s;
  if (!SendSourceCheck(m, columns, checker)) return Status::Ok();
  PlanMergeFrom(m, columns, replaced);

  // The merge itself, while the check runs.
  m.building = BuildingTable();
  const Status merged = MergeFromInto(m);
  if (m.gave_up) return Status::Ok();

  // A source that fails the check may also have made the merge fail (a
  // text too long for the rule of a comparison that holds rows, say):
  // either way the savepoint undoes what was merged, and the reading record
  // by record says why.
  if (!SourceChecked(m, checker)) return Status::Ok();
  checker.Exec("COMMIT").Ignore();
  if (!merged.ok()) return merged;

  bool read = false;
  if (Status s = ReadSourceLast(m, last, read); !s.ok() || !read) return s;
  if (m.empty)
    if (Status s = FinishBuilding(m.building); !s.ok()) return s;
  // Each record of the source is one Upsert: a key new to the file adds
  // its row once, every other record rewrites it.
  added = m.inserted;
  updated = expected - m.inserted;
  taken = true;
  return Status::Ok();
}

Status PostgresBackend::SourceSequenceRange(MergeFrom& m) {
  m.lowest = m.source.counted_lowest_seq_;
  m.highest = m.source.counted_highest_seq_;
  if (!m.source.has_seq_ || (!m.lowest.empty() && !m.highest.empty())) return Status::Ok();
  auto range = server_.Run("SELECT min(\"SEQ\"), max(\"SEQ\") FROM " + m.source.table_, params_);
  if (!range.ok()) return range.status();
  m.lowest = range.value(0, 0);
  m.highest = range.value(0, 1);
  return Status::Ok();
}

// Sends the checker the count of the source and whether every record reads
// back; false when it could not be sent.
bool PostgresBackend::SendSourceCheck(MergeFrom& m, std::span<const FieldFrom> columns, ServerConnection& checker) {
  const PostgresBackend& source = m.source;
  // Texts that the merge copies as they stand must be stored as the codec
  // writes them, without trailing blanks.
  std::string as_written;
  for (const auto& c : columns)
    if (source.layout_.fields[c.from].kind == FieldKind::kText)
      as_written += " AND s." + Quoted(source.layout_.fields[c.from].name) + " NOT LIKE '% '";
  return checker.Send("SELECT count(*), coalesce(bool_and(" + ReadsBackCondition(source.codec_, "s") + as_written +
                          "), true)" + (source.has_seq_ ? ", min(s.\"SEQ\"), max(s.\"SEQ\")" : "") + " FROM " +
                          source.table_ + " s",
                      params_);
}

void PostgresBackend::PlanMergeFrom(MergeFrom& m, std::span<const FieldFrom> columns,
                                    std::span<const std::size_t> replaced) const {
  const PostgresBackend& source = m.source;
  const std::string& from = source.table_;
  // Of the records of one key only the last, the one of the highest
  // sequence number, leaves its values in the row (into an empty file the
  // copy sees to it as the rows pass). Where some key has more than
  // one record, a record is taken when its key has only the one, or when it
  // has the highest number of its key's records after the lowest number of
  // all, which are the few: two small sets that the server holds in memory
  // while it scans, so that the scan keeps the key's order.
  m.last_of_key = "true";
  if (source.has_seq_ && m.lowest != m.highest) {
    std::string s_key, n_key;
    for (auto i : source.codec_.stored_key_fields()) {
      const std::string column = Quoted(source.layout_.fields[i].name);
      s_key += (s_key.empty() ? "" : ", ") + std::string("s.") + column;
      n_key += (n_key.empty() ? "" : ", ") + std::string("n.") + column;
    }
    const std::string later =
        " FROM " + from + " n WHERE n.\"SEQ\" > " + std::to_string(std::strtoll(m.lowest.c_str(), nullptr, 10));
    m.last_of_key = "((" + s_key + ") NOT IN (SELECT " + n_key + later + ") OR (" + s_key + ", s.\"SEQ\") IN (SELECT " +
                    n_key + ", max(n.\"SEQ\")" + later + " GROUP BY " + n_key + "))";
  }
  m.rows = " FROM " + from + " s WHERE " + m.last_of_key;

  // Each of this file's columns made from the source's row s: the field it
  // takes, or the cleared record's blank or zero.
  std::vector<std::string> value(layout_.fields.size());
  for (std::size_t i = 0; i < layout_.fields.size(); ++i)
    value[i] = (layout_.fields[i].kind == FieldKind::kText ? "''::" : "0::") + ServerColumnType(layout_.fields[i]);
  for (const auto& c : columns) value[c.field] = "s." + Quoted(source.layout_.fields[c.from].name);
  for (const auto& v : value) m.values += (m.values.empty() ? "" : ", ") + v;
  for (auto i : codec_.stored_key_fields()) {
    m.key_order += (m.key_order.empty() ? "" : ", ") + value[i];
    m.match += (m.match.empty() ? "" : " AND ") + std::string("t.") + Quoted(layout_.fields[i].name) + " = " + value[i];
  }
  for (auto i : replaced) m.set += (m.set.empty() ? "" : ", ") + Quoted(layout_.fields[i].name) + " = " + value[i];
}

Status PostgresBackend::MergeFromInto(MergeFrom& m) {
  auto any = server_.Run("SELECT EXISTS (SELECT 1 FROM " + table_ + ")", params_);
  if (!any.ok()) return any.status();
  m.empty = std::strcmp(any.value(0, 0), "t") != 0;
  return m.empty ? MergeFromIntoEmpty(m) : MergeFromIntoRows(m);
}

// Into an empty file: a table of its own, keyed once it is full. The
// rows go out of the source on a third connection in the same state and
// into the new table on this one, both by COPY, which writes rows in
// bulk where INSERT writes them one by one; the columns are of the same
// types at both ends, so the binary rows pass through as they come.
// Without the columns' rules while the rows go in: the check of the
// source, stricter than they are, decides whether the rows stay.
Status PostgresBackend::MergeFromIntoEmpty(MergeFrom& m) {
  if (Status s = StartBuilding(m.building); !s.ok()) return s;
  ServerConnection copier;
  if (!JoinSnapshot(name_.connection, copier, m.snapshot_name)) {
    m.gave_up = true;
    return Status::Ok();
  }
  // In the order of the key, which the source's key gives as it is read:
  // rows in order make the new table's key a sort of sorted rows.
  if (Status s = copier.Exec("SET work_mem = '512MB'; SET enable_sort = off"); !s.ok()) return s;
  if (Status s =
          copier.StartCopyOut("COPY (SELECT " + m.values + " FROM " + m.source.table_ + " s ORDER BY " + m.key_order +
                              (m.source.has_seq_ ? ", s.\"SEQ\"" : "") + ") TO STDOUT (FORMAT binary)");
      !s.ok())
    return s;
  return CopyLastOfEachKey(copier, m.building, m.inserted);
}

// The records of one key come one after the other, by sequence number, and
// of those only the last goes on, which this program sees by their bytes as
// they pass from the copier's COPY into the building table's, at no cost to
// the server.
Status PostgresBackend::CopyLastOfEachKey(ServerConnection& copier, const std::string& building, long long& inserted) {
  if (Status s = server_.StartCopy("COPY " + building + " (" + AllColumns(layout_) + ") FROM STDIN (FORMAT binary)");
      !s.ok())
    return s;
  const auto key_fields = codec_.stored_key_fields();
  LastRowOfEachKey last_of_each_key(std::vector<std::size_t>(key_fields.begin(), key_fields.end()));
  std::string piece;
  std::string_view data;
  bool sent = true;
  while (sent && copier.GetCopyData(data)) {
    sent = last_of_each_key.Take(data, piece);
    if (sent && piece.size() >= kCopyPiece) {
      sent = server_.PutCopyData(piece);
      piece.clear();
    }
  }
  const Status out = copier.EndCopyOut();
  if (sent && out.ok()) sent = last_of_each_key.complete() && server_.PutCopyData(piece);
  inserted = last_of_each_key.rows_kept();
  const Status in = server_.EndCopy(sent && out.ok());
  if (!out.ok()) return out;
  if (!in.ok()) return in;
  if (!sent) return Status::Error(ES_("error de la base de datos (la copia no llegó entera)"));
  return Status::Ok();
}

// Into a file that holds rows: the rows of keys it has are rewritten, and
// the others added.
Status PostgresBackend::MergeFromIntoRows(MergeFrom& m) {
  auto r = server_.Run("UPDATE " + table_ + " t SET " + m.set + m.rows + " AND " + m.match, params_);
  if (!r.ok()) return r.status();
  const long long rewritten = r.affected();
  long long keys = m.expected;
  if (m.last_of_key != "true") {
    auto counted = server_.Run("SELECT count(*)" + m.rows, params_);
    if (!counted.ok()) return counted.status();
    keys = std::strtoll(counted.value(0, 0), nullptr, 10);
  }
  if (rewritten >= keys) return Status::Ok();
  auto n =
      server_.Run("INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") SELECT " + m.values + m.rows +
                      " AND NOT EXISTS (SELECT 1 FROM " + table_ + " t WHERE " + m.match + ") ORDER BY " + m.key_order,
                  params_);
  if (!n.ok()) return n.status();
  m.inserted = n.affected();
  return Status::Ok();
}

// Whether the checker found the source as the merge took it: the records
// expected, every one of which reads back, in the range of sequence numbers
// the merge's filter was made for.
bool PostgresBackend::SourceChecked(MergeFrom& m, ServerConnection& checker) {
  auto checked = checker.Collect();
  return checked.ok() && std::strtoll(checked.value(0, 0), nullptr, 10) == m.expected &&
         std::strcmp(checked.value(0, 1), "t") == 0 &&
         (!m.source.has_seq_ || (m.lowest == checked.value(0, 2) && m.highest == checked.value(0, 3)));
}

// The source's last record, as the reading would leave it; `read` false
// when it cannot be had.
Status PostgresBackend::ReadSourceLast(MergeFrom& m, std::span<std::byte> last, bool& read) {
  PostgresBackend& source = m.source;
  read = false;
  std::string descending;
  for (auto i : source.codec_.stored_key_fields())
    descending += (descending.empty() ? "" : ", ") + Quoted(source.layout_.fields[i].name) + " DESC";
  if (source.has_seq_) descending += ", " + std::string(kSeqColumn) + " DESC";
  auto final_row = server_.Run(
      "SELECT " + source.SelectList() + " FROM " + source.table_ + " ORDER BY " + descending + " LIMIT 1", params_);
  if (!final_row.ok()) return final_row.status();
  std::int64_t seq = 0;
  read = final_row.rows() == 1 && source.ReadRecord(final_row.get(), 0, last, seq).ok();
  return Status::Ok();
}

}  // namespace records::postgres
