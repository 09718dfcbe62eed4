// The `ampgen` command-line tool: record files in and out of CSV, the batch
// run without a window and the undoing of its emptying, a sample data set
// and the differences report.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "records/postgres/superuser_warning.h"
#include "tools/ampgen/command_line_words.h"
#include "tools/ampgen/consolidate_command.h"
#include "tools/ampgen/copy_command.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/export_command.h"
#include "tools/ampgen/import_command.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/report_command.h"
#include "tools/ampgen/restore_command.h"
#include "tools/ampgen/sample_command.h"
#include "tools/ampgen/secrets_hidden_output.h"
#include "tools/ampgen/verbose.h"

namespace {

using namespace ampgen::cli;

const std::vector<std::string> kFormatWords{"current", "previous", "comparison"};

// Says on standard error that the run reached a server as a superuser.
class SuperuserWarning final : public records::SuperuserListener {
 public:
  SuperuserWarning(std::ostream& err, std::string program) : err_(err), program_(std::move(program)) {
    records::SetSuperuserListener(this);
  }
  ~SuperuserWarning() override { records::SetSuperuserListener(nullptr); }
  void ConnectedAsSuperuser(const std::string& role) override {
    err_ << program_ << ": "
         << platform::Filled(_("warning: connected to the server as %1$s, a superuser, which runs whatever a place's "
                               "tables carry with every right: connect as the office's role, which must not be one"),
                             {role})
         << "\n";
  }

 private:
  std::ostream& err_;
  std::string program_;
};

// A command's exit code, made a failure when anything it wrote to standard
// output or standard error was lost: a count or a message nobody saw.
int WithOutputChecked(int code, std::ostream& messages) {
  messages.flush();
  std::cout.flush();
  const bool out_lost = std::cout.fail() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  std::cerr.flush();
  const bool err_lost = std::cerr.fail() || std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
  if (out_lost && !err_lost) std::cerr << "ampgen: " << _("standard output cannot be written") << std::endl;
  return (out_lost || err_lost) && code == kExitOk ? kExitFailed : code;
}

}  // namespace

