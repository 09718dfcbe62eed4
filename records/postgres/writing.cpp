// The server backend's writing of one record at a time: the records of a
// file made here stream through one COPY; any other file's go one
// statement each.

#include <cstdlib>
#include <cstring>

#include "records/postgres/backend_class.h"
#include "records/postgres/binary_format.h"
#include "records/store_errors.h"

namespace records::postgres {

// A failure for a key already taken says so in the store's words.
Status KeyTakenNamed(const Status& status, ServerFailure failure) {
  return failure == ServerFailure::kKeyTaken ? Status::Error(std::string(errors::kDuplicateKey)) : status;
}

// Ends the COPY that new records of a file made here stream through.
Status PostgresBackend::Flush() {
  // With no COPY running there is nothing to end, so callers can flush before any statement of
  // theirs without asking first.
  if (!copying_) return Status::Ok();
  // Cleared before sending, so that a failure here does not leave a later Flush ending the same
  // COPY twice.
  copying_ = false;
  AppendBinaryCopyTrailer(pending_);
  // The COPY is ended whether or not this last piece went out: EndCopy is told which, and its
  // status is the one the caller gets.
  const bool sent = server_.PutCopyData(pending_);
  pending_.clear();
  return server_.EndCopy(sent);
}

// The records under each stored key of a file made here, as the server
// holds them with the records sent so far: what its keys, not built yet,
// would know.
Status PostgresBackend::CountKeysSoFar(AddedKeyCounts::Counts& counts) {
  // The server takes no other command on a connection while a COPY into it runs, and the records
  // still in pending_ have to be counted too.
  if (Status s = Flush(); !s.ok()) return s;
  const std::string key = ColumnList(layout_, codec_.stored_key_fields());
  if (Status s = server_.StartCopyOut("COPY (SELECT " + key + ", count(*) FROM " + table_ + " GROUP BY " + key +
                                      ") TO STDOUT (FORMAT binary)");
      !s.ok())
    return s;
  std::string stream;
  for (std::string_view piece; server_.GetCopyData(piece);) stream += piece;
  // Checked before the rows are read, so that a stream cut short by a failure is not taken for the
  // whole count.
  if (Status s = server_.EndCopyOut(); !s.ok()) return s;
  const std::size_t key_size = codec_.stored_key_fields().size();
  std::string encoded;
  const bool read = ForEachBinaryCopyRow(stream, [&](std::span<const std::string_view> fields) {
    // A row must hold the key's fields and then the count, a bigint of 8 bytes: with a key of two
    // fields, three fields in all. Anything else stops the reading and fails the whole count.
    if (fields.size() != key_size + 1 || fields.back().size() != 8) return false;
    if (!added_counts_.KeyFromServer(fields.first(key_size), encoded)) return false;
    counts[encoded] = BinaryInteger(fields.back().data(), 8);
    return true;
  });
  return read ? Status::Ok() : Status::Error("error de la base de datos (las claves no se pudieron contar)");
}

// Takes the COPY path only for a file made here and inside a transaction, where the key counts
// kept in memory give the sequence number and reveal duplicates. Otherwise one statement adds the
// record and the server decides both.
Status PostgresBackend::Insert(std::span<const ColumnValue> row, std::int64_t& seq) {
  if (made_here_ && in_transaction_) {
    std::int64_t* counted = nullptr;
    // Has to come before copying_ is looked at: the callback, if it is called, flushes and so ends
    // the COPY in progress, which the code below then starts again.
    if (Status s = added_counts_.CountOf(
            row, [this](AddedKeyCounts::Counts& counts) { return CountKeysSoFar(counts); }, counted);
        !s.ok())
      return s;
    auto& added = *counted;
    // Refused before anything is appended, since a duplicate inside the COPY would make the server
    // fail all of it and the transaction with it.
    if (!has_seq_ && added > 0) return Status::Error(std::string(errors::kDuplicateKey));
    if (!copying_) {
      if (Status s = server_.StartCopy("COPY " + table_ + " (" + SelectList() + ") FROM STDIN (FORMAT binary)");
          !s.ok())
        return s;
      copying_ = true;
      pending_.clear();
      AppendBinaryCopyHeader(pending_);
    }
    // With two records already under the key, this one gets 3 and the count becomes 3; a layout
    // without a sequence reports 0.
    seq = has_seq_ ? added + 1 : 0;
    ++added;
    AppendBinaryFieldCount(pending_, static_cast<int>(row.size()) + (has_seq_ ? 1 : 0));
    // Binary COPY matches values to columns by position alone, so they go in the layout's order
    // with the sequence last.
    for (std::size_t i = 0; i < row.size(); ++i) AppendBinaryValue(pending_, layout_.fields[i], row[i]);
    if (has_seq_) AppendBinaryBigint(pending_, seq);
    changed_ = true;
    added_here_ = true;
    // Tested after a whole record is appended, so a piece may pass kCopyPiece by part of a record
    // but never splits one.
    if (pending_.size() >= kCopyPiece) {
      if (!server_.PutCopyData(pending_)) {
        copying_ = false;
        pending_.clear();
        return server_.EndCopy(false);
      }
      pending_.clear();
    }
    return Status::Ok();
  }
  if (Status s = Flush(); !s.ok()) return s;
  params_.Reset();
  for (const auto& v : row) params_.Add(v);
  std::string values;
  for (std::size_t i = 0; i < row.size(); ++i) values += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
  std::string sql;
  if (has_seq_) {
    // The next sequence number among equal stored keys, worked out by the
    // statement that adds the record.
    std::string where;
    // The whole row is already bound in field order, so the condition reuses its parameters: key
    // fields 0 and 2 are compared with $1 and $3.
    for (auto i : codec_.stored_key_fields())
      where += (where.empty() ? "" : " AND ") + Quoted(layout_.fields[i].name) + " = $" + std::to_string(i + 1);
    // An aggregate without GROUP BY yields one row even when nothing matches, so the first record
    // of a key gets 0 + 1 = 1, and one after 1 and 2 gets 3.
    sql = "INSERT INTO " + table_ + " (" + AllColumns(layout_) + ", " + std::string(kSeqColumn) + ") SELECT " + values +
          ", coalesce(max(" + std::string(kSeqColumn) + "), 0) + 1 FROM " + table_ + " WHERE " + where + " RETURNING " +
          std::string(kSeqColumn);
  } else {
    sql = "INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") VALUES (" + values + ")";
  }
  auto r = server_.Prepared("insert", sql, params_);
  if (!r.ok()) return KeyTakenNamed(r.status(), r.failure());
  seq = has_seq_ ? std::strtoll(r.value(0, 0), nullptr, 10) : 0;
  changed_ = true;
  return Status::Ok();
}

