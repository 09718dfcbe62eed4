/*
 * Fills the tabs of the differences window from one comparison file. A worker thread builds the
 * index, then serves readings of the file; the tables turn filters, orders and searches into a
 * query, answered from the index when it can be and by a reading otherwise. Ask queues a reading
 * and Flush, called from Poll, sends the queued ones off as one pass. A finished reading leaves
 * its answer under a mutex, marked with its generation, and a later Poll takes it if that
 * generation is still the latest. Poll must therefore be called repeatedly, and its true tells
 * that there is something new to show.
 */
#include "window/differences_tables.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <utility>

namespace ampgen {
namespace {

using comparison::RowClass;
using toolkit::ListSource;
using toolkit::TableColumn;

// Appends the amount columns after those given, in the order of kAmountColumns. AmountCell finds
// its value by offset, so that order and the one of AmountValues must agree.
std::vector<TableColumn> WithAmountColumns(std::vector<TableColumn> columns) {
  for (const comparison::AmountColumn& amount : comparison::kAmountColumns)
    columns.push_back({amount.title, true, amount.difference, 12});
  return columns;
}

// `offset` counts from the first amount column and is not checked here, so callers pass only
// columns that lie among the amounts.
std::int64_t AmountCell(const comparison::Amounts& a, int offset) {
  return comparison::AmountValues(a)[static_cast<std::size_t>(offset)];
}

std::string Counted(std::int64_t n) { return std::to_string(n); }

// Indexed by GroupLevel. The first two are alike because grouping by period and company also
// begins with the period; its second key column is added in SummaryTable::Take.
const char* const kLevelTitles[] = {"Periodo", "Periodo", "Empresa", "Sucursal", "Servicio"};

// The window's filters as the readings take them.
RowFilter FilterOf(const std::vector<std::string>& values) {
  // Starts as a filter that keeps every row; what is missing or empty in `values` leaves its part
  // so.
  RowFilter filter;
  auto value = [&](int i) {
    return static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : std::string();
  };
  // The filter numbers serve as indexes into RowFilter::values, so kFilterPeriod to kFilterService
  // must follow the order of FilterField, from 0.
  for (int i = kFilterPeriod; i <= kFilterService; ++i) filter.values[static_cast<std::size_t>(i)] = value(i);
  const std::string amount = value(kFilterAtLeast);
  // Text that does not begin with a number, or one too large for 64 bits, leaves at_least at 0,
  // that is, no minimum. Reading stops at the first character that is not a digit: "1500x" gives
  // 1500.
  std::from_chars(amount.data(), amount.data() + amount.size(), filter.at_least);
  // The place of a name among the choices gives its bit: the third name is kChangedIbc << 2. A
  // text that matches none leaves 0, for any field.
  const std::vector<std::string>& fields = ChangedFieldChoices();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i] == value(kFilterChanged)) filter.changed = comparison::kChangedIbc << i;
  return filter;
}

// The choices leave out kPeriodCompany, the level used when nothing known is chosen, hence the 1
// added: "Sucursal" is at 2 and gives 3, kBranch.
GroupLevel LevelOf(const std::vector<std::string>& values) {
  const std::vector<std::string>& levels = GroupByChoices();
  const auto at = static_cast<std::size_t>(kFilterGroupBy) < values.size()
                      ? std::find(levels.begin(), levels.end(), values[kFilterGroupBy])
                      : levels.end();
  return at == levels.end() ? GroupLevel::kPeriodCompany : static_cast<GroupLevel>(at - levels.begin() + 1);
}

// What a tab says while the comparison file is read, or when it could not
// be; nothing once it is read.
std::string ReadingBusy(bool indexed, const DifferencesReader& reader, const std::string& failure, int& percent) {
  // `indexed` is the table's own flag, set in its Poll, so the message lasts until the table has
  // taken up the index and not merely until the worker has made it.
  if (!indexed) {
    percent = reader.percent();
    return "Leyendo el archivo de comparación…";
  }
  if (!failure.empty()) {
    percent = 0;
    return "No se pudo leer el archivo de comparación: " + failure;
  }
  return {};
}

