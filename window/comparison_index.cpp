/*
 * Finds, sorts, totals and fetches the rows of a comparison file without keeping the whole file in
 * memory. A row is known by its position, counted from 0 in reading order. BuildIndex makes the
 * first pass and notes positions by class and the key that starts each block; RowPages later uses
 * those keys to read a block back, so both must meet the rows in the same order. Queries that
 * AnsweredByIndex turns down take another pass, in which ReadOnce feeds one or more Reading
 * objects.
 */
#include "window/comparison_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "records/layouts/latin1.h"

namespace ampgen {
namespace {

using comparison::RowClass;

// How often a reading says how far it is and asks whether to go on.
constexpr std::uint32_t kReportEvery = 4096;

// Stops at 99, because the expected count may be too low and the reading is not over yet: 4096 of
// 10000 gives 40, 12288 of 10000 gives 99. An expected count of zero or less gives 0 and avoids
// the division.
int Percent(std::int64_t done, std::int64_t expected) {
  return expected <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(99, done * 100 / expected));
}

// ISO-8859-1 folded for comparing as a clerk reads: case and accents do
// not count, and Ñ comes after N. Letters go to even places from 0x61 on,
// so that Ñ has the odd one after N; other bytes keep their order below.
struct Folding {
  std::array<std::uint8_t, 256> map{};
  Folding() {
    // Bytes from 0x61 up move to 0xC0 and beyond, which frees the places the letters take, 0x61
    // for A to 0x93 for Z. The letters' own entries are overwritten below.
    for (int b = 0; b < 256; ++b)
      map[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b < 0x61 ? b : 0xC0 + (b & 0x3F));
    // A becomes 0x61, B 0x63, N 0x7B and O 0x7D, so 0x7C is free for Ñ.
    auto letter = [](char c) { return static_cast<std::uint8_t>(0x61 + 2 * (c - 'A')); };
    for (char c = 'A'; c <= 'Z'; ++c) {
      map[static_cast<unsigned char>(c)] = letter(c);
      map[static_cast<unsigned char>(c - 'A' + 'a')] = letter(c);
    }
    // The accented letters of ISO-8859-1, capital and small, by their base.
    const char* const bases = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPS";
    // The index is the distance from 0xC0 for capitals and from 0xE0 for small letters: 9 is an E,
    // so É (0xC9) and é (0xE9) both become 0x69. The x stands at the multiplication and division
    // signs, which are no letters and keep their value from the first loop.
    for (int i = 0; i < 32; ++i) {
      const char base = bases[i];
      if (base < 'A' || base > 'Z') continue;
      map[static_cast<std::size_t>(0xC0 + i)] = letter(base);
      map[static_cast<std::size_t>(0xE0 + i)] = letter(base);
    }
    // This has to follow the loop, which has just given both bytes the value of N.
    map[0xD1] = map[0xF1] = static_cast<std::uint8_t>(letter('N') + 1);  // Ñ ñ
    // A search finds Ñ where N is typed, as accents are not typed either.
    search = map;
    search[0xD1] = search[0xF1] = letter('N');
  }
  std::array<std::uint8_t, 256> search{};  // for finding: Ñ is N too
};
const Folding kFolding;

// Writes N bytes to `out`, trailing blanks included, so the caller must provide that much room. A
// blank stays 0x20, below the letters, so a shorter name sorts before a longer one that begins
// with it.
template <std::size_t N>
void Fold(const records::Text<N>& text, std::uint8_t* out, const std::array<std::uint8_t, 256>& map = kFolding.map) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&text);
  for (std::size_t i = 0; i < N; ++i) out[i] = map[bytes[i]];
}

// The table is indexed by ISO-8859-1 byte, so the conversion comes first. The same search table is
// applied to the rows in Finds, which makes "peña" and "PENA" the same search.
std::string FoldedSearch(const std::string& utf8) {
  std::string folded = records::Latin1Characters(utf8);
  for (char& c : folded) c = static_cast<char>(kFolding.search[static_cast<unsigned char>(c)]);
  return folded;
}

