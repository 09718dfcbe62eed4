#include "records/keyed_record_store.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/text/phrase.h"
#include "records/read_ahead.h"
#include "records/store_backend.h"
#include "records/store_errors.h"
#include "records/write_faults.h"

namespace records {
namespace {

// A test build of this file (AMPGEN_TEST_SEAMS, records/CMakeLists.txt) lets
// a test's injector (write_faults.h) fail each writing operation; in what
// ships nothing is asked, and the checks below fold away.
#ifdef AMPGEN_TEST_SEAMS
constexpr bool kFaultsInjected = true;
#else
constexpr bool kFaultsInjected = false;
#endif

Status Injected(const RecordLayout& layout, WriteOperation op) {
  if constexpr (kFaultsInjected) {
    if (auto reason = InjectedFault(layout.name, op)) return Status::Error(*reason);
  }
  return Status::Ok();
}

Status Error(std::string_view reason) { return Status::Error(std::string(reason)); }

}  // namespace

void KeyedRecordStore::SetOptions(const StoreOptions& options) {
  options_ = options;
  if (backend_) backend_->SetOptions(options_);
}

std::unique_ptr<StoreBackend> KeyedRecordStore::MakeBackend(std::string_view name) const {
  auto backend = MakeStoreBackend(layout_, codec_, name);
  backend->SetOptions(options_);
  return backend;
}

// The buffer stays the caller's: it must hold a whole record and outlive the store. key_values_
// has room for all fields of the layout, and each call passes the backend only the leading values
// that its key uses.
KeyedRecordStore::KeyedRecordStore(const RecordLayout& layout, const FileNameVariable& name,
                                   std::span<std::byte> buffer)
    : layout_(layout),
      name_(name),
      buffer_(buffer),
      codec_(layout),
      row_values_(layout.fields.size()),
      key_values_(layout.fields.size()),
      row_texts_(codec_.MakeScratch()),
      key_texts_(codec_.MakeScratch()),
      current_(new std::byte[layout.record_size]),
      scratch_(new std::byte[layout.record_size]) {}

KeyedRecordStore::~KeyedRecordStore() { Close(); }

// Keeps a copy of the record apart from the caller's buffer, which the caller is free to change.
// Put compares that copy with the buffer and uses it to find the stored record again.
void KeyedRecordStore::Remember(std::span<const std::byte> record, std::int64_t seq) {
  std::memcpy(current_.get(), record.data(), layout_.record_size);
  current_seq_ = seq;
  has_current_ = true;
}

Status KeyedRecordStore::Open(Access access) {
  if (open_) return Error(errors::kAlreadyOpen);
  const std::string name(TrimTrailingBlanks(name_.view()));
  if (name.empty()) return Error(errors::kNoName);
  auto backend = MakeBackend(name);
  Status status = backend->Open(name, access);
  other_layout_ = status.ok() ? nullptr : backend->other_layout();
  if (!status.ok()) return status;
  backend_ = std::move(backend);
  opened_name_ = name;
  open_ = true;
  scanning_ = false;
  has_current_ = false;
  return Status::Ok();
}

// The reading thread must end first, because it calls the backend through a plain pointer. Closing
// a store that is not open does no harm, and ClosedRecordFile relies on this after a failed Open.
void KeyedRecordStore::Close() {
  StopReadingAhead();
  if (backend_) backend_->Close();
  backend_.reset();
  open_ = false;
  scanning_ = false;
  has_current_ = false;
}

// The name of the closed record file of this layout that Remove or Empty
// may act on: only such a file gives way, never whatever else may carry the
// name.
Status KeyedRecordStore::ClosedRecordFile(std::string& name) {
  if (open_) return Error(errors::kStillOpen);
  name = std::string(TrimTrailingBlanks(name_.view()));
  if (name.empty()) return Error(errors::kNoName);
  // Opening read-only is the test itself: it succeeds only if the backend accepts the file for
  // this layout. The name has been handed out by now, so the caller has it even when this fails.
  Status status = Open(Access::kReadOnly);
  Close();
  return status;
}

Status KeyedRecordStore::Remove() {
  std::string name;
  if (Status status = ClosedRecordFile(name); !status.ok()) return status;
  return MakeBackend(name)->Delete(name);
}

Status KeyedRecordStore::Empty() {
  std::string name;
  if (Status status = ClosedRecordFile(name); !status.ok()) return status;
  return MakeBackend(name)->Empty(name);
}

Status KeyedRecordStore::EmptyKeeping(const std::string& copy) {
  std::string name;
  if (Status status = ClosedRecordFile(name); !status.ok()) return status;
  return MakeBackend(name)->EmptyKeeping(name, copy);
}

Status KeyedRecordStore::Exchange(const std::string& other) {
  std::string name;
  if (Status status = ClosedRecordFile(name); !status.ok() && !status.Is(Status::Kind::kAbsent)) return status;
  // Only a record file of this layout takes the name.
  if (!ZFits<FileNameVariable::kCapacity>(other)) return errors::Absent();
  FileNameVariable other_name{};
  other_name.Assign(other);
  std::vector<std::byte> buffer(layout_.record_size);
  KeyedRecordStore other_file(layout_, other_name, buffer);
  other_file.SetOptions(options_);
  if (Status status = other_file.Open(Access::kReadOnly); !status.ok()) return status;
  other_file.Close();
  return MakeBackend(name)->Exchange(name, other);
}

Status KeyedRecordStore::Records(std::int32_t& count) {
  // Ends a reading that runs ahead, and with it the scan: the next call to Next then fails until
  // Set is called again. A scan that was not read ahead goes on undisturbed.
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  std::int64_t n = 0;
  if (Status status = backend_->Count(n); !status.ok()) return status;
  // The backend counts in 64 bits and the caller gets 32: a file of more than 2147483647 records
  // gives an error, and count keeps its old value.
  if (n > INT32_MAX) return Error(errors::kTooManyToCount);
  count = static_cast<std::int32_t>(n);
  return Status::Ok();
}

void KeyedRecordStore::Clear(ClearMode mode) {
  if (mode == ClearMode::kPlain) codec_.ClearPlain(buffer_);
  else codec_.ClearLowest(buffer_);
}

// Takes the starting position from the key fields in the caller's buffer, so these must be filled
// before the call, for instance by Clear. No record is read yet, and the current record stays what
// it was.
Status KeyedRecordStore::Set(std::size_t key) {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  if (key >= layout_.keys.size()) return Error(errors::kUnknownKey);
  bool impossible = false;
  // The impossible flag is not looked at here; it matters to the equality searches in Get and Put.
  codec_.EncodeKey(key, buffer_, RecordCodec::KeyUse::kPositioning, key_values_, key_texts_, impossible);
  // The backend gets as many values as the key has fields, not the whole array.
  Status status = backend_->StartScan(key, std::span(key_values_).first(codec_.key_fields(key).size()));
  scanning_ = status.ok();
  return status;
}

Status KeyedRecordStore::Next() {
  if (!open_) return Error(errors::kNotOpen);
  if (!scanning_) return Error(errors::kNoReadingOrder);
  std::int64_t seq = 0;
  bool found = false;
  // Both sources fill the caller's buffer the same way, so a caller sees no difference between a
  // plain reading and one that runs ahead.
  Status status = read_ahead_ ? read_ahead_->Next(buffer_, seq, found) : backend_->NextRow(buffer_, seq, found);
  // The end of the file and a failure both finish the scan, so a further Next gives
  // kNoReadingOrder instead of trying again.
  if (!status.ok() || !found) {
    read_ahead_.reset();  // its thread is over
    scanning_ = false;
    return status.ok() ? Status::EndOfFile() : status;
  }
  // Makes this the record that a following Put changes.
  Remember(buffer_, seq);
  return Status::Ok();
}

void KeyedRecordStore::ReadAhead() {
  // A connection of either kind serves one thread at a time, whichever it
  // is: SQLite's opened without its own mutex, and libpq's.
  if (!open_ || !scanning_ || read_ahead_) return;
  StoreBackend* backend = backend_.get();
  read_ahead_ = std::make_unique<records::ReadAhead>(
      layout_.record_size, [backend](std::span<std::byte> record, std::int64_t& seq, bool& found) {
        return backend->NextRow(record, seq, found);
      });
}

// The backend is the caller's again once the reading thread is gone; what
// it had read ahead is dropped with the reading, on every kind of store.
void KeyedRecordStore::StopReadingAhead() {
  // Without a reading ahead nothing is touched, so an ordinary scan survives the calls that start
  // with this method.
  if (!read_ahead_) return;
  // The thread has to be gone before EndScan, or it could still be fetching a row from the scan
  // that is being ended.
  read_ahead_.reset();
  backend_->EndScan();
  scanning_ = false;
}

Status KeyedRecordStore::CheckEveryRecordReads() {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  // This check uses the backend's scan for itself, so any reading the caller had under way is
  // over.
  scanning_ = false;
  bool all = false;
  // The backend may be able to tell without reading; the records are read one by one only when it
  // cannot vouch for them all.
  if (Status told = backend_->EveryRowReads(all); !told.ok() || all) return told;
  // Read as a reading by the stored key reads them; the first failure is
  // the one every reader would meet.
  const std::size_t key = layout_.stored_order_key;
  const std::span<std::byte> scratch(scratch_.get(), layout_.record_size);
  // The lowest key values place the scan before the first record. The scratch record is used so
  // that the caller's buffer and the current record stay as they are.
  codec_.ClearLowest(scratch);
  bool impossible = false;
  codec_.EncodeKey(key, scratch, RecordCodec::KeyUse::kPositioning, key_values_, key_texts_, impossible);
  Status status = backend_->StartScan(key, std::span(key_values_).first(codec_.key_fields(key).size()));
  // found starts as true so that the first row is asked for; the loop then ends at the end of the
  // file or at the first failure.
  for (bool found = true; status.ok() && found;) {
    std::int64_t seq = 0;
    status = backend_->NextRow(scratch, seq, found);
  }
  // Ends the scan after a failure too, so the backend is free for the next call.
  backend_->EndScan();
  return status;
}

Status KeyedRecordStore::Get(std::size_t key) {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  if (key >= layout_.keys.size()) return Error(errors::kUnknownKey);
  bool impossible = false;
  codec_.EncodeKey(key, buffer_, RecordCodec::KeyUse::kEquality, key_values_, key_texts_, impossible);
  if (impossible) return Status::NotFound();
  // Read into the scratch record first: a failed Get leaves the buffer as it was.
  const std::span<std::byte> scratch(scratch_.get(), layout_.record_size);
  std::int64_t seq = 0;
  bool found = false;
  Status status = backend_->Find(key, std::span(key_values_).first(codec_.key_fields(key).size()), scratch, seq, found);
  if (!status.ok()) return status;
  if (!found) return Status::NotFound();
  std::memcpy(buffer_.data(), scratch.data(), layout_.record_size);
  Remember(scratch, seq);
  return Status::Ok();
}

// The records of an AddAll as its steps make them: each Next runs steps
// until one of them has left a record by Add, or the steps are over.
class KeyedRecordStore::AddFeed final : public RowFeed {
 public:
  // Both arguments are kept by reference, which is enough because the feed lives only as long as
  // the AddAll call that made it.
  AddFeed(KeyedRecordStore& store, const std::function<bool()>& step) : store_(store), step_(step) {}

