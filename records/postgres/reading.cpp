// The server backend's readings: in the order of a key, in batches, and the
// lookup of one record.

#include <charconv>

#include "records/postgres/backend_class.h"
#include "records/store_errors.h"

namespace records::postgres {
namespace {

// Rows fetched per statement of a reading: the reading goes by its key from
// the last row fetched, so it neither holds a cursor nor ties the connection.
constexpr int kScanBatch = 10000;

}  // namespace

// A row of a result, decoded into the record. Rows come in text form: the
// server prints a number more cheaply than it packs one in binary, and the
// server's time is what a reading waits for.
Status PostgresBackend::ReadRecord(const PGresult* result, int row, std::span<std::byte> record, std::int64_t& seq) {
  const int n = static_cast<int>(layout_.fields.size());
  for (int column = 0; column < n; ++column) {
    ColumnValue& v = columns_[static_cast<std::size_t>(column)];
    const char* text = PQgetvalue(result, row, column);
    const char* end = text + PQgetlength(result, row, column);
    const FieldSpec& f = layout_.fields[static_cast<std::size_t>(column)];
    std::from_chars_result read{end, std::errc()};
    if (f.kind == FieldKind::kText) {
      v.type = ColumnValue::Type::kText;
      v.text = std::string_view(text, static_cast<std::size_t>(end - text));
    } else if (f.kind == FieldKind::kPacked && f.places > 0) {
      v.type = ColumnValue::Type::kReal;
      read = std::from_chars(text, end, v.real);
    } else {
      v.type = ColumnValue::Type::kInteger;
      read = std::from_chars(text, end, v.integer);
    }
    if (read.ec != std::errc() || read.ptr != end) return errors::NotRecordFile(errors::kNotARecordFile);
  }
  seq = 0;
  if (has_seq_) {
    const char* text = PQgetvalue(result, row, n);
    const char* end = text + PQgetlength(result, row, n);
    const auto read = std::from_chars(text, end, seq);
    if (read.ec != std::errc() || read.ptr != end) return errors::NotRecordFile(errors::kNotARecordFile);
  }
  return codec_.Decode(columns_, record);
}

std::string PostgresBackend::OrderColumns(std::size_t key) const {
  std::string order = ColumnList(layout_, codec_.key_fields(key));
  if (key != layout_.stored_order_key) order += ", " + ColumnList(layout_, codec_.stored_key_fields());
  if (has_seq_) order += ", " + std::string(kSeqColumn);
  return order;
}

Status PostgresBackend::StartScan(std::size_t key, std::span<const ColumnValue> bound) {
  EndScan();
  scan_.key = key;
  scan_.order = codec_.key_fields(key);
  if (key != layout_.stored_order_key)
    for (auto i : codec_.stored_key_fields()) scan_.order.push_back(i);
  scan_.bound.clear();
  for (const auto& v : bound) {
    Parameters one;
    one.Add(v);
    scan_.bound.emplace_back(one.data()[0]);
  }
  scan_.after_last = false;
  scan_.exhausted = false;
  scan_.row = 0;
  scan_.batch = {};
  scan_.declared = false;
  // A reading of a file open only for reading sees one committed state from
  // its first row to its last, whatever writers do meanwhile.
  if (!writable_ && !in_transaction_ && !open_snapshot_) {
    if (Status s = server_.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !s.ok()) return s;
    scan_.own_snapshot = true;
  }
  scan_.active = true;
  return Status::Ok();
}

// The statement of the reading's next batch, with the bound as parameters
// $1, $2, ...: the first batch starts at the key's bound (every row, when
// the bound is the lowest text of each component); each later one right
// after the last row fetched, in the whole order, which no two rows share.
bool PostgresBackend::FromTheFirstRow() const {
  if (scan_.after_last) return false;
  for (std::size_t i = 0; i < scan_.bound.size(); ++i)
    if (!scan_.bound[i].empty() || layout_.fields[codec_.key_fields(scan_.key)[i]].kind != FieldKind::kText)
      return false;
  return true;
}

std::string PostgresBackend::BatchStatement() const {
  std::string placeholders;
  for (std::size_t i = 0; i < scan_.bound.size(); ++i) placeholders += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
  std::string where;
  if (!scan_.after_last) {
    if (!FromTheFirstRow())
      where = " WHERE (" + ColumnList(layout_, codec_.key_fields(scan_.key)) + ") >= (" + placeholders + ")";
  } else {
    where = " WHERE (" + ColumnList(layout_, scan_.order) + (has_seq_ ? ", " + std::string(kSeqColumn) : "") + ") > (" +
            placeholders + ")";
  }
  return "SELECT " + SelectList() + " FROM " + table_ + where + " ORDER BY " + OrderColumns(scan_.key);
}

// Makes the next batch the one in hand.
//
// A reading in a snapshot of its own goes through a cursor of that
// snapshot, and as soon as a full batch is in the next one is asked for, so
// that the server reads it while this one is decoded (a statement in
// between keeps its rows for later). Any other reading goes by the key
// from the last row fetched, and so neither holds a cursor nor ties the
// connection between batches.
Status PostgresBackend::FetchBatch() {
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  const std::string fetch = "FETCH FORWARD " + std::to_string(kScanBatch) + " FROM ampgen_scan";
  params_.Reset();
  params_.ClearTexts();
  if (scan_.own_snapshot) {
    if (!scan_.declared) {
      if (!FromTheFirstRow())
        for (const auto& b : scan_.bound) params_.Add(b);
      auto declared = server_.Run("DECLARE ampgen_scan NO SCROLL CURSOR FOR " + BatchStatement(), params_);
      if (!declared.ok()) return declared.status();
      scan_.declared = true;
      params_.Reset();
      params_.ClearTexts();
    }
    scan_.batch = scan_.sent_next && server_.sent() ? server_.Collect() : server_.Run(fetch, params_);
  } else {
    if (!FromTheFirstRow())
      for (const auto& b : scan_.bound) params_.Add(b);
    scan_.batch = server_.Run(BatchStatement() + " LIMIT " + std::to_string(kScanBatch), params_);
  }
  scan_.sent_next = false;
  scan_.row = 0;
  if (!scan_.batch.ok()) return scan_.batch.status();
  if (scan_.batch.rows() < kScanBatch) scan_.exhausted = true;
  if (scan_.own_snapshot) {
    if (!scan_.exhausted) {
      params_.Reset();
      scan_.sent_next = server_.Send(fetch, params_);
    }
    return Status::Ok();
  }
  if (scan_.batch.rows() > 0) {
    const int last = scan_.batch.rows() - 1;
    scan_.bound.clear();
    for (auto i : scan_.order) scan_.bound.emplace_back(scan_.batch.value(last, static_cast<int>(i)));
    if (has_seq_) scan_.bound.emplace_back(scan_.batch.value(last, static_cast<int>(layout_.fields.size())));
    scan_.after_last = true;
  }
  return Status::Ok();
}

Status PostgresBackend::NextRow(std::span<std::byte> record, std::int64_t& seq, bool& found) {
  found = false;
  if (!scan_.active) return Status::Ok();
  if (scan_.row >= scan_.batch.rows()) {
    if (scan_.exhausted) {
      EndScan();
      return Status::Ok();
    }
    if (Status s = FetchBatch(); !s.ok()) {
      EndScan();
      return s;
    }
    if (scan_.batch.rows() == 0) {
      EndScan();
      return Status::Ok();
    }
  }
  if (scan_.sent_next && scan_.row % 128 == 0) server_.ReadAhead();
  Status status = ReadRecord(scan_.batch.get(), scan_.row++, record, seq);
  if (!status.ok()) {
    EndScan();
    return status;
  }
  found = true;
  return Status::Ok();
}

void PostgresBackend::EndScan() {
  if (scan_.sent_next) server_.DropSent();
  scan_.sent_next = false;
  if (scan_.own_snapshot && server_.connected()) server_.Exec("COMMIT").Ignore();
  scan_.own_snapshot = false;
  scan_.active = false;
  scan_.batch = {};
}

Status PostgresBackend::Find(std::size_t key, std::span<const ColumnValue> equal, std::span<std::byte> record,
                             std::int64_t& seq, bool& found) {
  found = false;
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();

  for (const auto& v : equal) params_.Add(v);
  std::string order = ColumnList(layout_, codec_.stored_key_fields());
  if (has_seq_) order += ", " + std::string(kSeqColumn);
  auto r = server_.Prepared("find" + std::to_string(key),
                            "SELECT " + SelectList() + " FROM " + table_ + " WHERE " +
                                EqualityList(layout_, codec_.key_fields(key), 1) + " ORDER BY " + order + " LIMIT 1",
                            params_);
  if (!r.ok()) return r.status();
  if (r.rows() == 0) return Status::Ok();
  Status decoded = ReadRecord(r.get(), 0, record, seq);
  found = decoded.ok();
  return decoded;
}

}  // namespace records::postgres
