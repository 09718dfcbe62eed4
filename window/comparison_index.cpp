#include "window/comparison_index.h"

#include <algorithm>
#include <cstring>

#include "records/layouts/latin1.h"

namespace ampgen {
namespace {

using comparison::RowClass;

// How often a reading says how far it is and asks whether to go on.
constexpr std::uint32_t kReportEvery = 4096;

int Percent(std::int64_t done, std::int64_t expected) {
  return expected <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(99, done * 100 / expected));
}

// ISO-8859-1 folded for comparing as a clerk reads: case and accents do
// not count, and Ñ comes after N. Letters go to even places from 0x61 on,
// so that Ñ has the odd one after N; other bytes keep their order below.
struct Folding {
  std::array<std::uint8_t, 256> map{};
  Folding() {
    for (int b = 0; b < 256; ++b) map[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b < 0x61 ? b : 0xC0 + (b & 0x3F));
    auto letter = [](char c) { return static_cast<std::uint8_t>(0x61 + 2 * (c - 'A')); };
    for (char c = 'A'; c <= 'Z'; ++c) {
      map[static_cast<unsigned char>(c)] = letter(c);
      map[static_cast<unsigned char>(c - 'A' + 'a')] = letter(c);
    }
    // The accented letters of ISO-8859-1, capital and small, by their base.
    const char* const bases = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPS";
    for (int i = 0; i < 32; ++i) {
      const char base = bases[i];
      if (base < 'A' || base > 'Z') continue;
      map[static_cast<std::size_t>(0xC0 + i)] = letter(base);
      map[static_cast<std::size_t>(0xE0 + i)] = letter(base);
    }
    map[0xD1] = map[0xF1] = static_cast<std::uint8_t>(letter('N') + 1);  // Ñ ñ
    // A search finds Ñ where N is typed, as accents are not typed either.
    search = map;
    search[0xD1] = search[0xF1] = letter('N');
  }
  std::array<std::uint8_t, 256> search{};  // for finding: Ñ is N too
};
const Folding kFolding;

template <std::size_t N>
void Fold(const records::Text<N>& text, std::uint8_t* out, const std::array<std::uint8_t, 256>& map = kFolding.map) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&text);
  for (std::size_t i = 0; i < N; ++i) out[i] = map[bytes[i]];
}

std::string FoldedSearch(const std::string& utf8) {
  std::string folded = records::Latin1Characters(utf8);
  for (char& c : folded) c = static_cast<char>(kFolding.search[static_cast<unsigned char>(c)]);
  return folded;
}

bool Finds(const records::AMP& row, const std::string& folded) {
  if (folded.empty()) return true;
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

TextKey TextKeyOf(const records::AMP& row, RowColumn column) {
  TextKey key{};
  switch (column) {
    case RowColumn::kPeriod:
      Fold(row.ANO, key.data());
      Fold(row.MES, key.data() + sizeof row.ANO);
      break;
    case RowColumn::kCompany: Fold(row.EMP_SS, key.data()); break;
    case RowColumn::kBranch: Fold(row.SUCURSAL, key.data()); break;
    case RowColumn::kService: Fold(row.SERVICIO, key.data()); break;
    case RowColumn::kDocument: Fold(row.DOCTO_IDENT, key.data()); break;
    default: Fold(row.APELL_NOMB, key.data()); break;
  }
  return key;
}

std::int64_t NumberOf(const records::AMP& row, RowColumn column) {
  const comparison::Amounts a = comparison::AmountsOf(row);
  switch (column) {
    case RowColumn::kIbc: return a.ibc;
    case RowColumn::kIbcN: return a.ibc_n;
    case RowColumn::kIbcDiff: return a.ibc_n - a.ibc;
    case RowColumn::kCotiz: return a.cotiz;
    case RowColumn::kCotizN: return a.cotiz_n;
    default: return a.cotiz_n - a.cotiz;
  }
}

// The positions in the order of their keys, equal keys in key order.
template <class Key>
void SortedPositions(std::vector<std::pair<Key, std::uint32_t>>& keyed, bool descending,
                     std::vector<std::uint32_t>& positions) {
  std::sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
    if (a.first != b.first) return descending ? b.first < a.first : a.first < b.first;
    return a.second < b.second;
  });
  positions.clear();
  positions.reserve(keyed.size());
  for (const auto& k : keyed) positions.push_back(k.second);
}

}  // namespace