// The search text must already be folded by FoldedSearch. It may stand anywhere in the document or
// in the name, but not run from one into the other; an empty one matches any row.
bool Finds(const records::AMP& row, const std::string& folded) {
  if (folded.empty()) return true;
  // One buffer serves both fields in turn, so DOCTO_IDENT must not be longer than APELL_NOMB.
  std::uint8_t text[sizeof row.APELL_NOMB];
  auto has = [&](std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(text), size).find(folded) != std::string_view::npos;
  };
  Fold(row.DOCTO_IDENT, text, kFolding.search);
  if (has(sizeof row.DOCTO_IDENT)) return true;
  Fold(row.APELL_NOMB, text, kFolding.search);
  return has(sizeof row.APELL_NOMB);
}

using TextKey = std::array<std::uint8_t, 30>;

// The key starts as zeros, so the bytes behind a short field are equal in each row and do not
// affect the order. A field folded here must fit the 30 bytes. The period puts the year before the
// month, which sorts it by time.
TextKey TextKeyOf(const records::AMP& row, RowColumn column) {
  TextKey key{};
  switch (column) {
    case RowColumn::kPeriod:
      Fold(row.ANO, key.data());
      Fold(row.MES, key.data() + sizeof row.ANO);
      break;
    case RowColumn::kCompany:
      Fold(row.EMP_SS, key.data());
      break;
    case RowColumn::kBranch:
      Fold(row.SUCURSAL, key.data());
      break;
    case RowColumn::kService:
      Fold(row.SERVICIO, key.data());
      break;
    case RowColumn::kDocument:
      Fold(row.DOCTO_IDENT, key.data());
      break;
    default:
      Fold(row.APELL_NOMB, key.data());
      break;
  }
  return key;
}

std::int64_t NumberOf(const records::AMP& row, RowColumn column) {
  const comparison::Amounts a = comparison::AmountsOf(row);
  const comparison::DaysAndRate d = comparison::DaysAndRateOf(row);
  switch (column) {
    case RowColumn::kDias:
      return d.dias;
    case RowColumn::kDiasN:
      return d.dias_n;
    case RowColumn::kTarifa:
      return d.tarifa;
    case RowColumn::kTarifaN:
      return d.tarifa_n;
    case RowColumn::kChanged:
      return comparison::ChangedFields(row);
    default: {
      // The amounts, in the columns' order from kIbc on; any other column
      // gets the last, the contribution's difference.
      static_assert(static_cast<std::size_t>(RowColumn::kCotizDiff) - static_cast<std::size_t>(RowColumn::kIbc) + 1 ==
                    comparison::kAmountColumns.size());
      // kIbc gives 0 and kCotizDiff the last place. A column before kIbc wraps round to a huge
      // number, which the minimum below turns into the last place, so the access stays in range.
      const std::size_t at = static_cast<std::size_t>(column) - static_cast<std::size_t>(RowColumn::kIbc);
      return comparison::AmountValues(a)[std::min(at, comparison::kAmountColumns.size() - 1)];
    }
  }
}

// The positions in the order of their keys, equal keys in key order.
template <class Key>
void SortedPositions(std::vector<std::pair<Key, std::uint32_t>>& keyed, bool descending,
                     std::vector<std::uint32_t>& positions) {
  // Ties go by rising position in either direction, which also makes the result independent of
  // std::sort not being stable. Keys 5, 7, 5 at positions 0, 1, 2 give 1, 0, 2 when descending.
  std::sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
    if (a.first != b.first) return descending ? b.first < a.first : a.first < b.first;
    return a.second < b.second;
  });
  positions.clear();
  positions.reserve(keyed.size());
  for (const auto& k : keyed) positions.push_back(k.second);
}

