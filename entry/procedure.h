// The module's one procedure. An object lives for one call of AMPGEN: it
// holds all of the call's working state, and its member functions are the
// routines, which take no arguments, return nothing and work on that state.
//
// The routines are defined beside the part of the module they belong to:
// the start and exit steps and the progress step here, the selection window
// and its event loop in window/, the batch run with its readers and writer in
// consolidation/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry/thread_files.h"
#include "entry/work_record.h"
#include "platform/listing/directory_listing.h"
#include "platform/queue/memory_queue.h"
#include "platform/toolkit/toolkit.h"
#include "records/file_state.h"
#include "records/layouts/qma_row.h"
#include "records/status.h"
#include "records/store_options.h"

namespace ampgen {

struct FileLook;  // consolidation/marked_file_looks.h

// What a batch run did, for a caller that reports it (the command-line tool).
struct RunCounts {
  int files_done = 0;    // marked files read to their end, or reported empty
  int files_failed = 0;  // marked files that could not be read, left marked
  long long records_read = 0;
  long long records_taken = 0;
  long long rows_added = 0;
  long long rows_updated = 0;
  bool ended_early = false;    // the comparison file failed and the run stopped
  int files_empty = 0;         // of the files done, those without records
  bool emptied = false;        // the run emptied the comparison file, keeping a copy
  long long rows_emptied = 0;  // the rows it held then
  long long rows_after = -1;   // the comparison file's rows when the run closed it; -1 when not known
};

class Procedure {
 public:
  explicit Procedure(toolkit::Toolkit& toolkit);
  Procedure(const Procedure&) = delete;
  Procedure& operator=(const Procedure&) = delete;

  // One call of AMPGEN: the start sequence, the event loop, ReturnToHost and
  // the exit steps.
  void Call();

  // The routines.
  void OpenSelectionWindow();
  [[noreturn]] void ReturnToHost();
  void ProgressStep();
  void RefreshWindow();
  void ProcessMarked();
  void ProcessMarkedFile();
  // Before a run: when marked files are in the other format than the check
  // box says, asks whether to run them in two passes or to switch it, by
  // what the looks found; false when the user would rather not run
  // (format_question.cpp).
  bool AskAboutOtherFormat(const std::vector<FileLook>& looks);
  // Without asking: two passes when the looks found both formats, else the
  // check box set to the one they found.
  void TakeFormatsFromFiles(const std::vector<FileLook>& looks);
  void ReadCurrentFormat();
  void ReadPreviousFormat();
  void WriteComparisonRow();
  void FillComparisonValues();
  // The differences window over the comparison file of the host's data
  // directory, or a message saying why there is none (window/).
  void ShowDifferences();
  // The start of both readers' pass (the buffer at its lowest, Set by the
  // key, the reading ahead), and its Next: false when the Set fails, after
  // the last record, or when a Next fails, the failure's reason kept in
  // batch_read_status (reader_steps.cpp).
  bool StartReading(records::KeyedRecordStore& file, std::size_t key);
  bool NextRecord(records::KeyedRecordStore& file);
  // Runs a reader's steps for one record until they return false, with the
  // writes of WriteComparisonRow carried out by the comparison file as one
  // merge of the whole file (comparison_writer.cpp).
  bool MergeIntoComparisonFile(const std::function<bool()>& one_record, bool in_key_order);

  // The steps of the start sequence before the window opens (1 to 4), for a
  // caller that runs the batch without a window; false when the thread's
  // record files could not be bound.
  bool PrepareWithoutWindow();

  // The calling thread's record files and their buffers.
  records::RecordFile<records::AMP>& AMPFile() { return *files_.AMP; }
  records::RecordFile<records::AMN>& AMNFile() { return *files_.AMN; }
  records::RecordFile<records::AMV>& AMVFile() { return *files_.AMV; }
  records::AMP& amp() { return files_.AMP->buffer(); }
  records::AMN& amn() { return files_.AMN->buffer(); }
  records::AMV& amv() { return files_.AMV->buffer(); }
  // The directory queue's row buffer.
  records::QMA& qma() { return queue.buffer().qma; }
  // Adds a file to the directory queue, the one way rows get there: its
  // whole name opens it, and QMA:NAME holds the start of `shown` (of the
  // listed name itself when not given). A listing starts unmarked; the command
  // line marks the files it names.
  void AddToQueue(const platform::ListedEntry& entry, bool marked,
                  std::optional<std::string_view> shown = std::nullopt);

