/*
 * Runs whole calls of the procedure, and single progress steps, against a scripted toolkit that
 * plays the user's events and logs what is asked of it. The checks compare that log, the values
 * last shown and the host's globals with what a call must leave. Record files belong to a thread,
 * so the tests of binding start threads of their own, while the others share the files of the
 * thread that runs them.
 */
#include "entry/procedure.h"
#include "entry/thread_files_observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/host/payhost.h"
#include "platform/toolkit/scripted_toolkit.h"
#include "records/zero_terminated.h"
#include "window/selection_window.h"

namespace ampgen {
namespace {

using toolkit::Event;
using toolkit::EventKind;

// Holds copies, so that a later snapshot reveals a change. The request and response are left out
// because every call writes them.
struct HostGlobals {
  std::string ano, mes, path, input, ouput;
  std::int32_t treg;
  static HostGlobals Now() {
    return {std::string(records::ZView(GLO_ANO)),   std::string(records::ZView(GLO_MES)),
            std::string(records::ZView(GLO_PATH)),  std::string(records::ZView(GLO_INPUT)),
            std::string(records::ZView(GLO_OUPUT)), GLO_TREG};
  }
  bool operator==(const HostGlobals&) const = default;
};

class ProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records::ZAssign(GLO_ANO, "1999");
    records::ZAssign(GLO_MES, "07");
    // The trailing blanks are there to be trimmed: the mask must come out as
    // "/datos/nomina/am*.dat", while the global itself keeps them.
    records::ZAssign(GLO_PATH, "/datos/nomina/   ");
    records::ZAssign(GLO_INPUT, "/datos/nomina/amn-host.dat");
    records::ZAssign(GLO_OUPUT, "host output");
    GLO_TREG = 42;
  }

  std::vector<std::string> RunCall() {
    Procedure procedure(tk);
    procedure.Call();
    return tk.log;
  }

  toolkit::ScriptedToolkit tk;
};

TEST_F(ProcedureTest, AnswersResponseTwoWhateverTheRequestAndHowTheWindowCloses) {
  for (unsigned char request : {0, 1, 7, 255}) {
    for (bool cancel : {true, false}) {
      toolkit::ScriptedToolkit local;
      GLOBALREQUEST = request;
      // A value the call never gives, so that the 2 found afterwards must have been written by it.
      GLOBALRESPONSE = 99;
      if (cancel) local.Feed({EventKind::kAccepted, control::kCancel});
      else local.Feed({EventKind::kCloseWindow, 0});  // the window's own close control
      Procedure procedure(local);
      procedure.Call();
      EXPECT_EQ(0, GLOBALREQUEST);
      EXPECT_EQ(2, GLOBALRESPONSE);
      // Cancel closes by posting a close event; the window's own close control brings that event
      // itself, so nothing is posted.
      EXPECT_EQ(cancel, std::count(local.log.begin(), local.log.end(), "PostClose") == 1);
      EXPECT_EQ(0, std::count(local.log.begin(), local.log.end(), "ScriptExhausted"));
    }
  }
}

TEST_F(ProcedureTest, RunsTheStartAndExitStepsInOrder) {
  tk.last_key_code = 2;
  tk.Feed({EventKind::kAccepted, control::kCancel});
  const auto log = RunCall();
  // Close comes from ReturnToHost, which then throws to leave the call; EndEventLoop and Dispose
  // come from ExitSteps, which runs after the catch. The alert keys are logged in decimal: 0x047B
  // is 1147 and 0x0244 is 580.
  EXPECT_EQ((std::vector<std::string>{
                "CreateWindow(Archivos de Autoliquidacion)",
                "SetLastKeyCode(0)",
                "Open",
                "RegisterAlertKey(1147)",
                "RegisterAlertKey(580)",  // Ctrl+D: the differences window
                "Display",                // the first refresh, on the opened event
                "Select(1)",              // the focus on the check box
                "PostClose",
                "Close",
                "EndEventLoop",
                "Dispose",
            }),
            log);
}