// A filter in the file's own terms: each value in ISO-8859-1, compared
// with the field without its trailing blanks; the period split into its
// year and month.
class PreparedFilter {
 public:
  // The conversion is done once here, so that Keeps can compare bytes for each row. A period
  // "2024-03" splits into "2024" and "03"; without a dash the whole value is the year and the
  // month is empty.
  explicit PreparedFilter(const RowFilter& filter) : filter_(filter) {
    for (std::size_t i = 0; i < kFilterFields; ++i) values_[i] = records::Latin1Characters(filter.values[i]);
    const std::string& period = values_[static_cast<std::size_t>(FilterField::kPeriod)];
    const auto dash = period.find('-');
    ano_ = period.substr(0, dash);
    mes_ = dash == std::string::npos ? std::string() : period.substr(dash + 1);
  }
  bool Keeps(const records::AMP& row) const {
    // Place 0 is taken to be the period here, as in ValuesPresent, so FilterField::kPeriod must
    // stay 0.
    if (!values_[0].empty() && (row.ANO.trimmed() != ano_ || row.MES.trimmed() != mes_)) return false;
    if (!Same(FilterField::kCompany, row.EMP_SS.trimmed()) || !Same(FilterField::kBranch, row.SUCURSAL.trimmed()) ||
        !Same(FilterField::kService, row.SERVICIO.trimmed()))
      return false;
    if (filter_.at_least > 0) {
      const comparison::Amounts a = comparison::AmountsOf(row);
      // One difference that is large enough keeps the row, whichever its sign: with at_least 1000,
      // differences of -1500 and 0 pass, -400 and 60 do not.
      if (std::llabs(a.ibc_n - a.ibc) < filter_.at_least && std::llabs(a.cotiz_n - a.cotiz) < filter_.at_least)
        return false;
    }
    // Both sides are sets of bits, and one bit in common is enough; a filter of 0 sets no
    // condition.
    return filter_.changed == 0 || (comparison::ChangedFields(row) & filter_.changed) != 0;
  }

 private:
  bool Same(FilterField field, std::string_view value) const {
    const std::string& wanted = values_[static_cast<std::size_t>(field)];
    return wanted.empty() || value == wanted;
  }

  RowFilter filter_;
  std::array<std::string, kFilterFields> values_;
  std::string ano_, mes_;
};

// The values present of the filter fields, each field's taken in only
// when it differs from the last row's, as it mostly does not.
class ValuesPresent {
 public:
  void Add(const records::AMP& row) {
    const std::string_view now[kFilterFields] = {row.MES.trimmed(), row.EMP_SS.trimmed(), row.SUCURSAL.trimmed(),
                                                 row.SERVICIO.trimmed()};
    for (std::size_t i = 0; i < kFilterFields; ++i) {
      // The set would drop repeats anyway; this saves building and looking up a string. The period
      // needs the year compared as well, since the month alone would hide a change from 2023-03 to
      // 2024-03.
      if (!last_[i].empty() && now[i] == last_[i] && (i != 0 || row.ANO.trimmed() == last_ano_)) continue;
      last_[i] =
          *found_[i]
               .emplace(i == 0 ? std::string(row.ANO.trimmed()) + "-" + std::string(now[i]) : std::string(now[i]))
               .first;
      // The set holds "2024-03" but now[0] is only "03", so the month is put back; otherwise the
      // comparison above would never match for the period.
      if (i == 0) {
        last_ano_ = std::string(row.ANO.trimmed());
        last_[i] = std::string(now[i]);
      }
    }
  }
  // The sets give each field's values sorted by byte and without repeats. Blank values are left
  // out, among them "-", which is a period whose year and month are both blank.
  void Into(std::array<std::vector<std::string>, kFilterFields>& values) const {
    for (std::size_t i = 0; i < kFilterFields; ++i) {
      values[i].clear();
      for (const std::string& v : found_[i])
        if (!v.empty() && v != "-") values[i].push_back(records::Latin1ToUtf8(v));
    }
  }

 private:
  std::array<std::set<std::string>, kFilterFields> found_;
  std::array<std::string, kFilterFields> last_;
  std::string last_ano_;
};

}  // namespace