  toolkit::Toolkit& toolkit() { return toolkit_; }

  // The procedure state.
  std::uint8_t LOC_TIPO_AMA = 0;  // 1: previous format; anything else: current format
  char LOC_PATH[255] = {};        // the directory mask
  platform::MemoryQueue<records::DirectoryRow> queue;
  WorkRecord wrk{};
  std::int32_t LOC_TOTAL = 0;
  std::int32_t LOC_CONTADOR = 0;
  std::int32_t LocalResponse = 0;
  bool WindowShown = false;
  bool FirstRefreshDone = false;
  std::unique_ptr<toolkit::Window> window;
  std::unique_ptr<toolkit::ListSource> list_source;  // the directory queue as the window's list shows it
  // The batch run's working values, which last for the whole call.
  char batch_directory_part[255] = {};
  double batch_separator_position = 0;
  double batch_record_count = 0;
  // How the file in hand went: a failed read of the input file, a failed
  // write of the comparison file. The readers stop at either.
  records::Status batch_read_status;
  records::Status batch_write_status;
  RunCounts counts;  // over every run of the call
  // The comparison file and its copy as the last run left them, under its
  // lock: what its "Deshacer" may swap.
  records::FileState run_left_comparison, run_left_copy;
  RunCounts file_counts;  // the file in hand's share, added to `counts` once it is committed
  // What went wrong in the last run, one text per failed file (and the
  // failure that stopped it), as the end-of-run summary lists them.
  std::vector<std::string> run_failures;
  // One per failure, in the same order: what the store itself said of it,
  // in its own words (often English); empty when it said nothing more.
  std::vector<std::string> run_failure_details;
  // How long the batch run's files, and its run lock, wait for another
  // program's lock before the run says it could not have it.
  int batch_lock_wait_ms = records::kDefaultLockWaitMs;
  // Whether a run ends with one message that sums up what it did; the
  // command-line tool reports in its own way.
  bool ShowRunSummary = true;
  // Whether a run first asks about marked files in the other format; the
  // command-line tool says the format with --previous.
  bool AskWhenFormatsDiffer = true;
  // Whether the marked files' formats are read from them rather than from
  // the check box: the command-line tool's --auto.
  bool FormatsFromFiles = false;
  // Whether the run in hand goes in two passes: the previous-format files
  // with the check box set, then the current-format ones with it clear.
  bool batch_two_passes = false;
  // "archivo 2 de 3": which of the marked files is in hand, shown with the progress.
  char batch_progress_label[40] = {};

 private:
  // While MergeIntoComparisonFile runs: where WriteComparisonRow hands its row.
  records::MergeSink* comparison_sink_ = nullptr;
  struct ExitPoint {};  // where ReturnToHost leaves to

  bool BindThreadFiles();
  void ClearState();
  void CreateSelectionWindow();  // defined with the window
  void EventLoop();              // defined with the window
  // Of the loop: what came to the window, and what one of its controls did.
  void WindowEvent(const toolkit::Event& event);
  void ControlAccepted(int number);
  void UnmarkAll();      // "Desmarcar"
  void InvertMarks();    // "Invertir Marcas"
  void ListDirectory();  // the path entry accepted: the list made afresh
 public:
  // After a run, or its undoing: the list made afresh, each file that was
  // marked still marked (window/).
  void RelistKeepingMarks();

 private:
  void ExitSteps();
  // Defined with the batch run: the summary of the run since `before`, of
  // its first pass up to `between` when it went in two; and the undoing of
  // an emptying.
  void EndOfRun(const RunCounts& before, const RunCounts* between);
  void UndoEmptying();
  int MarkedRows() const;  // rows of the list marked 1

  toolkit::Toolkit& toolkit_;
  ThreadFiles& files_;
};

// The key that the window reports to the event loop as an alert: F12 with
// the Alt modifier (virtual key 0x7B plus modifier value 0x0400).
inline constexpr int kAlertKeyAltF12 = 0x047B;
// The key that opens the differences window at any time: Ctrl+D (virtual
// key 0x44 plus modifier value 0x0200).
inline constexpr int kAlertKeyCtrlD = 0x0244;
// The run-time error of a call that finds its thread still binding its files.
inline constexpr int kErrorBindingInProgress = 411;

}  // namespace ampgen