std::optional<std::string> BuildIndex(comparison::ComparisonRows& rows, std::int64_t expected,
                                      const std::atomic<bool>& stop, std::atomic<int>& percent,
                                      ComparisonIndex& index) {
  comparison::ComparisonReportBuilder builder;
  std::uint32_t position = 0;
  auto failure = rows.ReadWhile([&](const records::AMP& row) {
    if (position % kBlockRows == 0) {
      RowKey& key = index.block_keys.emplace_back();
      std::memcpy(key.data(), &row, kKeyBytes);
    }
    builder.Add(row);
    if (const RowClass c = comparison::Classify(row); c != RowClass::kSame)
      index.by_class[static_cast<std::size_t>(c)].push_back(position);
    if (++position % kReportEvery == 0) {
      percent.store(Percent(position, expected));
      return !stop.load();
    }
    return true;
  });
  index.report = builder.Finish();
  return failure;
}

bool AnsweredByIndex(const RowQuery& query) {
  return query.search.empty() && (query.column == -1 || query.column == static_cast<int>(RowColumn::kPeriod));
}

std::optional<std::string> RunQuery(comparison::ComparisonRows& rows, const RowQuery& query, std::int64_t expected,
                                    const std::function<bool()>& superseded, std::atomic<int>& percent,
                                    std::vector<std::uint32_t>& positions) {
  const std::string folded = FoldedSearch(query.search);
  const auto column = static_cast<RowColumn>(query.column);
  const bool by_number = query.column >= static_cast<int>(RowColumn::kIbc);
  std::vector<std::pair<TextKey, std::uint32_t>> texts;
  std::vector<std::pair<std::int64_t, std::uint32_t>> numbers;
  positions.clear();
  std::uint32_t position = 0;
  auto failure = rows.ReadWhile([&](const records::AMP& row) {
    const std::uint32_t at = position++;
    if (position % kReportEvery == 0) {
      percent.store(Percent(position, expected));
      if (superseded()) return false;
    }
    if (comparison::Classify(row) != query.row_class || !Finds(row, folded)) return true;
    if (query.column < 0) positions.push_back(at);
    else if (by_number) numbers.emplace_back(NumberOf(row, column), at);
    else texts.emplace_back(TextKeyOf(row, column), at);
    return true;
  });
  if (failure || superseded()) return failure;
  if (query.column < 0) {
    if (query.descending) std::reverse(positions.begin(), positions.end());
  } else if (by_number) {
    SortedPositions(numbers, query.descending, positions);
  } else {
    SortedPositions(texts, query.descending, positions);
  }
  return std::nullopt;
}

std::optional<std::string> RowPages::Open(const std::string& file, std::int32_t& rows) {
  if (!records::ZFits<records::FileNameVariable::kCapacity>(file)) return "el nombre es demasiado largo";
  name_.Assign(file);
  file_ = std::make_unique<records::RecordFile<records::AMP>>(name_);
  if (auto status = file_->Open(records::Access::kReadOnly); !status.ok()) return status.reason();
  if (auto status = file_->Records(rows); !status.ok()) return status.reason();
  return std::nullopt;
}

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
    auto status = file_->Set(records::AMP_LLAVE);
    while (status.ok() && rows.size() < kBlockRows && (status = file_->Next()).ok()) rows.push_back(file_->buffer());
    if (!status.ok() && status.code() != records::Status::Code::kEndOfFile) failure_ = status.reason();
    found = blocks_.emplace(block, std::move(rows)).first;
  }
  const std::uint32_t within = position % kBlockRows;
  return within < found->second.size() ? found->second[within] : empty_;
}

}  // namespace ampgen