// AnsweredByIndex relies on this, so a new condition in the filter has to be counted here too, or
// the index would answer without applying it.
bool RowFilter::Any() const {
  return at_least > 0 || changed != 0 ||
         std::any_of(values.begin(), values.end(), [](const auto& v) { return !v.empty(); });
}

// The index must come in empty, as block keys and positions are appended. After a failure or a
// stop it covers just the rows read so far, so the caller has to check for both before using it.
std::optional<std::string> BuildIndex(comparison::ComparisonRows& rows, std::int64_t expected,
                                      const std::atomic<bool>& stop, std::atomic<int>& percent,
                                      ComparisonIndex& index) {
  comparison::ComparisonReportBuilder builder;
  ValuesPresent present;
  std::uint32_t position = 0;
  auto failure = rows.ReadWhile([&](const records::AMP& row) {
    // Block b starts at position b * kBlockRows, and its first row's key lands at block_keys[b],
    // where RowPages looks it up.
    if (position % kBlockRows == 0) {
      RowKey& key = index.block_keys.emplace_back();
      // The key is taken as the first kKeyBytes of the record; RowPages::Row copies it back to the
      // same place.
      std::memcpy(key.data(), &row, kKeyBytes);
    }
    builder.Add(row);
    present.Add(row);
    if (const RowClass c = comparison::Classify(row); c != RowClass::kSame)
      index.by_class[static_cast<std::size_t>(c)].push_back(position);
    if (++position % kReportEvery == 0) {
      percent.store(Percent(position, expected));
      return !stop.load();
    }
    return true;
  });
  index.report = builder.Finish();
  present.Into(index.values);
  return failure;
}

// The class lists are in reading order, which serves when no column is chosen and for the period.
// The direction is not looked at here, so a descending query is left for the caller to turn round.
bool AnsweredByIndex(const RowQuery& query) {
  return query.search.empty() && !query.filter.Any() &&
         (query.column == -1 || query.column == static_cast<int>(RowColumn::kPeriod));
}

void ReadOnce(comparison::ComparisonRows& rows, const std::vector<Reading*>& readings, std::int64_t expected) {
  auto all_superseded = [&] {
    return std::all_of(readings.begin(), readings.end(), [](const Reading* r) { return r->Superseded(); });
  };
  std::uint32_t position = 0;
  auto failure = rows.ReadWhile([&](const records::AMP& row) {
    // `at` is the row's position from 0, while `position` is already the number of rows read.
    const std::uint32_t at = position++;
    if (position % kReportEvery == 0) {
      for (Reading* r : readings) r->Progress(Percent(position, expected));
      // One reading that is still wanted keeps the pass going, and the superseded ones go on
      // receiving rows until the end.
      if (all_superseded()) return false;
    }
    for (Reading* r : readings) r->Row(row, at);
    return true;
  });
  // A superseded reading never gets its Finish, so its `done` is not called; whoever waits for a
  // result must not count on it.
  for (Reading* r : readings)
    if (!r->Superseded()) r->Finish(failure);
}