// A cell of the columns every tab shows, from the row as described.
ListSource::Cell DescribedCell(const comparison::DifferingRow& r, int column) {
  switch (static_cast<RowColumn>(column)) {
    case RowColumn::kPeriod:
      return {comparison::Period(r.ano, r.mes)};
    case RowColumn::kCompany:
      return {r.emp_ss};
    case RowColumn::kBranch:
      return {r.sucursal};
    case RowColumn::kService:
      return {r.servicio};
    case RowColumn::kDocument:
      return {r.docto_ident};
    case RowColumn::kName:
      return {r.apell_nomb};
    default:
      // The amounts start at kIbc, column 6, so kIbcDiff, column 8, takes offset 2. Columns from
      // kRowColumns on must be dealt with before coming here.
      return {"", AmountCell(r.amounts, column - static_cast<int>(RowColumn::kIbc))};
  }
}

}  // namespace

// Works from the record alone, with no table or cache, so the row is described anew for each cell.
// Columns from 12 on come from the days, the rate and the changed fields instead of the
// description.
ListSource::Cell RowCell(const records::AMP& row, RowClass row_class, int column) {
  if (column >= kRowColumns) {
    const comparison::DaysAndRate d = comparison::DaysAndRateOf(row);
    switch (static_cast<RowColumn>(column)) {
      case RowColumn::kDias:
        return {"", d.dias};
      case RowColumn::kDiasN:
        return {"", d.dias_n};
      case RowColumn::kTarifa:
        return {"", d.tarifa};
      case RowColumn::kTarifaN:
        return {"", d.tarifa_n};
      default:
        return {comparison::ChangedFieldNames(comparison::ChangedFields(row))};
    }
  }
  const comparison::DifferingRow r = comparison::Describe(row, row_class);
  return DescribedCell(r, column);
}

// Puts the filter and search into words, joined by commas, as in "periodo 2024-03, diferencias de
// al menos 1000"; empty when nothing is filtered or searched.
std::string KeptBy(const RowFilter& filter, const std::string& search) {
  static const char* const kFields[] = {"periodo", "empresa", "sucursal", "servicio"};
  std::string kept;
  auto add = [&](const std::string& part) { kept += (kept.empty() ? "" : ", ") + part; };
  for (std::size_t i = 0; i < kFilterFields; ++i)
    if (!filter.values[i].empty()) add(std::string(kFields[i]) + " " + filter.values[i]);
  if (filter.at_least > 0) add("diferencias de al menos " + std::to_string(filter.at_least));
  if (filter.changed != 0) add("cambió " + std::string(comparison::ChangedFieldName(filter.changed)));
  if (!search.empty()) add("búsqueda «" + search + "»");
  return kept;
}

// Made once, by doubling the bit from kChangedIbc to kChangedTarifa. The bits must be consecutive,
// since FilterOf gets back from a name's place to its bit by shifting.
const std::vector<std::string>& ChangedFieldChoices() {
  static const std::vector<std::string> kChoices = [] {
    std::vector<std::string> names;
    for (unsigned bit = comparison::kChangedIbc; bit <= comparison::kChangedTarifa; bit <<= 1)
      names.emplace_back(comparison::ChangedFieldName(bit));
    return names;
  }();
  return kChoices;
}

// The order must be that of GroupLevel after its first value, because LevelOf casts the position
// found here.
const std::vector<std::string>& GroupByChoices() {
  static const std::vector<std::string> kChoices{"Periodo", "Empresa", "Sucursal", "Servicio"};
  return kChoices;
}

// Moves out a waiting answer if it belongs to the latest generation. Otherwise result and failure
// stay as they were and it returns false.
template <class Result>
bool LatestWork<Result>::Take(Result& result, std::string& failure) {
  std::lock_guard lock(found->mutex);
  // Generation 0 marks that no answer waits. An answer of generation 3 when 4 has since been asked
  // for is passed over, and the answer to 4 will overwrite it.
  if (found->generation == 0 || found->generation != generation->load()) return false;
  result = std::move(found->result);
  failure = found->failure;
  // The result has been moved from, so it must not be taken a second time.
  found->generation = 0;
  taken = generation->load();
  return true;
}

// The thread starts running here, so thread_ has to be initialised after the members that Run
// uses.
DifferencesReader::DifferencesReader(std::string file, std::int64_t expected)
    : file_(std::move(file)), expected_(expected), thread_([this] { Run(); }) {}

