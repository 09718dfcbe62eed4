// A filter over the rows of a binary COPY stream, in PostgreSQL's binary
// format, whose rows come in the order of a key: of the rows next to each
// other with the same bytes in the key's fields it keeps the last one. It
// passes the stream's header and trailer through, and takes the stream in
// pieces cut anywhere.
//
// Bytes are the key's equality where the key's texts compare byte by byte
// (the "C" collation) and numbers have one binary form each, as they do in
// the files this program makes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace records {

class LastRowOfEachKey {
 public:
  // `key_fields`: the positions, from 0, of the key's fields in a row.
  explicit LastRowOfEachKey(std::vector<std::size_t> key_fields);

  // Takes the next piece of the stream and appends to `out` what it lets
  // through so far, the row it holds back too once the trailer comes; false
  // when the bytes are not such a stream.
  bool Take(std::string_view piece, std::string& out);
  // Whether the stream taken so far is whole: it ended with its trailer,
  // and nothing after it.
  bool complete() const;

  long long rows_kept() const { return kept_; }

 private:
  // The length of the complete row or trailer at the front of `data`, with
  // its key's fields in keys_; 0 when more bytes are needed, -1 when the
  // bytes are not a row. `trailer` says which it is.
  long long RowAt(std::string_view data, bool& trailer);
  bool SameKeyAsHeld(std::string_view row) const;
  // Lets the row held back through.
  void Release(std::string& out);

  std::vector<std::size_t> key_fields_;
  std::size_t key_span_ = 0;  // fields to read into a row to have all of its key
  // Where each of the key's fields lies in a row: offset and length.
  std::vector<std::pair<std::size_t, std::size_t>> keys_, held_keys_;
  std::string pending_;  // the start of a row that a piece left unfinished
  std::string held_;     // the last row so far of the key in hand
  bool header_done_ = false, ended_ = false, failed_ = false;
  long long kept_ = 0;
};

}  // namespace records
