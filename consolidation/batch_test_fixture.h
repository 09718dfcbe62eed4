// A data directory, a procedure ready for batch runs and helpers to mark
// files in its list, for the consolidation tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/toolkit/scripted_toolkit.h"
#include "records/zero_terminated.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "window/selection_window.h"

namespace ampgen {

class BatchTest : public ::testing::Test {
 protected:
  // Whether the data place is on the test server rather than in a directory.
  virtual bool OnServer() const { return false; }

  void SetUp() override {
    if (OnServer()) server_ = std::make_unique<testsupport::ServerPlace>();
    place_ = server_ ? server_->with_slash() : dir.with_slash();
    records::ZAssign(GLO_PATH, place_);
    records::ZAssign(GLO_ANO, "1999");
    records::ZAssign(GLO_MES, "07");
    records::ZAssign(GLO_INPUT, "host input");
    records::ZAssign(GLO_OUPUT, "host output");
    GLO_TREG = 42;
    ASSERT_TRUE(procedure.PrepareWithoutWindow());
    records::ZAssign(procedure.LOC_PATH, place_ + "am*.dat");
    // A window that only records what the progress step shows.
    procedure.window = tk.CreateWindow(
        SelectionWindowDefinition(),
        {toolkit::Binding::Int32(control::kProgress, GLO_TREG), toolkit::Binding::String(control::kInput, GLO_INPUT)});
    // The failures are looked at one by one (Told), the summary and the
    // question about the other format on their own.
    procedure.ShowRunSummary = false;
    procedure.AskWhenFormatsDiffer = false;
  }

  // What the user was told: the messages shown, then the failures that the
  // end-of-run summary lists, under the module's caption.
  std::vector<std::string> Told() const {
    std::vector<std::string> out = tk.messages;
    for (const auto& f : procedure.run_failures) out.push_back("Generacion |" + f);
    return out;
  }

  // A row of the window's list, as the listing makes it.
  void List(const std::string& name, std::uint8_t mark = 1) {
    auto& row = procedure.queue.buffer();
    row.SetName(name);
    row.qma.MARCA = mark;
    procedure.queue.Add();
  }
  std::uint8_t MarkOf(int position) { return procedure.queue.at(position).qma.MARCA; }

  void RunPrevious() {
    procedure.LOC_TIPO_AMA = 1;
    procedure.ProcessMarked();
  }
  void RunCurrent() {
    procedure.LOC_TIPO_AMA = 0;
    procedure.ProcessMarked();
  }

  std::vector<records::AMP> Rows() {
    return testsupport::ReadRecords<records::AMP>(File("AMP.dat"), records::AMP_LLAVE);
  }

  // A file of the data place.
  std::string File(const std::string& name) { return place_ + name; }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerPlace> server_;
  std::string place_;
  toolkit::ScriptedToolkit tk;
  Procedure procedure{tk};
};

// Records of the two input formats with the fields the module reads.
inline records::AMN CurrentRecord(std::string_view docto, double ibc, std::string_view period = "200403") {
  auto r = testsupport::ClearedWithKey<records::AMN>(period, docto);
  r.TIPO_ID = "C";
  r.APELL_NOMB = "GARCIA LOPEZ ANA";
  testsupport::SetPacked(r.SAL_BAS, 1200000);
  testsupport::SetPacked(r.IBC, ibc);
  testsupport::SetPacked(r.TARIFA, 0.125);
  testsupport::SetPacked(r.COTIZ_OBL, 150000);
  r.DIAS_COT = 30;
  return r;
}

inline records::AMV PreviousRecord(std::string_view docto, double ibc, std::string_view caso = "00",
                                   std::string_view month = "03") {
  auto r = testsupport::Cleared<records::AMV>();
  r.ANO_P = "2004";
  r.MES_P = month;
  r.SERVICIO = "10";
  r.CASO = caso;
  r.APELLIDO = "GARCIA";
  r.NOMBRE = "ANA";
  r.DOCTO_IDENT = docto;
  testsupport::SetPacked(r.IBC, ibc);
  testsupport::SetPacked(r.VALOR, 140000);
  return r;
}

inline double Real5(const records::Packed<5, 0>& f) { return records::PackedToReal<5, 0>(f); }
inline double Real4(const records::Packed<4, 3>& f) { return records::PackedToReal<4, 3>(f); }

// The same cases on both kinds of data place: a directory and a place on the
// test server.
class BatchOnBothPlacesTest : public BatchTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool OnServer() const override { return GetParam(); }
};

inline std::string PlaceKind(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Server" : "Files"; }

}  // namespace ampgen
