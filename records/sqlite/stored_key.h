#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "records/store_backend.h"

namespace records::sqlite {

// A stored key's values kept apart from the row they came from, texts and all.
class StoredKey {
 public:
  bool empty() const { return values_.empty(); }
  void Clear() { values_.clear(); }
  void Assign(std::span<const ColumnValue> row, std::span<const std::size_t> key) {
    values_.resize(key.size());
    texts_.resize(key.size());
    for (std::size_t k = 0; k < key.size(); ++k) Assign(k, row[key[k]]);
  }
  void Assign(std::size_t k, const ColumnValue& value) {
    values_[k] = value;
    if (value.type != ColumnValue::Type::kText) return;
    texts_[k].assign(value.text);
    values_[k].text = texts_[k];
  }
  void Resize(std::size_t size) {
    values_.resize(size);
    texts_.resize(size);
  }
  // How the key of `row` compares with this one in the stored order. The
  // store's texts have no trailing blanks, so the columns' RTRIM collation
  // orders them as their bytes do.
  int CompareWith(std::span<const ColumnValue> row, std::span<const std::size_t> key) const {
    for (std::size_t k = 0; k < key.size(); ++k) {
      const ColumnValue& a = row[key[k]];
      const ColumnValue& b = values_[k];
      int order = 0;
      if (a.type == ColumnValue::Type::kText) order = a.text.compare(b.text);
      else if (a.type == ColumnValue::Type::kInteger) order = (a.integer > b.integer) - (a.integer < b.integer);
      else order = (a.real > b.real) - (a.real < b.real);
      if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
  }

 private:
  std::vector<ColumnValue> values_;
  std::vector<std::string> texts_;
};

}  // namespace records::sqlite
