// The selection window's event loop, the module's one main loop, and the
// redisplay of the window.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "entry/procedure.h"
#include "platform/listing/directory_listing.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/zero_terminated.h"
#include "window/directory_list_source.h"
#include "window/selection_window.h"

namespace ampgen {
namespace {

// The beep of a refused input.
constexpr int kBeepFrequency = 150;
constexpr int kBeepDuration = 16;
// What a directory named alone lists.
constexpr const char* kPattern = "am*.dat";

// "Invertir Marcas": the absolute value of the mark less one, both taken on
// the mark read as a signed 8-bit number (so 2 becomes 1 and 255 becomes 2).
std::uint8_t InvertedMark(std::uint8_t mark) {
  const auto difference = static_cast<std::int8_t>(static_cast<std::int8_t>(mark) - 1);
  return static_cast<std::uint8_t>(std::abs(static_cast<int>(difference)));
}

// A path that names a directory or a place, with no pattern after it.
bool NamesPlace(const std::string& path) {
  if (path.empty()) return false;
  if (records::IsOnServer(path)) return path.back() == '/';
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void Procedure::ListDirectory() {
  // A directory alone lists its self-assessment files, and the entry shows
  // the mask that did.
  if (const std::string path(records::ZView(LOC_PATH)); NamesPlace(path)) {
    const std::string mask = path + (path.back() == '/' ? "" : "/") + kPattern;
    if (records::ZFits<sizeof LOC_PATH>(mask)) records::ZAssign(LOC_PATH, mask);
  }
  queue.Free();
  // A fresh listing starts unmarked.
  for (const auto& entry : records::ListPlace(records::ZView(LOC_PATH), platform::kAttributeDirectory))
    AddToQueue(entry, false);
  // Nothing listed: say so when the directory itself is not there.
  std::string missing;
  const std::string directory = DirectoryPartOf(records::ZView(LOC_PATH));
  if (queue.Records() == 0 && !directory.empty()) {
    if (const records::Status there = records::CheckPlace(directory); !there.ok())
      missing = records::IsOnServer(directory) ? "No se puede leer " + directory + ": " + there.reason()
                                               : "La carpeta " + directory + " no existe";
  }
  static_cast<DirectoryListSource&>(*list_source).Listed(missing);
}

void Procedure::RelistKeepingMarks() {
  if (!list_source) return;  // no list: a run from the command line
  std::vector<std::pair<std::string, std::uint8_t>> marked;
  for (int i = 1; i <= queue.Records(); ++i)
    if (const auto& row = std::as_const(queue).at(i); row.qma.MARCA != 0)
      marked.emplace_back(row.FullName(), row.qma.MARCA);
  ListDirectory();
  for (int i = 1; i <= queue.Records(); ++i) {
    const std::string_view name = std::as_const(queue).at(i).FullName();
    const auto was = std::find_if(marked.begin(), marked.end(), [&](const auto& m) { return m.first == name; });
    if (was == marked.end()) continue;
    queue.Get(i);
    qma().MARCA = was->second;
    queue.Put();
  }
  RefreshWindow();
}

void Procedure::RefreshWindow() {
  if (!window || window->InAcceptAllPass()) return;
  window->Display();
}

void Procedure::EventLoop() {
  toolkit::Event event{};
  while (window->NextEvent(event)) {
    if (event.kind == toolkit::EventKind::kAccepted) ControlAccepted(event.control);
    else WindowEvent(event);
  }
}

// What happens to the window, or a key, rather than what a control did.
void Procedure::WindowEvent(const toolkit::Event& event) {
  switch (event.kind) {
    case toolkit::EventKind::kOpenWindow:
      if (!FirstRefreshDone) {
        RefreshWindow();
        FirstRefreshDone = true;
      }
      window->Select(control::kTipoAma);
      break;
    case toolkit::EventKind::kGainFocus:
      RefreshWindow();
      FirstRefreshDone = true;
      break;
    case toolkit::EventKind::kRejected:
      toolkit_.Beep(kBeepFrequency, kBeepDuration);
      window->Display(event.control);
      window->Select(event.control);
      break;
    case toolkit::EventKind::kAlertKey:
      if (toolkit_.LastKeyCode() == kAlertKeyCtrlD) ShowDifferences();
      break;
    default:
      break;
  }
}

void Procedure::ControlAccepted(int number) {
  switch (number) {
    case control::kPath:
      ListDirectory();
      RefreshWindow();
      break;
    case control::kCancel:
      LocalResponse = 2;
      window->PostClose();
      break;
    case control::kUnmark:
      UnmarkAll();
      RefreshWindow();
      break;
    case control::kInvert:
      InvertMarks();
      RefreshWindow();
      break;
    case control::kProcess:
      ProcessMarked();
      break;
    default:
      break;
  }
}

void Procedure::UnmarkAll() {
  const int rows = queue.Records();
  for (int i = 1; i <= rows; ++i) {
    queue.Get(i);
    qma().MARCA = 0;
    queue.Put();
  }
}

void Procedure::InvertMarks() {
  const int rows = queue.Records();
  for (int i = 1; i <= rows; ++i) {
    queue.Get(i);
    // The comparison file is never marked.
    qma().MARCA = list_source->Markable(i) ? InvertedMark(qma().MARCA) : 0;
    queue.Put();
  }
}

}  // namespace ampgen