TEST_F(ProcedureTest, KeepsALastKeyCodeOtherThanTwo) {
  tk.last_key_code = 3;
  RunCall();
  EXPECT_EQ(3, tk.last_key_code);
  EXPECT_EQ(0, std::count(tk.log.begin(), tk.log.end(), "SetLastKeyCode(0)"));
}

TEST_F(ProcedureTest, ShowsTheMaskFromTheFirstRefreshAndChangesNoGlobal) {
  const HostGlobals before = HostGlobals::Now();
  RunCall();
  EXPECT_EQ("/datos/nomina/am*.dat", tk.shown[control::kPath]);
  EXPECT_EQ("0", tk.shown[control::kTipoAma]);
  EXPECT_EQ("42", tk.shown[control::kProgress]);
  EXPECT_EQ("/datos/nomina/amn-host.dat", tk.shown[control::kInput]);
  EXPECT_EQ("0 rows", tk.shown[control::kList]);
  EXPECT_TRUE(before == HostGlobals::Now());
}

TEST_F(ProcedureTest, MaskOfAnEmptyOrLongDataDirectory) {
  records::ZAssign(GLO_PATH, "");
  RunCall();
  EXPECT_EQ("am*.dat", tk.shown[control::kPath]);

  // A directory far longer than 53 characters keeps its pattern.
  const std::string deep = "/home/usuario/Documentos/Nomina/Autoliquidaciones/2004/Diciembre/";
  records::ZAssign(GLO_PATH, deep);
  // A fresh toolkit, so that the mask shown cannot be left over from the first call.
  toolkit::ScriptedToolkit again;
  Procedure procedure(again);
  procedure.Call();
  EXPECT_EQ(deep + "am*.dat", again.shown[control::kPath]);
}

TEST_F(ProcedureTest, ProgressCountsEveryRecordAsAWholePercentage) {
  Procedure procedure(tk);
  // The total must be set before any step, since ProgressStep divides by it. No window exists
  // here, so only the percentage is worked out.
  procedure.LOC_TOTAL = 4;
  for (int i = 0; i < 4; ++i) procedure.ProgressStep();
  procedure.LOC_TOTAL = 1;
  // ProgressStep only ever adds to the counter, so each new total needs it set back.
  procedure.LOC_CONTADOR = 0;
  procedure.ProgressStep();
  procedure.LOC_TOTAL = 3;
  procedure.LOC_CONTADOR = 0;
  std::vector<int> thirds;
  for (int i = 0; i < 3; ++i) {
    procedure.ProgressStep();
    thirds.push_back(GLO_TREG);
  }
  // The fraction is dropped: 100 / 3 gives 33, 200 / 3 gives 66 and 300 / 3 gives 100.
  EXPECT_EQ((std::vector<int>{33, 66, 100}), thirds);
}

TEST_F(ProcedureTest, ProgressNeverOverflowsOnHugeFiles) {
  Procedure procedure(tk);
  procedure.LOC_TOTAL = 30'000'000;
  // The step raises the counter to 21,474,837, whose product with 100 is 2,147,483,700, above the
  // 32-bit limit of 2,147,483,647. Divided by 30,000,000 it gives 71.
  procedure.LOC_CONTADOR = 21'474'837 - 1;  // the next product passes 2^31
  procedure.ProgressStep();
  EXPECT_EQ(71, GLO_TREG);
  procedure.LOC_CONTADOR = 30'000'000 - 1;
  procedure.ProgressStep();
  EXPECT_EQ(100, GLO_TREG);
}