  // Asking for the next row means that the backend is done with the last one: pending_ is cleared
  // and row_values_ may be overwritten. A step that adds nothing is passed over, and a step that
  // returns false can still have left a last record.
  bool Next() override {
    pending_ = false;
    while (!pending_ && !over_) over_ = !step_();
    return pending_;
  }
  // The store's own row, not a copy, so it holds only until the next call to Next.
  std::span<const ColumnValue> row() const override { return store_.row_values_; }
  bool pending_ = false;

 private:
  KeyedRecordStore& store_;
  const std::function<bool()>& step_;
  bool over_ = false;
};

Status KeyedRecordStore::Add() {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  if (!backend_->writable()) return Error(errors::kReadOnly);
  if (Status injected = Injected(layout_, WriteOperation::kAdd); !injected.ok()) return injected;
  if (adding_ != nullptr && adding_->pending_) return Status::Error(ES_("una carga toma un registro por paso"));
  if (Status status = codec_.Encode(buffer_, row_values_, row_texts_); !status.ok()) return status;
  if (adding_ != nullptr) {
    // The record waits for the backend's statement, which takes it as soon
    // as this step is over.
    adding_->pending_ = true;
    return Status::Ok();
  }
  std::int64_t seq = 0;
  if (Status status = backend_->Insert(row_values_, seq); !status.ok()) return status;
  Remember(buffer_, seq);
  return Status::Ok();
}

Status KeyedRecordStore::AddAll(const std::function<bool()>& step) {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  if (!backend_->writable()) return Error(errors::kReadOnly);
  // One bulk load at a time, since both kinds share row_values_.
  if (merge_ != nullptr || adding_ != nullptr) return Status::Error(ES_("ya hay una carga en curso"));
  AddFeed feed(*this, step);
  // Lets Add, called from inside the step, find the feed. The pointer is cleared as soon as
  // InsertAll returns, because the feed is a local.
  adding_ = &feed;
  Status status = backend_->InsertAll(feed);
  adding_ = nullptr;
  // The backend tells no sequence number for the rows of a load, so there is no record that Put
  // could go back to.
  has_current_ = false;
  return status;
}

Status KeyedRecordStore::Put() {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  if (!backend_->writable()) return Error(errors::kReadOnly);
  if (!has_current_) return Error(errors::kNoCurrentRecord);
  if (Status injected = Injected(layout_, WriteOperation::kPut); !injected.ok()) return injected;
  // The stored key stays as it is: rewriting it would move the record.
  for (auto i : codec_.stored_key_fields()) {
    const auto& f = layout_.fields[i];
    if (std::memcmp(buffer_.data() + f.offset, current_.get() + f.offset, f.size) != 0)
      return Status::Error(errors::KeyFieldChanged(f.name));
  }
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
    if (codec_.in_stored_key(i)) continue;
    if (Status status = codec_.EncodeField(i, buffer_, row_values_[i], row_texts_); !status.ok()) return status;
  }
  bool impossible = false;
  codec_.EncodeKey(layout_.stored_order_key, std::span<const std::byte>(current_.get(), layout_.record_size),
                   RecordCodec::KeyUse::kEquality, key_values_, key_texts_, impossible);
  bool found = false;
  if (!impossible) {
    Status status = backend_->Update(std::span(key_values_).first(codec_.stored_key_fields().size()), current_seq_,
                                     row_values_, found);
    if (!status.ok()) return status;
  }
  if (!found) return Error(errors::kCurrentRecordGone);
  std::memcpy(current_.get(), buffer_.data(), layout_.record_size);
  return Status::Ok();
}