Status PostgresBackend::Update(std::span<const ColumnValue> stored_key, std::int64_t seq,
                               std::span<const ColumnValue> row, bool& found) {
  found = false;
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();
  std::string assignments;
  int p = 1;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Key fields are left out of SET and take no number, so p advances only for the columns
    // assigned. With five fields, two of them in the key, the assignments use $1 to $3, the key $4
    // and $5, and the sequence $6.
    if (codec_.in_stored_key(i)) continue;
    params_.Add(row[i]);
    assignments += (assignments.empty() ? "" : ", ") + Quoted(layout_.fields[i].name) + " = $" + std::to_string(p++);
  }
  // Values are bound by position, so they must be added in the order the placeholders are
  // numbered: assignments, key, sequence.
  for (const auto& v : stored_key) params_.Add(v);
  std::string where = EqualityList(layout_, codec_.stored_key_fields(), p);
  p += static_cast<int>(stored_key.size());
  if (has_seq_) {
    params_.Add(seq);
    where += " AND " + std::string(kSeqColumn) + " = $" + std::to_string(p);
  }
  auto r = server_.Prepared("update", "UPDATE " + table_ + " SET " + assignments + " WHERE " + where, params_);
  if (!r.ok()) return KeyTakenNamed(r.status(), r.failure());
  // A record that is not there is no error: the call succeeds with found left false.
  found = r.affected() == 1;
  changed_ = true;
  return Status::Ok();
}

Status PostgresBackend::Upsert(std::span<const ColumnValue> row, std::span<const std::size_t> replaced, bool& updated) {
  updated = false;
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();
  for (const auto& v : row) params_.Add(v);
  std::string values, assignments, statement_name = "upsert";
  for (std::size_t i = 0; i < row.size(); ++i) values += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
  for (auto i : replaced) {
    const std::string column = Quoted(layout_.fields[i].name);
    assignments += (assignments.empty() ? "" : ", ") + column + " = EXCLUDED." + column;
    // The statement's text depends on which fields are replaced, so its name does too: replacing
    // fields 2 and 5 gives "upsert_2_5", which cannot be confused with another set's statement.
    statement_name += "_" + std::to_string(i);
  }
  // xmax is set on a row that the statement updated, and zero on one it added.
  auto r = server_.Prepared(statement_name,
                            "INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") VALUES (" + values +
                                ") ON CONFLICT (" + ColumnList(layout_, codec_.stored_key_fields()) +
                                ") DO UPDATE SET " + assignments + " RETURNING xmax <> 0",
                            params_);
  if (!r.ok()) return r.status();
  updated = std::strcmp(r.value(0, 0), "t") == 0;
  changed_ = true;
  return Status::Ok();
}

}  // namespace records::postgres