TEST_F(ProcedureTest, ProgressRedisplaysTheWholeWindowForEveryRecord) {
  tk.FeedAction([] {});
  Procedure procedure(tk);
  procedure.window =
      tk.CreateWindow(SelectionWindowDefinition(), {toolkit::Binding::Int32(control::kProgress, GLO_TREG)});
  procedure.LOC_TOTAL = 4;
  // Drops the entry for the window's creation, leaving only what the steps log.
  tk.log.clear();
  for (int i = 0; i < 4; ++i) procedure.ProgressStep();
  EXPECT_EQ((std::vector<std::string>(4, "Display")), tk.log);
  EXPECT_EQ((std::vector<int>{25, 50, 75, 100}), tk.progress_shown);
}

// One log for the whole program, because the observer is a plain function pointer and cannot carry
// a test's own object. The mutex is needed as the events arrive on the threads that bind.
struct BindingLog {
  std::mutex mutex;
  std::vector<std::string> events;
  static BindingLog& Get() {
    static BindingLog log;
    return log;
  }
  static void Observe(std::string_view layout, InstanceEvent event) {
    std::lock_guard lock(Get().mutex);
    Get().events.push_back(std::string(event == InstanceEvent::kBound ? "bind " : "destroy ") + std::string(layout));
  }
};

TEST_F(ProcedureTest, BindsEachThreadsFilesOnItsFirstCallAndDestroysThemWhenItEnds) {
  BindingLog::Get().events.clear();
  SetInstanceObserver(&BindingLog::Observe);
  std::vector<std::string> during;
  // A new thread, because the test's own may have bound its files in an earlier test and would
  // then report nothing.
  std::thread caller([&] {
    for (int call = 0; call < 2; ++call) {
      toolkit::ScriptedToolkit local;
      Procedure(local).Call();
    }
    std::lock_guard lock(BindingLog::Get().mutex);
    // Copied while the thread still lives, so it shows that two calls bind once and destroy
    // nothing.
    during = BindingLog::Get().events;
    EXPECT_EQ(ThreadFiles::kBound, CallingThreadFiles().binding_state);
  });
  caller.join();
  std::thread bystander([] {});  // never calls: binds and destroys nothing
  bystander.join();
  SetInstanceObserver(nullptr);
  EXPECT_EQ((std::vector<std::string>{"bind AMV", "bind AMN", "bind AMP"}), during);
  // Read without the lock, as both threads have been joined, and the caller's files were destroyed
  // before its join returned.
  const auto& all = BindingLog::Get().events;
  ASSERT_EQ(6u, all.size());
  EXPECT_EQ((std::vector<std::string>{"destroy AMV", "destroy AMN", "destroy AMP"}),
            std::vector<std::string>(all.begin() + 3, all.end()));
}

TEST_F(ProcedureTest, ThreadsHaveTheirOwnRecordBuffersAndCallsOnOneThreadShareThem) {
  toolkit::ScriptedToolkit local;
  Procedure here(local);
  here.Call();
  // Needs no call of its own: the files were bound by the first call on this thread.
  Procedure here_again(local);
  EXPECT_EQ(&here.amp(), &here_again.amp());
  records::AMP* main_buffer = &here.amp();
  std::thread other([&] {
    toolkit::ScriptedToolkit other_tk;
    Procedure there(other_tk);
    there.Call();
    EXPECT_NE(main_buffer, &there.amp());
  });
  other.join();
}

TEST_F(ProcedureTest, ReportsErrorFourElevenWhileTheThreadIsStillBinding) {
  std::thread caller([] {
    // Set on a thread of its own, since the state would stay and make every later call on that
    // thread be refused.
    CallingThreadFiles().binding_state = ThreadFiles::kBinding;
    toolkit::ScriptedToolkit local;
    GLOBALREQUEST = 5;
    Procedure(local).Call();
    // The error is the only entry: the call is turned away before a window is created.
    EXPECT_EQ((std::vector<std::string>{"RunTimeError(411)"}), local.log);
    EXPECT_EQ(0, GLOBALREQUEST);
    EXPECT_EQ(2, GLOBALRESPONSE);
  });
  caller.join();
}

}  // namespace
}  // namespace ampgen