namespace {

class QueryReadingOf final : public Reading {
 public:
  // A column of -1 is cast too, but Row and Finish test query_.column before they use column_.
  // Sorting by number relies on the numeric columns standing at kIbc or after it.
  QueryReadingOf(const RowQuery& query, std::function<bool()> superseded, std::function<void(int)> progress,
                 std::function<void(std::vector<std::uint32_t>, const std::optional<std::string>&)> done)
      : query_(query),
        filter_(query.filter),
        folded_(FoldedSearch(query.search)),
        column_(static_cast<RowColumn>(query.column)),
        by_number_(query.column >= static_cast<int>(RowColumn::kIbc)),
        superseded_(std::move(superseded)),
        progress_(std::move(progress)),
        done_(std::move(done)) {}
  bool Superseded() const override { return superseded_(); }
  void Progress(int percent) override { progress_(percent); }
  void Row(const records::AMP& row, std::uint32_t at) override {
    if (comparison::Classify(row) != query_.row_class || !filter_.Keeps(row) || !Finds(row, folded_)) return;
    // The column decides which one of the three vectors fills, and Finish makes the same choice.
    if (query_.column < 0) positions_.push_back(at);
    else if (by_number_) numbers_.emplace_back(NumberOf(row, column_), at);
    else texts_.emplace_back(TextKeyOf(row, column_), at);
  }
  // Without a column the positions are already rising, so descending only needs a reversal. After
  // a failure the rows found until then are still handed over, together with the reason. The
  // result is moved out, so this is to be called once.
  void Finish(const std::optional<std::string>& failure) override {
    if (query_.column < 0) {
      if (query_.descending) std::reverse(positions_.begin(), positions_.end());
    } else if (by_number_) {
      SortedPositions(numbers_, query_.descending, positions_);
    } else {
      SortedPositions(texts_, query_.descending, positions_);
    }
    done_(std::move(positions_), failure);
  }

 private:
  RowQuery query_;
  PreparedFilter filter_;
  std::string folded_;
  RowColumn column_;
  bool by_number_;
  std::function<bool()> superseded_;
  std::function<void(int)> progress_;
  std::function<void(std::vector<std::uint32_t>, const std::optional<std::string>&)> done_;
  std::vector<std::uint32_t> positions_;
  std::vector<std::pair<TextKey, std::uint32_t>> texts_;
  std::vector<std::pair<std::int64_t, std::uint32_t>> numbers_;
};

class TotalsReadingOf final : public Reading {
 public:
  TotalsReadingOf(GroupLevel level, const RowFilter& filter, std::function<bool()> superseded,
                  std::function<void(int)> progress,
                  std::function<void(std::vector<GroupTotals>, const std::optional<std::string>&)> done)
      : level_(level),
        filter_(Unchanged(filter)),
        superseded_(std::move(superseded)),
        progress_(std::move(progress)),
        done_(std::move(done)) {}
  bool Superseded() const override { return superseded_(); }
  void Progress(int percent) override { progress_(percent); }
  // The class is not tested, so unchanged rows count in the totals as well.
  void Row(const records::AMP& row, std::uint32_t) override {
    if (!filter_.Keeps(row)) return;
    Key key;
    switch (level_) {
      case GroupLevel::kPeriodCompany:
        key = {Period(row), std::string(row.EMP_SS.trimmed())};
        break;
      case GroupLevel::kPeriod:
        key = {Period(row), {}};
        break;
      case GroupLevel::kCompany:
        key = {std::string(row.EMP_SS.trimmed()), {}};
        break;
      case GroupLevel::kBranch:
        key = {std::string(row.SUCURSAL.trimmed()), {}};
        break;
      case GroupLevel::kService:
        key = {std::string(row.SERVICIO.trimmed()), {}};
        break;
    }
    // A key seen for the first time gets a new entry with zero rows. The map keeps the keys in
    // byte order, which is the order of the lines in Finish.
    Totals& t = totals_[key];
    ++t.rows;
    t.amounts += comparison::AmountsOf(row);
  }
  void Finish(const std::optional<std::string>& failure) override {
    std::vector<GroupTotals> lines;
    for (const auto& [key, t] : totals_) {
      GroupTotals& line = lines.emplace_back();
      line.keys.push_back(records::Latin1ToUtf8(key.first));
      if (level_ == GroupLevel::kPeriodCompany) line.keys.push_back(records::Latin1ToUtf8(key.second));
      line.rows = t.rows;
      line.amounts = t.amounts;
    }
    done_(std::move(lines), failure);
  }

 private:
  using Key = std::pair<std::string, std::string>;
  struct Totals {
    std::int64_t rows = 0;
    comparison::Amounts amounts;
  };
  static RowFilter Unchanged(RowFilter filter) {
    filter.changed = 0;  // which fields changed is a matter of the changed rows' list
    return filter;
  }
  static std::string Period(const records::AMP& row) {
    return std::string(row.ANO.trimmed()) + "-" + std::string(row.MES.trimmed());
  }