// Whoever holds a reference to the reader must be gone first. The tables' destructors supersede
// their queries, which lets a pass under way end early, so that the join need not wait for a whole
// reading.
DifferencesReader::~DifferencesReader() {
  {
    // Set under the mutex so that the worker cannot test its condition, miss this change and then
    // sleep through the notification.
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    passes_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

std::string DifferencesReader::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

// Only queues: the worker sees nothing until Flush, so that what several tables ask for can share
// one reading of the file.
void DifferencesReader::Ask(std::unique_ptr<Reading> reading) {
  std::lock_guard lock(mutex_);
  asked_.push_back(std::move(reading));
}

void DifferencesReader::Flush() {
  {
    std::lock_guard lock(mutex_);
    if (asked_.empty()) return;
    passes_.push_back(std::move(asked_));
    asked_.clear();
  }
  // Notified after the lock is released, so that the woken worker does not at once have to wait
  // for it.
  wake_.notify_all();
}

// The body of the worker thread: index first, then one pass after another until stopped.
void DifferencesReader::Run() {
  // A file of its own, open from the first reading to the last, so that
  // every reading sees the rows that the index counted.
  comparison::ComparisonRows rows;
  auto failure = rows.Open(file_);
  if (!failure) failure = BuildIndex(rows, expected_, stopping_, percent_, index_);
  // A count other than the expected one means that the file is not the one the window was opened
  // for. A reading that was stopped is let off, as its count is partial.
  if (!failure && !stopping_.load() && index_.report.rows != expected_)
    failure = "el archivo cambió mientras se leía; cierre la ventana y vuelva a abrirla";
  {
    std::lock_guard lock(mutex_);
    if (failure) failure_ = *failure;
  }
  // Set after index_ and failure_ are complete, because the tables read the index without a lock
  // once they see it. It is set on failure too, so that they stop waiting and fetch the reason.
  indexed_.store(true);
  if (failure) return;
  for (;;) {
    std::vector<std::unique_ptr<Reading>> pass;
    {
      std::unique_lock lock(mutex_);
      // The condition is tested before sleeping, so a pass flushed while the index was being built
      // is not missed.
      wake_.wait(lock, [this] { return stopping_.load() || !passes_.empty(); });
      if (stopping_.load()) return;
      // Every pass flushed meanwhile goes in this one.
      while (!passes_.empty()) {
        for (auto& r : passes_.front()) pass.push_back(std::move(r));
        passes_.pop_front();
      }
    }
    // Plain pointers, while `pass` keeps ownership until the reading is over. What was superseded
    // while waiting is left out, and if nothing remains the file is not read.
    std::vector<Reading*> readings;
    for (auto& r : pass)
      if (!r->Superseded()) readings.push_back(r.get());
    if (!readings.empty()) ReadOnce(rows, readings, expected_);
  }
}

// Keeps references to the reader and the pages, so both must outlive the table.
KindTable::KindTable(DifferencesReader& reader, RowPages& pages, RowClass row_class, std::string name)
    : reader_(reader), pages_(pages), class_(row_class), name_(std::move(name)) {
  query_.row_class = row_class;
}

// A query still under way is let go: it sees that it was superseded.
KindTable::~KindTable() { work_.Next(); }

// Valid only once the index is made; from then on the worker leaves it unchanged, so pointers to
// this list can be kept.
const std::vector<std::uint32_t>& KindTable::Base() const {
  return reader_.index().by_class[static_cast<std::size_t>(class_)];
}

// The plain name before the index, then "name (120)", or "name (7 de 120)" under a search or
// filter. While a new query runs, the first number is still that of the rows shown.
std::string KindTable::Title() const {
  if (!indexed_) return name_;
  const auto all = static_cast<std::int64_t>(Base().size());
  if (query_.search.empty() && !query_.filter.Any()) return name_ + " (" + Counted(all) + ")";
  return name_ + " (" + Counted(RowCount()) + " de " + Counted(all) + ")";
}

// Positions here are the values of RowColumn, which the cells are chosen by, so the two must keep
// the same order.
const std::vector<TableColumn>& KindTable::Columns() const {
  static const std::vector<TableColumn> kColumns = WithAmountColumns({{"Periodo", false, false, 7},
                                                                      {"Empresa", false, false, 7},
                                                                      {"Sucursal", false, false, 8},
                                                                      {"Servicio", false, false, 8},
                                                                      {"Documento", false, false, 12},
                                                                      {"Nombre", false, false, 28}});
  // The changed rows also say which fields changed, with the days and the rate.
  static const std::vector<TableColumn> kChangedColumns = [] {
    // The five added columns land at 12 to 16, from kDias to kChanged.
    std::vector<TableColumn> columns = kColumns;
    columns.push_back({"Días anterior", true, false, 5});
    columns.push_back({"Días actual", true, false, 5});
    columns.push_back({"Tarifa anterior", true, false, 7, 3});
    columns.push_back({"Tarifa actual", true, false, 7, 3});
    columns.push_back({"Cambió", false, false, 22});
    return columns;
  }();
  return class_ == RowClass::kChanged ? kChangedColumns : kColumns;
}

int KindTable::RowCount() const { return shown_ == nullptr ? 0 : static_cast<int>(shown_->size()); }

// `row` counts within the shown list, which gives the position in the file: with a list of 3, 8
// and 20, row 1 is file row 8. A row outside the list gives an empty cell.
ListSource::Cell KindTable::CellAt(int row, int column) {
  if (shown_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= shown_->size()) return {};
  const std::uint32_t at = (*shown_)[static_cast<std::size_t>(row)];
  if (column >= kRowColumns) return RowCell(pages_.Row(at), class_, column);
  // Keeps the last row described, so that the cells of one row, asked for in turn, cost one
  // description.
  if (at != described_at_) {
    described_ = comparison::Describe(pages_.Row(at), class_);
    described_at_ = at;
  }
  const comparison::DifferingRow& r = described_;
  return DescribedCell(r, column);
}

void KindTable::Order(int column, bool descending) {
  query_.column = column;
  query_.descending = descending;
  busy_ = "Ordenando " + name_ + "…";
  Submit();
}

void KindTable::Search(std::string_view text) {
  if (query_.search == text) return;
  query_.search.assign(text);
  busy_ = "Buscando en " + name_ + "…";
  Submit();
}

// The changed fields are a fixed list, offered before the index is there; the other lists come
// from the values found in the file. A filter that this table does not use gives an empty list.
std::vector<std::string> KindTable::FilterValues(int filter) const {
  if (filter == kFilterChanged)
    return class_ == RowClass::kChanged ? ChangedFieldChoices() : std::vector<std::string>{};
  if (!indexed_ || !failure_.empty() || filter < kFilterPeriod || filter > kFilterService) return {};
  return reader_.index().values[static_cast<std::size_t>(filter)];
}

void KindTable::Filter(const std::vector<std::string>& values) {
  RowFilter filter = FilterOf(values);
  // Which fields changed is asked only of the rows that changed.
  if (class_ != RowClass::kChanged) filter.changed = 0;
  // Compared after the changed fields are cleared, so that a choice which means nothing to this
  // table does not cost a reading.
  if (filter == query_.filter) return;
  query_.filter = filter;
  busy_ = "Filtrando " + name_ + "…";
  Submit();
}

// Answers the query from the index at once or asks for a reading. Taking a new generation first
// makes earlier queries superseded in both cases.
void KindTable::Submit() {
  const std::uint64_t generation = work_.Next();
  if (!indexed_) return;  // taken up once the index is there
  if (AnsweredByIndex(query_)) {
    work_.taken = generation;
    // Key order, or the ascending order that the key already gives, shows the index's own list
    // without a copy. Descending, the list is copied backwards: 3, 8, 20 becomes 20, 8, 3.
    if (!query_.descending || query_.column < 0) {
      shown_ = &Base();
    } else {
      own_.assign(Base().rbegin(), Base().rend());
      shown_ = &own_;
    }
    // UINT32_MAX stands for no row described.
    described_at_ = UINT32_MAX;
    answered_ = true;  // for the next Poll to tell
    std::lock_guard lock(work_.found->mutex);
    // Drops an earlier answer that was still waiting.
    work_.found->generation = 0;
    return;
  }
  work_.percent->store(0);
  // The callbacks run during the reader's pass, so they capture what work_ shares with them and
  // not `this`: they do not touch the table.
  reader_.Ask(QueryReading(
      query_, [current = work_.generation, generation] { return current->load() != generation; },
      [percent = work_.percent](int p) { percent->store(p); },
      [found = work_.found, generation](std::vector<std::uint32_t> positions,
                                        const std::optional<std::string>& failure) {
        std::lock_guard lock(found->mutex);
        found->generation = generation;
        found->result = std::move(positions);
        found->failure = failure.value_or("");
      }));
}

// True when the rows shown have changed. The first true comes with the index; until then, or if
// the index failed, shown_ stays null and the table has no rows.
bool KindTable::Poll() {
  reader_.Flush();
  if (!indexed_) {
    if (!reader_.indexed()) return false;
    indexed_ = true;
    failure_ = reader_.failure();
    if (!failure_.empty()) return false;
    pages_.Use(&reader_.index().block_keys);
    shown_ = &Base();
    // An order, search or filter set while the index was being made was only noted by Submit; it
    // is asked for now, and the full list shows meanwhile.
    if (!AnsweredByIndex(query_)) {
      Submit();
      reader_.Flush();
    }
    return true;
  }
  if (std::exchange(answered_, false)) return true;
  // The answer replaces own_ in one step, so the earlier rows stay on view until the new ones are
  // complete.
  if (!work_.Take(own_, failure_)) return false;
  shown_ = &own_;
  described_at_ = UINT32_MAX;
  return true;
}

// A failure of the index or of a query comes first, then one in reading rows, then the work under
// way. With nothing to tell, the text is empty and `percent` is left alone.
std::string KindTable::Busy(int& percent) const {
  if (std::string reading = ReadingBusy(indexed_, reader_, failure_, percent); !reading.empty()) return reading;
  if (!pages_.failure().empty()) {
    percent = 0;
    return "No se pudieron leer filas del archivo de comparación: " + pages_.failure();
  }
  if (!work_.UnderWay()) return {};
  percent = work_.percent->load();
  return busy_;
}

// The columns of the default grouping, so that the tab has its headings before there are lines.
SummaryTable::SummaryTable(DifferencesReader& reader) : reader_(reader) {
  columns_ = WithAmountColumns({{"Periodo", false, false, 7}, {"Empresa", false, false, 7}, {"Filas", true, false, 9}});
}

SummaryTable::~SummaryTable() { work_.Next(); }

// Columns run keys, row count, amounts: with two keys, column 2 is the count and column 3 the
// amount at offset 0.
ListSource::Cell SummaryTable::Cell(std::size_t line, int column) const {
  const GroupTotals& t = lines_[line];
  const bool total = line + 1 == lines_.size();
  const auto keys = static_cast<int>(Keys());
  if (column < keys) {
    // Tested before the keys are read, because the total line has none.
    if (total) return {column == 0 ? "Total" : ""};
    return {t.keys[static_cast<std::size_t>(column)]};
  }
  if (column == keys) return {"", t.rows};
  return {"", AmountCell(t.amounts, column - keys - 1)};
}

ListSource::Cell SummaryTable::CellAt(int row, int column) {
  if (row < 0 || static_cast<std::size_t>(row) >= order_.size()) return {};
  return Cell(order_[static_cast<std::size_t>(row)], column);
}

std::vector<std::vector<ListSource::Cell>> SummaryTable::ShownCells() const {
  std::vector<std::vector<ListSource::Cell>> cells;
  for (const std::size_t line : order_) {
    auto& row = cells.emplace_back();
    for (std::size_t c = 0; c < columns_.size(); ++c) row.push_back(Cell(line, static_cast<int>(c)));
  }
  return cells;
}

// Goes by the line behind the shown row: the total is the last of lines_.
bool SummaryTable::Emphasized(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < order_.size() &&
         order_[static_cast<std::size_t>(row)] + 1 == lines_.size();
}

// Sorts order_, the line numbers, and leaves lines_ in key order. Starting again from 0, 1, 2...
// lets column -1 restore that order and makes equal values fall back to it.
void SummaryTable::Order(int column, bool descending) {
  column_ = column;
  descending_ = descending;
  order_.resize(lines_.size());
  std::iota(order_.begin(), order_.end(), 0);
  // Besides a column that is not there, this keeps the step back from the end below from being
  // taken on an empty list.
  if (lines_.empty() || column < 0 || column >= static_cast<int>(columns_.size())) return;
  // The total line stays last, under the lines it adds up.
  const auto last = order_.end() - 1;
  const bool number = columns_[static_cast<std::size_t>(column)].number;
  // Descending swaps the comparison instead of reversing the result, so equal lines keep key order
  // both ways.
  std::stable_sort(order_.begin(), last, [&](std::size_t a, std::size_t b) {
    const ListSource::Cell x = Cell(a, column), y = Cell(b, column);
    const bool less = number ? x.number < y.number : x.text < y.text;
    const bool more = number ? y.number < x.number : y.text < x.text;
    return descending ? more : less;
  });
}

std::vector<std::string> SummaryTable::FilterValues(int filter) const {
  return filter == kFilterGroupBy ? GroupByChoices() : std::vector<std::string>{};
}

void SummaryTable::Filter(const std::vector<std::string>& values) {
  RowFilter filter = FilterOf(values);
  // The totals take no account of the changed fields, so a change there alone must not start a
  // reading.
  filter.changed = 0;
  const GroupLevel level = LevelOf(values);
  if (filter == filter_ && level == level_) return;
  filter_ = filter;
  level_ = level;
  Submit();
}

// The totals the index has, or a reading for others.
void SummaryTable::Submit() {
  // Taken before anything else, so that a reading under way is superseded even when the index has
  // the answer.
  const std::uint64_t generation = work_.Next();
  if (!indexed_ || !failure_.empty()) return;
  if (!filter_.Any() && level_ == GroupLevel::kPeriodCompany) {
    std::vector<GroupTotals> lines;
    for (const auto& t : reader_.index().report.totals)
      lines.push_back({{comparison::Period(t.ano, t.mes), t.emp_ss}, t.rows, t.amounts});
    work_.taken = generation;
    Take(std::move(lines));
    answered_ = true;  // for the next Poll to tell
    return;
  }
  work_.percent->store(0);
  reader_.Ask(TotalsReading(
      level_, filter_, [current = work_.generation, generation] { return current->load() != generation; },
      [percent = work_.percent](int p) { percent->store(p); },
      [found = work_.found, generation](std::vector<GroupTotals> lines, const std::optional<std::string>& failure) {
        std::lock_guard lock(found->mutex);
        found->generation = generation;
        found->result = std::move(lines);
        found->failure = failure.value_or("");
      }));
}

// The lines of a grouping, under their columns, with the total line after them.
void SummaryTable::Take(std::vector<GroupTotals> lines) {
  // Has no keys, and stays at zero when there are no lines: an empty grouping still shows its
  // total line.
  GroupTotals all;
  for (const auto& t : lines) {
    all.rows += t.rows;
    all.amounts += t.amounts;
  }
  lines.push_back(all);
  lines_ = std::move(lines);
  // Uses the current level_, which is the one these lines were grouped by, since answers to
  // earlier generations are not taken.
  std::vector<TableColumn> keys{{kLevelTitles[static_cast<int>(level_)], false, false, 8}};
  if (level_ == GroupLevel::kPeriodCompany) keys.push_back({"Empresa", false, false, 7});
  keys.push_back({"Filas", true, false, 9});
  columns_ = WithAmountColumns(keys);
  // A change of grouping can leave fewer columns: nine with period and company, eight with one
  // key. A sort on column 8 then gives way to key order.
  Order(column_ < static_cast<int>(columns_.size()) ? column_ : -1, descending_);
}

bool SummaryTable::Poll() {
  reader_.Flush();
  if (!indexed_) {
    if (!reader_.indexed()) return false;
    indexed_ = true;
    failure_ = reader_.failure();
    if (!failure_.empty()) return false;
    Submit();
    reader_.Flush();
    // Submit may have answered from the index and set the flag; left set, the next Poll would
    // report the same change again.
    answered_ = false;  // told by this Poll
    return true;
  }
  if (std::exchange(answered_, false)) return true;
  std::vector<GroupTotals> lines;
  if (!work_.Take(lines, failure_)) return false;
  Take(std::move(lines));
  return true;
}

std::string SummaryTable::Busy(int& percent) const {
  if (std::string reading = ReadingBusy(indexed_, reader_, failure_, percent); !reading.empty()) return reading;
  if (!work_.UnderWay()) return {};
  percent = work_.percent->load();
  return level_ == GroupLevel::kPeriodCompany ? "Filtrando Resumen…" : "Agrupando Resumen…";
}

}  // namespace ampgen
