/*
 * Work is split between two threads. The reader's thread opens the comparison file, builds the
 * index, and then runs posted queries one after another, while the tables stay on the window's
 * thread and collect results in Poll. The index is finished before an atomic flag announces it and
 * is not changed afterwards, so the tables read it without a lock. Each query carries the
 * generation it was asked under, and an answer overtaken by a later order, a later search or the
 * table's destruction is dropped. The tables hold references to the reader, so it has to outlive
 * them.
 */
#include "window/differences_tables.h"

#include <algorithm>
#include <numeric>

namespace ampgen {
namespace {

using comparison::RowClass;
using toolkit::ListSource;
using toolkit::TableColumn;

// The order of these six titles has to match the array in AmountCell, which is addressed by
// position.
std::vector<TableColumn> WithAmountColumns(std::vector<TableColumn> columns) {
  for (const char* title : {"IBC anterior", "IBC actual", "Diferencia IBC", "Cotización anterior", "Cotización actual",
                            "Diferencia cotización"}) {
    const bool difference = std::string_view(title).starts_with("Diferencia");
    columns.push_back({title, true, difference, 12});
  }
  return columns;
}

// `offset` counts from the first amount column, 0 to 5. Differences are current minus previous:
// ibc 1000 and ibc_n 1200 give 200 at offset 2.
std::int64_t AmountCell(const comparison::Amounts& a, int offset) {
  const std::int64_t values[] = {a.ibc, a.ibc_n, a.ibc_n - a.ibc, a.cotiz, a.cotiz_n, a.cotiz_n - a.cotiz};
  return values[offset];
}

std::string Counted(std::int64_t n) { return std::to_string(n); }

}  // namespace

// thread_ is the last member declared, so the mutex, the queue and the flags that Run uses are all
// constructed before the thread starts. A member that Run needs must be declared above it.
DifferencesReader::DifferencesReader(std::string file, std::int64_t expected)
    : file_(std::move(file)), expected_(expected), thread_([this] { Run(); }) {}

DifferencesReader::~DifferencesReader() {
  {
    // Setting the flag under the mutex keeps it from falling between the thread's check of the
    // condition and its sleep, where the notification would be lost.
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    jobs_.clear();
  }
  wake_.notify_all();
  // A job already running is waited for. A table's query ends early only because the table's
  // destructor has moved its generation on.
  thread_.join();
}

std::string DifferencesReader::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void DifferencesReader::Post(std::function<void(comparison::ComparisonRows&)> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void DifferencesReader::Run() {
  // A file of its own, open from the first reading to the last, so that
  // every reading sees the rows that the index counted.
  comparison::ComparisonRows rows;
  auto failure = rows.Open(file_);
  if (!failure) failure = BuildIndex(rows, expected_, stopping_, percent_, index_);
  // A count cut short by stopping is not a changed file, so it is not reported as one. Otherwise
  // 498 rows indexed against 500 expected ends the reading with this failure.
  if (!failure && !stopping_.load() && index_.report.rows != expected_)
    failure = "el archivo cambió mientras se leía; cierre la ventana y vuelva a abrirla";
  {
    std::lock_guard lock(mutex_);
    if (failure) failure_ = *failure;
  }
  // Set last: whoever sees indexed() true finds the index and the failure complete.
  indexed_.store(true);
  if (failure) return;
  for (;;) {
    std::function<void(comparison::ComparisonRows&)> job;
    {
      std::unique_lock lock(mutex_);
      // The condition is checked before sleeping, so a job posted while another was running is
      // found without a new notification.
      wake_.wait(lock, [this] { return stopping_.load() || !jobs_.empty(); });
      if (stopping_.load()) return;
      // The job leaves the queue under the lock but runs outside it, so the window's thread can
      // post while the file is being read.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(rows);
  }
}

// The generation, the percentage and the answer are shared pointers because a posted job keeps
// copies of them and may still be running after the table is gone.
KindTable::KindTable(DifferencesReader& reader, RowPages& pages, RowClass row_class, std::string name)
    : reader_(reader),
      pages_(pages),
      class_(row_class),
      name_(std::move(name)),
      generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      percent_(std::make_shared<std::atomic<int>>(0)),
      found_(std::make_shared<Found>()) {
  query_.row_class = row_class;
}

// A query still under way is let go: it sees that it was superseded.
KindTable::~KindTable() { generation_->fetch_add(1); }

const std::vector<std::uint32_t>& KindTable::Base() const {
  return reader_.index().by_class[static_cast<std::size_t>(class_)];
}

// "Cambios" before the index, "Cambios (40)" after it, "Cambios (3 de 40)" under a search. While a
// new search runs, the first number still counts the rows on show.
std::string KindTable::Title() const {
  if (!indexed_) return name_;
  const auto all = static_cast<std::int64_t>(Base().size());
  if (query_.search.empty()) return name_ + " (" + Counted(all) + ")";
  return name_ + " (" + Counted(RowCount()) + " de " + Counted(all) + ")";
}

// Six text columns, then the amounts from column 6 on. CellAt casts the column number to
// RowColumn, so the two orders must agree.
const std::vector<TableColumn>& KindTable::Columns() const {
  static const std::vector<TableColumn> kColumns = WithAmountColumns({{"Periodo", false, false, 7},
                                                                      {"Empresa", false, false, 7},
                                                                      {"Sucursal", false, false, 8},
                                                                      {"Servicio", false, false, 8},
                                                                      {"Documento", false, false, 12},
                                                                      {"Nombre", false, false, 28}});
  return kColumns;
}

int KindTable::RowCount() const { return shown_ == nullptr ? 0 : static_cast<int>(shown_->size()); }

ListSource::Cell KindTable::CellAt(int row, int column) {
  if (shown_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= shown_->size()) return {};
  const std::uint32_t at = (*shown_)[static_cast<std::size_t>(row)];
  // The table is asked cell by cell, so the row is read and described once and kept for its other
  // columns.
  if (at != described_at_) {
    described_ = comparison::Describe(pages_.Row(at), class_);
    described_at_ = at;
  }
  const comparison::DifferingRow& r = described_;
  switch (static_cast<RowColumn>(column)) {
    case RowColumn::kPeriod: return {comparison::Period(r.ano, r.mes)};
    case RowColumn::kCompany: return {r.emp_ss};
    case RowColumn::kBranch: return {r.sucursal};
    case RowColumn::kService: return {r.servicio};
    case RowColumn::kDocument: return {r.docto_ident};
    case RowColumn::kName: return {r.apell_nomb};
    default: return {"", AmountCell(r.amounts, column - static_cast<int>(RowColumn::kIbc))};
  }
}

void KindTable::Order(int column, bool descending) {
  query_.column = column;
  query_.descending = descending;
  Submit();
}

// The same text again would only restart a query whose answer is known or on its way.
void KindTable::Search(std::string_view text) {
  if (query_.search == text) return;
  query_.search.assign(text);
  Submit();
}

void KindTable::Submit() {
  // Moving the generation on first makes a query still running see that it is superseded, even
  // when the new one needs no reading.
  const std::uint64_t generation = generation_->fetch_add(1) + 1;
  if (!indexed_) return;  // taken up once the index is there
  if (AnsweredByIndex(query_)) {
    taken_ = generation;
    if (!query_.descending || query_.column < 0) {
      shown_ = &Base();
    } else {
      // Descending order is the index's list read backwards: positions 3, 8, 15 become 15, 8, 3.
      // It needs a copy, since the index is shared and stays as it is.
      own_.assign(Base().rbegin(), Base().rend());
      shown_ = &own_;
    }
    described_at_ = UINT32_MAX;
    std::lock_guard lock(found_->mutex);
    // Generation 0 means that no answer is waiting. Real ones start at 1, so the two can't be
    // confused.
    found_->generation = 0;
    return;
  }
  percent_->store(0);
  // Everything is captured by value or through shared pointers, and nothing through `this`,
  // because the job may run after the table is destroyed.
  reader_.Post([query = query_, generation, expected = reader_.expected(), current = generation_, percent = percent_,
                found = found_](comparison::ComparisonRows& rows) {
    std::vector<std::uint32_t> positions;
    const auto failure = RunQuery(rows, query, expected, [&] { return current->load() != generation; }, *percent,
                                  positions);
    // Checked again after the query, so that an overtaken answer is not left for Poll.
    if (current->load() != generation) return;
    std::lock_guard lock(found->mutex);
    found->generation = generation;
    found->positions = std::move(positions);
    found->failure = failure.value_or("");
  });
}

bool KindTable::Poll() {
  if (!indexed_) {
    if (!reader_.indexed()) return false;
    // Set on failure too, so that Busy moves on from the reading message to the failure.
    indexed_ = true;
    failure_ = reader_.failure();
    if (!failure_.empty()) return false;
    pages_.Use(&reader_.index().block_keys);
    shown_ = &Base();
    if (!AnsweredByIndex(query_)) Submit();
    return true;
  }
  std::lock_guard lock(found_->mutex);
  // Only an answer to the latest query is taken. Clearing its generation below keeps it from being
  // taken twice.
  if (found_->generation == 0 || found_->generation != generation_->load()) return false;
  own_ = std::move(found_->positions);
  failure_ = found_->failure;
  found_->generation = 0;
  taken_ = generation_->load();
  shown_ = &own_;
  described_at_ = UINT32_MAX;
  return true;
}

std::string KindTable::Busy(int& percent) const {
  if (!indexed_) {
    percent = reader_.percent();
    return "Leyendo el archivo de comparación…";
  }
  if (!failure_.empty()) {
    percent = 0;
    return "No se pudo leer el archivo de comparación: " + failure_;
  }
  if (!pages_.failure().empty()) {
    percent = 0;
    return "No se pudieron leer filas del archivo de comparación: " + pages_.failure();
  }
  // Empty text means idle, and `percent` is then left as it was.
  if (taken_ == generation_->load()) return {};
  percent = percent_->load();
  return query_.column >= 0 ? "Ordenando " + name_ + "…" : "Buscando en " + name_ + "…";
}

const std::vector<TableColumn>& SummaryTable::Columns() const {
  static const std::vector<TableColumn> kColumns =
      WithAmountColumns({{"Periodo", false, false, 7}, {"Empresa", false, false, 7}, {"Filas", true, false, 9}});
  return kColumns;
}

// The last of lines_ is the total, known by its position alone, so lines_ is never reordered;
// sorting moves only the indexes in order_.
ListSource::Cell SummaryTable::Cell(std::size_t line, int column) const {
  const comparison::PeriodCompanyTotals& t = lines_[line];
  const bool total = line + 1 == lines_.size();
  switch (column) {
    case 0: return {total ? "Total" : comparison::Period(t.ano, t.mes)};
    case 1: return {t.emp_ss};
    case 2: return {"", t.rows};
    default: return {"", AmountCell(t.amounts, column - 3)};
  }
}

ListSource::Cell SummaryTable::CellAt(int row, int column) {
  if (row < 0 || static_cast<std::size_t>(row) >= order_.size()) return {};
  return Cell(order_[static_cast<std::size_t>(row)], column);
}

void SummaryTable::Order(int column, bool descending) {
  // With no lines, end() - 1 below would point before the beginning.
  if (lines_.empty()) return;
  if (column < 0) {
    std::iota(order_.begin(), order_.end(), 0);
    return;
  }
  // The total line stays last, under the lines it adds up.
  std::iota(order_.begin(), order_.end(), 0);
  const auto last = order_.end() - 1;
  // Sorting starts from the report's order and is stable, so lines with equal values keep that
  // order in both directions, whatever was sorted before.
  std::stable_sort(order_.begin(), last, [&](std::size_t a, std::size_t b) {
    const ListSource::Cell x = Cell(a, column), y = Cell(b, column);
    const bool less = Columns()[static_cast<std::size_t>(column)].number ? x.number < y.number : x.text < y.text;
    const bool more = Columns()[static_cast<std::size_t>(column)].number ? y.number < x.number : y.text < x.text;
    return descending ? more : less;
  });
}

bool SummaryTable::Poll() {
  if (indexed_ || !reader_.indexed()) return false;
  indexed_ = true;
  if (!reader_.failure().empty()) return false;
  const comparison::ComparisonReport& report = reader_.index().report;
  lines_ = report.totals;
  // The total's row count comes from the report, its amounts from adding up the lines.
  comparison::PeriodCompanyTotals all;
  all.rows = report.rows;
  for (const auto& t : report.totals) all.amounts += t.amounts;
  lines_.push_back(all);
  order_.resize(lines_.size());
  std::iota(order_.begin(), order_.end(), 0);
  return true;
}

std::string SummaryTable::Busy(int& percent) const {
  percent = reader_.percent();
  return indexed_ ? "" : "Leyendo el archivo de comparación…";
}

}  // namespace ampgen
