/*
 * Compares two workbooks cell by cell without loading whole sheets. Each zip member is streamed
 * from an unzip process through a buffer that hands out one XML element at a time. Sheet names are
 * compared first, then the shared strings of both files are loaded, and the sheets are walked in
 * step until the first difference, which is returned as text. The XML is matched as plain text,
 * not parsed.
 */
#include "bench/workbook_cells.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace bench {
namespace {

// A member of the workbook's zip as it streams out of unzip.
class Member {
 public:
  // Errors of unzip are discarded, so a member that does not exist reads as an empty stream.
  // SharedStrings then returns an empty list, which suits a workbook with inline strings only.
  Member(const std::string& workbook, const std::string& member)
      : pipe_(::popen(("unzip -p '" + workbook + "' '" + member + "' 2>/dev/null").c_str(), "r")) {}
  ~Member() {
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  // The text from where `open` next begins up to and with the next `close`
  // after it; false when there is none.
  bool Element(std::string_view open, std::string_view close, std::string& element) {
    std::size_t start;
    // Keeps a tail as long as `open` when reading more, so a tag split between two chunks is still
    // found.
    while ((start = buffer_.find(open, at_)) == std::string::npos)
      if (!Refill(open.size())) return false;
    at_ = start;
    std::size_t end;
    // Here everything from the start of the element is kept. Refill moves that start to the front
    // of the buffer and changes `at_`, so the search position is computed anew each time.
    while ((end = buffer_.find(close, at_ + open.size())) == std::string::npos)
      if (!Refill(0)) return false;
    element.assign(buffer_, at_, end + close.size() - at_);
    at_ = end + close.size();
    return true;
  }

 private:
  // Drops what was read, keeping `keep` bytes unexamined, and reads more.
  bool Refill(std::size_t keep) {
    // With 100 bytes buffered, `at_` at 10 and `keep` at 4, the first 96 bytes go and `at_`
    // becomes 0.
    const std::size_t from = keep == 0 ? at_ : std::max(at_, buffer_.size() - std::min(buffer_.size(), keep));
    buffer_.erase(0, from);
    at_ -= std::min(at_, from);
    char chunk[1 << 16];
    const std::size_t n = pipe_ == nullptr ? 0 : std::fread(chunk, 1, sizeof chunk, pipe_);
    buffer_.append(chunk, n);
    return n > 0;
  }

  FILE* pipe_;
  std::string buffer_;
  std::size_t at_ = 0;
};

// The value of attribute `name` in a start tag, or empty.
std::string Attribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const auto tag_end = element.find('>');
  // The space in the key keeps "r" from matching the end of a longer attribute name, and the test
  // against the tag's end keeps out matches in the content.
  const auto at = element.find(key);
  if (at == std::string::npos || at > tag_end) return "";
  const auto start = at + key.size();
  return element.substr(start, element.find('"', start) - start);
}

// The texts of every <t> in `element`, one after the other.
std::string Texts(const std::string& element) {
  std::string text;
  for (std::size_t at = 0; (at = element.find("<t", at)) != std::string::npos;) {
    // Skips longer tag names that begin with t, and also an empty "<t/>", which has no text to
    // add.
    if (element[at + 2] != '>' && element[at + 2] != ' ') {
      at += 2;
      continue;
    }
    const auto start = element.find('>', at) + 1;
    const auto end = element.find("</t>", start);
    text += element.substr(start, end - start);
    at = end;
  }
  return text;
}

std::string Between(const std::string& element, const std::string& open, const std::string& close) {
  const auto at = element.find(open);
  if (at == std::string::npos) return "";
  const auto start = at + open.size();
  return element.substr(start, element.find(close, start) - start);
}

// One cell: where it is, its string or number, its formula.
struct Cell {
  std::string ref, text, number, formula;
};

Cell Read(std::string element, const std::vector<std::string>& shared) {
  Cell cell{Attribute(element, "r"), "", "", Between(element, "<f>", "</f>")};
  const std::string type = Attribute(element, "t");
  if (type == "inlineStr") {
    // The leading quote tells a string from a number, so the text 5 and the number 5 differ, as do
    // an empty string and no string.
    cell.text = "'" + Texts(element);
  } else if (type == "s") {
    const auto index = std::strtoul(Between(element, "<v>", "</v>").c_str(), nullptr, 10);
    cell.text = "'" + (index < shared.size() ? shared[index] : "(no such shared string)");
  } else {
    cell.number = Between(element, "<v>", "</v>");
  }
  return cell;
}

bool SameNumber(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
  // The tolerance is relative: around 1000000, values may differ by up to 0.001.
  return std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), std::fabs(y));
}

std::vector<std::string> SharedStrings(const std::string& workbook) {
  std::vector<std::string> strings;
  Member member(workbook, "xl/sharedStrings.xml");
  for (std::string si; member.Element("<si>", "</si>", si);) strings.push_back(Texts(si));
  return strings;
}

std::vector<std::string> SheetNames(const std::string& workbook) {
  std::vector<std::string> names;
  Member member(workbook, "xl/workbook.xml");
  for (std::string sheet; member.Element("<sheet ", "/>", sheet);) names.push_back(Attribute(sheet, "name"));
  return names;
}

// The next cell of a sheet, empty or not: "<c .../>" or "<c ...>...</c>".
bool NextCell(Member& sheet, std::string& element) {
  // The space after "<c" keeps out "<cols>" and "<col ".
  if (!sheet.Element("<c ", ">", element)) return false;
  if (element.ends_with("/>")) return true;
  std::string rest;
  // An empty `open` matches where the start tag ended, so `rest` is the remainder of this same
  // cell.
  if (!sheet.Element("", "</c>", rest)) return false;
  element += rest;
  return true;
}

std::string SameSheet(const std::string& a, const std::string& b, const std::string& member,
                      const std::vector<std::string>& shared_a, const std::vector<std::string>& shared_b) {
  Member sa(a, member), sb(b, member);
  std::string ea, eb;
  for (long long n = 1;; ++n) {
    const bool more_a = NextCell(sa, ea), more_b = NextCell(sb, eb);
    // No cell in either sheet counts as a difference, so two members that could not be read do not
    // pass as equal.
    if (!more_a && !more_b) return n == 1 ? "no cells" : "";
    if (more_a != more_b) return "cell " + std::to_string(n) + " only in " + (more_a ? a : b);
    const Cell ca = Read(ea, shared_a), cb = Read(eb, shared_b);
    if (ca.ref != cb.ref || ca.text != cb.text || ca.formula != cb.formula || !SameNumber(ca.number, cb.number))
      return ca.ref + ": " + ea + " against " + eb;
  }
}

}  // namespace

std::string SameWorkbookCells(const std::string& a, const std::string& b) {
  const auto names = SheetNames(a);
  if (names.empty()) return a + ": no sheets";
  if (names != SheetNames(b)) return "other sheets";
  const auto shared_a = SharedStrings(a), shared_b = SharedStrings(b);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Takes the i-th name to belong to sheet i + 1, so both workbooks must number their sheet
    // files in the order of the names.
    const std::string member = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    if (auto difference = SameSheet(a, b, member, shared_a, shared_b); !difference.empty())
      return names[i] + ", " + difference;
  }
  return "";
}

}  // namespace bench