Status KeyedRecordStore::ReplacedFields(std::span<const std::string_view> replaced) {
  if (!replaced_.empty() &&
      std::equal(replaced.begin(), replaced.end(), replaced_names_.begin(), replaced_names_.end()))
    return Status::Ok();
  replaced_.clear();
  replaced_names_.clear();
  for (auto name : replaced) {
    const FieldSpec* f = layout_.FindField(name);
    if (f == nullptr || codec_.in_stored_key(static_cast<std::size_t>(f - layout_.fields.data())))
      return Status::Error(platform::Filled(ES_("no se puede reemplazar la columna %1$s"), {name}));
    replaced_.push_back(static_cast<std::size_t>(f - layout_.fields.data()));
  }
  if (replaced_.empty()) return Status::Error(ES_("no se puede reemplazar la columna"));
  replaced_names_.assign(replaced.begin(), replaced.end());
  return Status::Ok();
}

// The rows of a Merge as its steps make them: each Next runs steps until one
// of them has handed a row to the sink, or the steps are over.
class KeyedRecordStore::MergeFeed final : public RowFeed {
 public:
  MergeFeed(KeyedRecordStore& store, const std::function<bool(MergeSink&)>& step)
      : store_(store), step_(step), sink_(store) {}

  bool Next() override {
    if (first_ready_) {  // made before the backend began, which no row need begin
      first_ready_ = false;
      return true;
    }
    sink_.taken_ = false;
    while (!sink_.taken_ && !over_) over_ = !step_(sink_);
    return sink_.taken_;
  }
  bool TakeFirst() {
    first_ready_ = Next();
    return first_ready_;
  }
  // The row the sink took, encoded where the store keeps a row's values.
  std::span<const ColumnValue> row() const override { return store_.row_values_; }

