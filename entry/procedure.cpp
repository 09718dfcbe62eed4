#include "entry/procedure.h"

#include <climits>
#include <cstring>

#include "platform/host/payhost.h"
#include "records/file_names.h"
#include "records/zero_terminated.h"

namespace ampgen {

Procedure::Procedure(toolkit::Toolkit& toolkit) : toolkit_(toolkit), files_(CallingThreadFiles()) {}

// Step 1: the first call on a thread binds that thread's instances of the
// three files, in this order.
bool Procedure::BindThreadFiles() {
  switch (files_.binding_state) {
    case ThreadFiles::kBound:
      return true;
    case ThreadFiles::kUnbound:
      files_.Bind();
      return true;
    default:
      // A call while this thread is still binding its files: its instances
      // are not there to work with.
      toolkit_.RunTimeError(kErrorBindingInProgress);
      return false;
  }
}

// Step 2.
void Procedure::ClearState() {
  LocalResponse = 0;
  WindowShown = false;
  FirstRefreshDone = false;
  std::memset(LOC_PATH, 0, sizeof LOC_PATH);
  std::memset(batch_directory_part, 0, sizeof batch_directory_part);
  auto& row = queue.buffer();
  row.SetName({});
  row.qma.DATE = 0;
  row.qma.TIME = 0;
  row.qma.SIZE = 0;
  row.qma.ATTRIB = 0;
  row.qma.MARCA = 0;
  queue.Free();
  LOC_TIPO_AMA = 0;
}

void Procedure::AddToQueue(const platform::ListedEntry& entry, bool marked, std::optional<std::string_view> shown) {
  auto& row = queue.buffer();
  row.SetName(entry.name);
  if (shown) row.qma.NAME = records::Latin1Characters(*shown);
  row.qma.DATE = entry.date;
  row.qma.TIME = entry.time;
  row.qma.SIZE = static_cast<std::int32_t>(entry.size > INT32_MAX ? INT32_MAX : entry.size);
  row.qma.ATTRIB = entry.attributes;
  // Whatever the buffer last held.
  row.qma.MARCA = marked ? 1 : 0;
  queue.Add();
}

bool Procedure::PrepareWithoutWindow() {
  if (!BindThreadFiles()) return false;
  ClearState();
  batch_separator_position = 0;
  batch_record_count = 0;
  LOC_TOTAL = 0;
  LOC_CONTADOR = 0;
  wrk.Clear();
  return true;
}

void Procedure::Call() {
  if (!BindThreadFiles()) {
    GLOBALREQUEST = 0;
    GLOBALRESPONSE = 2;  // the host always receives response 2
    return;
  }
  ClearState();
  CreateSelectionWindow();  // step 3
  // Step 4.
  batch_separator_position = 0;
  batch_record_count = 0;
  LOC_TOTAL = 0;
  LOC_CONTADOR = 0;
  wrk.Clear();
  try {
    // Step 5: the request is read but not acted on.
    [[maybe_unused]] const unsigned char request = GLOBALREQUEST;
    LocalResponse = 2;
    GLOBALREQUEST = 0;
    GLOBALRESPONSE = 0;
    // Step 6.
    if (toolkit_.LastKeyCode() == 2) toolkit_.SetLastKeyCode(0);
    OpenSelectionWindow();  // step 7
    // Step 8: the mask is the data directory followed by the name pattern.
    const std::string mask = std::string(records::TrimTrailingBlanks(records::ZView(GLO_PATH))) + "am*.dat";
    records::ZAssign(LOC_PATH, mask);
    EventLoop();  // step 9
    ReturnToHost();
  } catch (const ExitPoint&) {
  }
  ExitSteps();
}

void Procedure::OpenSelectionWindow() {
  window->Open();
  WindowShown = true;
  window->RegisterAlertKey(kAlertKeyAltF12);
  window->RegisterAlertKey(kAlertKeyCtrlD);
}

void Procedure::ReturnToHost() {
  if (WindowShown) window->Close();
  queue.Free();
  GLOBALRESPONSE = LocalResponse != 0 ? static_cast<unsigned char>(LocalResponse & 0xFF) : 2;
  throw ExitPoint{};
}

void Procedure::ExitSteps() {
  window->EndEventLoop();
  // The work record needs no releasing of its own.
  window.reset();  // disposes of the window
  list_source.reset();
  queue.Free();
}

void Procedure::ProgressStep() {
  ++LOC_CONTADOR;
  // Formed in 64 bits: a 32-bit product would overflow past 21,474,836
  // records. The division drops the fraction.
  GLO_TREG = static_cast<std::int32_t>(static_cast<std::int64_t>(LOC_CONTADOR) * 100 / LOC_TOTAL);
  if (window) window->Display();
}

}  // namespace ampgen
