// The selection window's event loop, the module's one main loop, and the
// redisplay of the window.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "entry/procedure.h"
#include "platform/listing/directory_listing.h"
#include "records/data_place.h"
#include "records/zero_terminated.h"
#include "window/directory_list_source.h"
#include "window/selection_window.h"

namespace ampgen {
namespace {

// The beep of a refused input.
constexpr int kBeepFrequency = 150;
constexpr int kBeepDuration = 16;

// "Invertir Marcas": the absolute value of the mark less one, both taken on
// the mark read as a signed 8-bit number (so 2 becomes 1 and 255 becomes 2).
std::uint8_t InvertedMark(std::uint8_t mark) {
  const auto difference = static_cast<std::int8_t>(static_cast<std::int8_t>(mark) - 1);
  return static_cast<std::uint8_t>(std::abs(static_cast<int>(difference)));
}

}  // namespace

void Procedure::RefreshWindow() {
  if (!window || window->InAcceptAllPass()) return;
  window->Display();
}

void Procedure::EventLoop() {
  toolkit::Event event{};
  while (window->NextEvent(event)) {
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
      default: break;
    }
    if (event.kind != toolkit::EventKind::kAccepted) continue;

    switch (event.control) {
      case control::kPath: {
        queue.Free();
        for (const auto& entry : records::ListPlace(records::ZView(LOC_PATH), platform::kAttributeDirectory)) {
          auto& row = queue.buffer();
          row.SetName(entry.name);
          row.qma.DATE = entry.date;
          row.qma.TIME = entry.time;
          row.qma.SIZE = static_cast<std::int32_t>(entry.size > INT32_MAX ? INT32_MAX : entry.size);
          row.qma.ATTRIB = entry.attributes;
          // A fresh listing starts unmarked, whatever the buffer last held.
          row.qma.MARCA = 0;
          queue.Add();
        }
        static_cast<DirectoryListSource&>(*list_source).Listed();
        RefreshWindow();
        break;
      }
      case control::kCancel:
        LocalResponse = 2;
        window->PostClose();
        break;
      case control::kUnmark: {
        const int rows = queue.Records();
        for (int i = 1; i <= rows; ++i) {
          queue.Get(i);
          qma().MARCA = 0;
          queue.Put();
        }
        RefreshWindow();
        break;
      }
      case control::kInvert: {
        const int rows = queue.Records();
        for (int i = 1; i <= rows; ++i) {
          queue.Get(i);
          qma().MARCA = InvertedMark(qma().MARCA);
          queue.Put();
        }
        RefreshWindow();
        break;
      }
      case control::kProcess: ProcessMarked(); break;
      default: break;
    }
  }
}

}  // namespace ampgen