  // The counts handed to the sink, if it took any row.
  void Count(long long added, long long updated) const {
    if (sink_.added_ != nullptr) *sink_.added_ += added;
    if (sink_.updated_ != nullptr) *sink_.updated_ += updated;
  }

 private:
  KeyedRecordStore& store_;
  const std::function<bool(MergeSink&)>& step_;
  MergeSink sink_;
  bool over_ = false;
  bool first_ready_ = false;
};

Status MergeSink::Take(long long& added, long long& updated) {
  if (!store_.backend_->writable()) return Error(errors::kReadOnly);
  if (!store_.layout_.stored_order_unique) return Status::Error(ES_("la clave del archivo admite valores repetidos"));
  if (Status injected = Injected(store_.layout_, WriteOperation::kUpsert); !injected.ok()) return injected;
  if (taken_) return Status::Error(ES_("una fusión toma una fila por paso, siempre con las mismas columnas"));
  if (Status status = store_.codec_.Encode(store_.buffer_, store_.row_values_, store_.row_texts_); !status.ok())
    return status;
  taken_ = true;
  added_ = &added;
  updated_ = &updated;
  return Status::Ok();
}

Status KeyedRecordStore::Upsert(std::span<const std::string_view> replaced, long long& added, long long& updated) {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  if (!backend_->writable()) return Error(errors::kReadOnly);
  if (!layout_.stored_order_unique) return Status::Error(ES_("la clave del archivo admite valores repetidos"));
  if (Status injected = Injected(layout_, WriteOperation::kUpsert); !injected.ok()) return injected;
  // The backend's statement is writing the merge's rows.
  if (merge_ != nullptr) return Status::Error(ES_("ya hay una fusión en curso"));
  if (Status status = ReplacedFields(replaced); !status.ok()) return status;
  if (Status status = codec_.Encode(buffer_, row_values_, row_texts_); !status.ok()) return status;
  bool was_there = false;
  if (Status status = backend_->Upsert(row_values_, replaced_, was_there); !status.ok()) return status;
  ++(was_there ? updated : added);
  return Status::Ok();
}