int main(int argc, char** argv) {
  SetUpLanguage();
  // Every message goes through here, so that none shows a password.
  SecretsHiddenOutput hidden(std::cerr);
  std::ostream err(&hidden);
  CLI::App app{
      _("ampgen: the self-assessment record files (current format AMN, previous format AMV, comparison file AMP)\n"
        "as CSV, the consolidation into the comparison file without the window, sample data and the report\n"
        "of what differs. Exit code 0 on success, 1 when the data or a file failed, 2 for a usage error.")};
  UseMessagesLanguage(app, "ampgen " AMPGEN_VERSION);
  app.require_subcommand(1);
  bool verbose = false;
  app.add_flag("--verbose", verbose, _("say after a failure's reason what the database itself said, in its own words"));
  app.fallthrough();  // --verbose goes after the command too

  ImportOptions import_options;
  auto* import = app.add_subcommand("import", _("Make a record file from a CSV file"));
  import->footer(
      _("The CSV is UTF-8, comma-separated, its first line naming the columns by their field names (ANO,MES,EMP_SS,...)\n"
        "in any order; a field without a column gets blanks or 0. Numbers are plain decimals with \".\" and at most\n"
        "the field's places. A bad value is reported with its line and column, and then nothing is written."));
  import->add_option("format", import_options.format, _("current (AMN), previous (AMV) or comparison (AMP)"))
      ->required()
      ->type_name(_("TEXT"))
      ->check(CLI::IsMember(kFormatWords));
  import->add_option("CSV", import_options.csv, _("the CSV file to read"))->required();
  import->add_option("FILE", import_options.file, _("the record file to make"))->required();
  import->add_flag("--replace", import_options.replace, _("write over FILE when it exists"));

  ExportOptions export_options;
  auto* export_ = app.add_subcommand("export", _("Write a record file as CSV"));
  export_->footer(
      _("Every record in the order the module reads the file, every field in layout order; texts without\n"
        "their trailing blanks, numbers with exactly their field's places."));
  export_->add_option("FILE", export_options.file, _("the record file to read: any of the three formats"))->required();
  export_->add_option("--output,-o", export_options.output, _("write the CSV to this file instead of standard output"));
  export_->add_flag("--replace", export_options.replace, _("write over the --output file when it exists"));

  CopyOptions copy_options;
  auto* copy = app.add_subcommand("copy", _("Copy a record file, between a directory and a server or within either"));
  copy->footer(
      _("A name is a path, or a record file on a PostgreSQL server:\n"
        "postgresql://HOST[:PORT]/DATABASE/PLACE/FILE. The copy holds every record of SOURCE, in the same\n"
        "format, and takes the name TARGET only once all of them are in."));
  copy->add_option("SOURCE", copy_options.source, _("the record file to copy: any of the three formats"))->required();
  copy->add_option("TARGET", copy_options.target, _("the record file to make"))->required();
  copy->add_flag("--replace", copy_options.replace, _("write over TARGET when it exists"));

  ConsolidateOptions consolidate_options;
  auto* consolidate = app.add_subcommand(
      "consolidate", _("Merge self-assessment files into the comparison file DIR/AMP.dat, as \"Procesar Marcados\" does"));
  consolidate->footer(
      _("The FILEs are processed in order, as the marked rows of the window's list; a previous-format file\n"
        "takes its company and branch from characters 4 to 8 of its name (amv01002.dat: company 01, branch\n"
        "002). When DIR/AMP.dat already holds rows the module asks whether to empty it: --delete and --keep\n"
        "answer beforehand; with neither, the question is asked on the terminal, and without one the run\n"
        "stops before it starts (exit code 2). The module's messages go to standard error; the counts of\n"
        "the run to standard output."));
  consolidate->add_option("--data", consolidate_options.data, _("the host's data directory, where AMP.dat is"))
      ->required();
  consolidate->add_flag("--previous", consolidate_options.previous,
                        _("the files are in the previous format (the window's check box)"));
  auto* delete_flag = consolidate->add_flag("--delete", consolidate_options.delete_existing,
                                            _("empty an existing comparison file first"));
  auto* keep_flag =
      consolidate->add_flag("--keep", consolidate_options.keep_existing, _("merge into an existing comparison file"));
  delete_flag->excludes(keep_flag);
  consolidate->add_option("FILE", consolidate_options.files, _("the self-assessment files to read"))->required();

  RestoreOptions restore_options;
  auto* restore = app.add_subcommand(
      "restore", _("Put DIR/AMP.dat back as it was before the last run that emptied it, from DIR/AMP.dat.anterior"));
  restore->footer(
      _("A run that empties the comparison file (\"Los Borra?\" answered Sí, or consolidate --delete) keeps its\n"
        "rows in AMP.dat.anterior beside it, one copy at a time. restore swaps the two: the copy becomes AMP.dat\n"
        "and the AMP.dat it replaces becomes the copy, so that a second restore undoes the first. It refuses\n"
        "while a run is merging into the comparison file."));
  restore->add_option("--data", restore_options.data, _("the host's data directory, where AMP.dat is"))->required();

  SampleOptions sample_options;
  auto* sample = app.add_subcommand("sample", _("Write a fictitious sample data set into a data directory"));
  sample->footer(
      _("For each branch, a previous-format file named so that characters 4 to 8 give company and branch\n"
        "(amv01002.dat) and a current-format file for the same employees and periods (amn01002.dat), with\n"
        "differences between the two: changed base incomes, employees in one format only. The same seed\n"
        "gives the same files."));
  sample->add_option("--data", sample_options.data, _("the data directory; made when it does not exist"))->required();
  sample->add_option("--employees", sample_options.employees, _("how many employees"))
      ->type_name(_("INT"))
      ->check(CLI::Range(1, 100000).description(platform::Filled(_("INT in [%1$s - %2$s]"), {"1", "100000"})))
      ->capture_default_str();
  sample->add_option("--seed", sample_options.seed, _("the seed of the fictitious data"))->capture_default_str();
  sample->add_flag("--replace", sample_options.replace, _("write over sample files already in the directory"));

  ReportOptions report_options;
  auto* report = app.add_subcommand("report", _("Show what differs in a comparison file"));
  report->footer(
      _("Per period and company the totals of the previous and current base income (IBC) and contribution\n"
        "(COTIZ_OBL) and their differences, then the rows whose previous and current values differ: only\n"
        "previous, only current, or changed. The previous format carries no rate or days, so those are\n"
        "not compared."));
  report->add_option("FILE", report_options.file, _("the comparison file, such as DIR/AMP.dat"))->required();
  auto* csv_flag = report->add_flag("--csv", report_options.csv, _("write CSV for a spreadsheet instead of a table"));
  auto* xlsx_option = report->add_option(
      "--xlsx", report_options.xlsx, _("write a workbook (Resumen, Solo anterior, Solo actual, Cambios, Comparación)"));
  xlsx_option->excludes(csv_flag);
  report->add_flag("--replace", report_options.replace, _("write over the --xlsx workbook when it exists"))
      ->needs(xlsx_option);

  UseMessagesLanguageInCommands(app);

  // CLI11 takes an unknown word for a missing command; name it instead.
  std::string names;
  bool known = false;
  for (const auto* sub : app.get_subcommands({})) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
    known |= argc > 1 && sub->get_name() == argv[1];
  }
  if (argc > 1 && argv[1][0] != '-' && !known) {
    err << "ampgen: " << platform::Filled(_("no command \"%1$s\" (the commands: %2$s)"), {argv[1], names}) << "\n"
        << platform::Filled(_("Try '%1$s --help' for more information."), {"ampgen"}) << "\n";
    return kExitUsage;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and the version are no errors.
    if (e.get_exit_code() == 0) return app.exit(e, std::cout, err) == 0 ? kExitOk : kExitUsage;
    // An error names the program and the command it is about.
    const std::string program = known ? "ampgen " + std::string(argv[1]) : "ampgen";
    err << program << ": " << ParseErrorText(e) << "\n"
        << platform::Filled(_("Try '%1$s --help' for more information."), {program}) << "\n";
    return kExitUsage;
  }

  SetVerbose(verbose);
  SuperuserWarning warning(err, "ampgen " + app.get_subcommands().front()->get_name());
  if (*import) return WithOutputChecked(RunImport(import_options, std::cout, err), err);
  if (*export_) return WithOutputChecked(RunExport(export_options, std::cout, err), err);
  if (*copy) return WithOutputChecked(RunCopy(copy_options, std::cout, err), err);
  if (*sample) return WithOutputChecked(RunSample(sample_options, std::cout, err), err);
  if (*consolidate) return WithOutputChecked(RunConsolidate(consolidate_options, std::cout, err), err);
  if (*restore) return WithOutputChecked(RunRestore(restore_options, std::cout, err), err);
  if (*report) {
    report_options.width = OutputWidth();
    return WithOutputChecked(RunReport(report_options, std::cout, err), err);
  }
  return kExitUsage;
}