  GroupLevel level_;
  PreparedFilter filter_;
  std::function<bool()> superseded_;
  std::function<void(int)> progress_;
  std::function<void(std::vector<GroupTotals>, const std::optional<std::string>&)> done_;
  std::map<Key, Totals> totals_;
};

}  // namespace

// The reading keeps its own copy of the query, so the caller's may go before the pass is over;
// whatever the callbacks refer to has to outlive it.
std::unique_ptr<Reading> QueryReading(
    const RowQuery& query, std::function<bool()> superseded, std::function<void(int)> progress,
    std::function<void(std::vector<std::uint32_t>, const std::optional<std::string>&)> done) {
  return std::make_unique<QueryReadingOf>(query, std::move(superseded), std::move(progress), std::move(done));
}

std::unique_ptr<Reading> TotalsReading(
    GroupLevel level, const RowFilter& filter, std::function<bool()> superseded, std::function<void(int)> progress,
    std::function<void(std::vector<GroupTotals>, const std::optional<std::string>&)> done) {
  return std::make_unique<TotalsReadingOf>(level, filter, std::move(superseded), std::move(progress), std::move(done));
}

// When superseded, `positions` stays empty and no failure is returned, which looks the same as a
// query that found nothing; the caller has to ask `superseded` itself.
std::optional<std::string> RunQuery(comparison::ComparisonRows& rows, const RowQuery& query, std::int64_t expected,
                                    const std::function<bool()>& superseded, std::atomic<int>& percent,
                                    std::vector<std::uint32_t>& positions) {
  std::optional<std::string> failed;
  positions.clear();
  // The callbacks may hold references to locals because the reading is used up by ReadOnce within
  // this call.
  const auto reading = QueryReading(
      query, superseded, [&](int p) { percent.store(p); },
      [&](std::vector<std::uint32_t> found, const std::optional<std::string>& failure) {
        positions = std::move(found);
        failed = failure;
      });
  ReadOnce(rows, {reading.get()}, expected);
  return failed;
}

std::optional<std::string> RowPages::Open(const std::string& file, std::int32_t& rows) {
  if (auto failure = file_.Open(file)) return failure;
  if (auto status = file_->Records(rows); !status.ok()) return status.reason();
  return std::nullopt;
}

// Reads the whole block around a position and keeps it. The reference is good only until a later
// call, which may drop the kept blocks once there are 256. A position outside the index, or a row
// that could not be read, gives the empty row.
const records::AMP& RowPages::Row(std::uint32_t position) {
  const std::uint32_t block = position / kBlockRows;
  auto found = blocks_.find(block);
  if (found == blocks_.end()) {
    if (block_keys_ == nullptr || block >= block_keys_->size()) return empty_;
    // A few pages' worth stays; the rest is read again when it comes back in sight.
    if (blocks_.size() >= 256) blocks_.clear();
    std::vector<records::AMP> rows;
    rows.reserve(kBlockRows);
    file_->Clear(records::ClearMode::kLowest);
    std::memcpy(&file_->buffer(), (*block_keys_)[block].data(), kKeyBytes);
    // Set finds the block's first row by its key and Next brings the ones after it. The size is
    // tested before Next, so no row past the block is read.
    auto status = file_->Set(records::AMP_LLAVE);
    while (status.ok() && rows.size() < kBlockRows && (status = file_->Next()).ok()) rows.push_back(file_->buffer());
    // The end of the file is normal in the last block, which may be short. With another failure
    // the reason is noted and the rows read until then are kept as the block.
    if (!status.ok() && status.code() != records::Status::Code::kEndOfFile) failure_ = status.reason();
    found = blocks_.emplace(block, std::move(rows)).first;
  }
  const std::uint32_t within = position % kBlockRows;
  return within < found->second.size() ? found->second[within] : empty_;
}

}  // namespace ampgen