Status KeyedRecordStore::Merge(std::span<const std::string_view> replaced, const std::function<bool(MergeSink&)>& step,
                               bool in_stored_order, std::int64_t rows_hint) {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  if (merge_ != nullptr) return Status::Error(ES_("ya hay una fusión en curso"));
  if (Status status = ReplacedFields(replaced); !status.ok()) return status;
  MergeFeed feed(*this, step);
  merge_ = &feed;
  Status status;
  if (feed.TakeFirst()) {
    long long added = 0;
    long long updated = 0;
    status = backend_->UpsertAll(feed, replaced_, in_stored_order, rows_hint, added, updated);
    feed.Count(added, updated);
  }
  merge_ = nullptr;
  return status;
}

Status KeyedRecordStore::MergeFrom(KeyedRecordStore& source, std::span<const ColumnFrom> columns,
                                   std::span<const std::string_view> replaced, std::int32_t expected,
                                   const std::function<void()>& each_record, long long& added, long long& updated,
                                   bool& done) {
  done = false;
  StopReadingAhead();
  source.StopReadingAhead();
  if (!open_ || !source.open_) return Error(errors::kNotOpen);
  if (!backend_->writable()) return Error(errors::kReadOnly);
  if (!layout_.stored_order_unique) return Status::Error(ES_("la clave del archivo admite valores repetidos"));
  if (merge_ != nullptr) return Status::Error(ES_("ya hay una fusión en curso"));
  if (Status status = ReplacedFields(replaced); !status.ok()) return status;
  std::vector<FieldFrom> fields;
  for (const auto& c : columns) {
    const FieldSpec* to = layout_.FindField(c.field);
    const FieldSpec* from = source.layout_.FindField(c.from);
    if (to == nullptr || from == nullptr || to->kind != from->kind || to->size != from->size ||
        to->places != from->places)
      return Status::Error(platform::Filled(ES_("no se puede llenar la columna %1$s con %2$s"), {c.field, c.from}));
    fields.push_back({static_cast<std::size_t>(to - layout_.fields.data()),
                      static_cast<std::size_t>(from - source.layout_.fields.data())});
  }
  // Rows in the source's order with this file's key made of the source's
  // key: the last record of each source key is the one whose values stay.
  const auto& key = codec_.stored_key_fields();
  const auto& source_key = source.codec_.stored_key_fields();
  if (key.size() != source_key.size()) return Status::Ok();
  for (std::size_t k = 0; k < key.size(); ++k) {
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const FieldFrom& f) { return f.field == key[k]; });
    if (it == fields.end() || it->from != source_key[k]) return Status::Ok();
  }
  long long merged_added = 0, merged_updated = 0;
  Status status = backend_->UpsertFrom(*source.backend_, fields, replaced_, expected, source.buffer_, each_record,
                                       merged_added, merged_updated, done);
  if (!status.ok() || !done) return status;
  // One Upsert per record, for whoever injects faults into them: a failure
  // leaves what was merged to the transaction, which the caller undoes.
  if constexpr (kFaultsInjected)
    if (FaultInjectorSet())
      for (std::int32_t i = 0; i < expected; ++i)
        if (Status injected = Injected(layout_, WriteOperation::kUpsert); !injected.ok()) return injected;
  added += merged_added;
  updated += merged_updated;
  source.has_current_ = false;
  return Status::Ok();
}

// A transaction makes everything written between Begin and Commit land
// whole or not at all.
Status KeyedRecordStore::Begin() {
  // A reading that runs ahead uses the same backend from its thread, so it ends before the
  // transaction starts.
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  return backend_->Begin();
}

Status KeyedRecordStore::Commit() {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  if (Status injected = Injected(layout_, WriteOperation::kCommit); !injected.ok()) return injected;
  return backend_->Commit();
}

Status KeyedRecordStore::Rollback() {
  StopReadingAhead();
  if (!open_) return Error(errors::kNotOpen);
  // No fault is injected here, so undoing after an injected failure goes straight to the backend.
  return backend_->Rollback();
}

}  // namespace records
