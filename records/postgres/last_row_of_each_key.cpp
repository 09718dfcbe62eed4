/*
 * Runs a binary COPY stream through a small state machine: header, rows, trailer, with a failure
 * that stays. Take joins each piece to the bytes left over from the last one, RowAt measures one
 * row and notes where its key lies, and SameKeyAsHeld decides whether that row replaces the held
 * one or first sends it out through Release. Output therefore runs one row behind input until the
 * trailer arrives.
 */
#include "records/postgres/last_row_of_each_key.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "records/postgres/binary_format.h"

namespace records {
namespace {

// The header up to its extension: the signature, the flags and the
// extension's length.
constexpr std::size_t kHeaderBeforeExtension = kBinaryCopySignature.size() + 8;

std::int32_t Int32At(const char* p) { return static_cast<std::int32_t>(BinaryInteger(p, 4)); }
std::int16_t Int16At(const char* p) { return static_cast<std::int16_t>(BinaryInteger(p, 2)); }

}  // namespace

LastRowOfEachKey::LastRowOfEachKey(std::vector<std::size_t> key_fields)
    : key_fields_(std::move(key_fields)), keys_(key_fields_.size()), held_keys_(key_fields_.size()) {
  // Key fields 0 and 2 give a span of 3, so RowAt refuses a row of two fields.
  for (auto f : key_fields_) key_span_ = std::max(key_span_, f + 1);
}

// Offsets count from the row's own start, so they stay good once the row is copied into held_.
// With key fields 0 and 2, a row of "200403", "1", "10" measures 23 bytes and leaves {6, 6} and
// {21, 2} in keys_.
long long LastRowOfEachKey::RowAt(std::string_view data, bool& trailer) {
  trailer = false;
  if (data.size() < 2) return 0;
  const int fields = Int16At(data.data());
  if (fields == -1) {
    trailer = true;
    return 2;
  }
  if (fields < 0 || static_cast<std::size_t>(fields) < key_span_) return -1;
  std::size_t at = 2;
  for (int f = 0; f < fields; ++f) {
    if (data.size() < at + 4) return 0;
    const std::int32_t length = Int32At(data.data() + at);
    at += 4;
    if (length < -1) return -1;
    // A null field has length -1 and no bytes after it.
    const std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
    if (data.size() < at + size) return 0;
    for (std::size_t k = 0; k < key_fields_.size(); ++k) {
      if (key_fields_[k] != static_cast<std::size_t>(f)) continue;
      if (length < 0) return -1;  // a key without its value
      keys_[k] = {at, size};
    }
    at += size;
  }
  return static_cast<long long>(at);
}

bool LastRowOfEachKey::SameKeyAsHeld(std::string_view row) const {
  for (std::size_t k = 0; k < keys_.size(); ++k)
    if (keys_[k].second != held_keys_[k].second ||
        std::memcmp(row.data() + keys_[k].first, held_.data() + held_keys_[k].first, keys_[k].second) != 0)
      return false;
  return true;
}

bool LastRowOfEachKey::Take(std::string_view piece, std::string& out) {
  if (failed_ || (ended_ && !piece.empty())) return !(failed_ = true);
  // Rows whole in the piece are read where they are; only what a piece
  // leaves unfinished waits here for the next one.
  std::string_view data = piece;
  // From here data may view pending_, which must stay unchanged until the rows are read.
  if (!pending_.empty()) {
    pending_.append(piece);
    data = pending_;
  }
  std::size_t at = 0;
  if (!header_done_) {
    if (data.size() >= kHeaderBeforeExtension) {
      if (!data.starts_with(kBinaryCopySignature)) return !(failed_ = true);
      const std::int32_t extension = Int32At(data.data() + kBinaryCopySignature.size() + 4);
      if (extension < 0) return !(failed_ = true);
      const std::size_t header = kHeaderBeforeExtension + static_cast<std::size_t>(extension);
      if (data.size() >= header) {
        out.append(data.substr(0, header));
        at = header;
        header_done_ = true;
      }
    }
  }
  while (header_done_ && !ended_) {
    bool trailer = false;
    const long long size = RowAt(data.substr(at), trailer);
    if (size < 0) return !(failed_ = true);
    if (size == 0) break;
    const std::string_view row = data.substr(at, static_cast<std::size_t>(size));
    at += row.size();
    if (trailer) {
      Release(out);
      out.append(row);
      ended_ = true;
      if (at != data.size()) return !(failed_ = true);  // nothing follows the trailer
    } else {
      // A later row of the key in hand takes the place of the one held.
      if (held_.empty() || !SameKeyAsHeld(row)) Release(out);
      // The row's offsets go with it into held_keys_; the old ones left in keys_ are overwritten
      // by the next complete row.
      held_.assign(row);
      held_keys_.swap(keys_);
    }
  }
  // Copied out before the swap, since data may point into pending_ itself.
  std::string rest(data.substr(at));
  pending_.swap(rest);
  return true;
}

// A row has at least its two count bytes, so an empty held_ means that none is held.
void LastRowOfEachKey::Release(std::string& out) {
  if (held_.empty()) return;
  out.append(held_);
  held_.clear();
  ++kept_;
}

bool LastRowOfEachKey::complete() const { return !failed_ && ended_ && pending_.empty(); }

}  // namespace records
