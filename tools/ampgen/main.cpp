// The `ampgen` command-line tool: record files in and out of CSV, the batch
// run without a window and the undoing of its emptying, a sample data set
// and the differences report.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "records/superuser_warning.h"
#include "tools/ampgen/command_line_words.h"
#include "tools/ampgen/consolidate_command.h"
#include "tools/ampgen/copy_command.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/export_command.h"
#include "tools/ampgen/import_command.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/locale_output.h"
#include "tools/ampgen/report_command.h"
#include "tools/ampgen/restore_command.h"
#include "tools/ampgen/sample_command.h"
#include "tools/ampgen/secrets_hidden_output.h"
#include "tools/ampgen/standard_output.h"
#include "tools/ampgen/verbose.h"

namespace {

using namespace ampgen::cli;

// The words the import command accepts for its format. They do not pass through gettext, so a
// script's command line works the same under either language, and IsMember compares them as
// written, case included.
const std::vector<std::string> kFormatWords{"current", "previous", "comparison"};

// Says on standard error that the run reached a server as a superuser.
class SuperuserWarning final : public records::SuperuserListener {
 public:
  // Registers this object's own address, so it has to stay where it was built for as long as it
  // listens. `err` is kept by reference and must outlive it.
  SuperuserWarning(std::ostream& err, std::string program) : err_(err), program_(std::move(program)) {
    records::SetSuperuserListener(this);
  }
  // Clears the registration, so that a connection made later cannot call an object that is gone.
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

// Standard output and standard error in the locale's character set, each
// keeping the reason it could not be written (locale_output.h).
struct StandardStreams {
  // The members are initialized in the order they are declared, not in the order written here:
  // both LocaleOutput objects exist before the last two initializers put them under cout and cerr.
  // The current locale decides the conversion, so SetUpLanguage has to run first.
  StandardStreams()
      : out(STDOUT_FILENO, LocaleNeedsConversion()),
        err(STDERR_FILENO, LocaleNeedsConversion()),
        cout_before(std::cout.rdbuf(&out)),
        cerr_before(std::cerr.rdbuf(&err)) {}
  // Flushing comes first, while cout and cerr still point at the LocaleOutput objects. The old
  // buffers are then put back before those objects are destroyed; otherwise the flush of the
  // standard streams at exit would use a dead buffer.
  ~StandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(cout_before);
    std::cerr.rdbuf(cerr_before);
  }
  // These two must stay declared above the saved pointers, whose initializers take the addresses
  // of `out` and `err`.
  LocaleOutput out;
  LocaleOutput err;
  // The buffers cout and cerr had before. They belong to the standard library: they are only put
  // back, not deleted.
  std::streambuf* cout_before;
  std::streambuf* cerr_before;
};

// A command's exit code, made a failure when anything it wrote to standard
// output was lost: a count or a table nobody saw. The loss is said once,
// after `program`, with the system's reason, as other Unix programs say it.
int WithOutputChecked(int code, const std::string& program, std::ostream& messages, const StandardStreams& streams) {
  // LocaleOutput holds up to 64 KiB, so a failed write may show only at a flush: asking for the
  // lost reason earlier could miss it. `messages` goes before cerr because in main its text passes
  // on into cerr.
  std::cout.flush();
  messages.flush();
  std::cerr.flush();
  // Kept in a variable because it serves twice: as the errno for strerror and, below, in deciding
  // the exit code. The std::endl after the message pushes it out at once, so if standard error
  // fails on that very message, the check of `err` that follows sees it too.
  const int out_lost = streams.out.lost_reason();
  if (out_lost != 0)
    std::cerr << program << ": " << _("standard output cannot be written") << ": " << std::strerror(out_lost)
              << std::endl;
  // The console's prompts and progress go to standard error through C's stdio.
  const bool err_lost = streams.err.lost_reason() != 0 || std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
  const bool lost = out_lost != 0 || err_lost;
  // Only a success is turned into a failure. A count written to a full disk ends in kExitFailed
  // although the command returned kExitOk, while a command that already failed keeps its own code,
  // which says more.
  return lost && code == kExitOk ? kExitFailed : code;
}

// Every command's options, and the command that CLI11 parses them into.
struct Commands {
  // The Add functions bind CLI11's options to these fields by reference, and parsing writes into
  // them later. The object must therefore outlive the parse and must not be moved or copied in
  // between.
  ImportOptions import;
  ExportOptions export_;
  CopyOptions copy;
  ConsolidateOptions consolidate;
  RestoreOptions restore;
  SampleOptions sample;
  ReportOptions report;
  // Set by the Add functions and owned by the CLI::App, so nothing here deletes them. RunCommand
  // dereferences them, so each must be set before it runs; an App converts to true once it has
  // been parsed from the command line.
  CLI::App* import_command = nullptr;
  CLI::App* export_command = nullptr;
  CLI::App* copy_command = nullptr;
  CLI::App* consolidate_command = nullptr;
  CLI::App* restore_command = nullptr;
  CLI::App* sample_command = nullptr;
  CLI::App* report_command = nullptr;
};

// Positionals are filled in the order they are added: in "import current in.csv out.dat",
// `current` is the format, in.csv the CSV and out.dat the record file. Reordering these calls
// changes the command line.
void AddImport(CLI::App& app, Commands& c) {
  auto* import = app.add_subcommand("import", _("Make a record file from a CSV file"));
  import->footer(_(
      "The CSV is UTF-8, comma-separated, its first line naming the columns by their field names (ANO,MES,EMP_SS,...)\n"
      "in any order; a field without a column gets blanks or 0. Numbers are plain decimals with \".\" and at most\n"
      "the field's places. A bad value is reported with its line and column, and then nothing is written."));
  import->add_option("format", c.import.format, _("current (AMN), previous (AMV) or comparison (AMP)"))
      ->required()
      ->type_name(_("TEXT"))
      ->check(CLI::IsMember(kFormatWords));
  import->add_option("CSV", c.import.csv, _("the CSV file to read; - for standard input"))->required();
  import->add_option("FILE", c.import.file, _("the record file to make"))->required();
  import->add_flag("--replace", c.import.replace, _("write over FILE when it exists"));
  c.import_command = import;
}

// The output bound here is read twice: by the command itself and by RunCommand, which turns the
// locale's conversion off when it names standard output.
void AddExport(CLI::App& app, Commands& c) {
  auto* export_ = app.add_subcommand("export", _("Write a record file as CSV"));
  export_->footer(
      _("Every record in the order the module reads the file, every field in layout order; texts without\n"
        "their trailing blanks, numbers with exactly their field's places."));
  export_->add_option("FILE", c.export_.file, _("the record file to read: any of the three formats"))->required();
  export_->add_option("--output,-o", c.export_.output, _("write the CSV to this file instead of standard output (-)"));
  export_->add_flag("--replace", c.export_.replace, _("write over the --output file when it exists"));
  c.export_command = export_;
}

// SOURCE is added before TARGET, and that order alone tells the two names apart on the command
// line.
void AddCopy(CLI::App& app, Commands& c) {
  auto* copy = app.add_subcommand("copy", _("Copy a record file, between a directory and a server or within either"));
  copy->footer(
      _("A name is a path, or a record file on a PostgreSQL server:\n"
        "postgresql://HOST[:PORT]/DATABASE/PLACE/FILE. The copy holds every record of SOURCE, in the same\n"
        "format, and takes the name TARGET only once all of them are in."));
  copy->add_option("SOURCE", c.copy.source, _("the record file to copy: any of the three formats"))->required();
  copy->add_option("TARGET", c.copy.target, _("the record file to make"))->required();
  copy->add_flag("--replace", c.copy.replace, _("write over TARGET when it exists"));
  c.copy_command = copy;
}

void AddConsolidate(CLI::App& app, Commands& c) {
  auto* consolidate = app.add_subcommand(
      "consolidate",
      _("Merge self-assessment files into the comparison file DIR/AMP.dat, as \"Procesar Marcados\" does"));
  consolidate->footer(
      _("The FILEs are processed in order, as the marked rows of the window's list; a previous-format file\n"
        "takes its company and branch from characters 4 to 8 of its name (amv01002.dat: company 01, branch\n"
        "002). When DIR/AMP.dat already holds rows the module asks whether to empty it: --delete and --keep\n"
        "answer beforehand; with neither, the question is asked on the terminal, and without one the run\n"
        "stops before it starts (exit code 2). The module's messages go to standard error; the counts of\n"
        "the run to standard output."));
  consolidate->add_option("--data", c.consolidate.data, _("the host's data directory, where AMP.dat is"))->required();
  // Kept in a variable so that the next flag can exclude it. CLI11 applies an exclusion both ways,
  // so --previous with --auto is a usage error in either order, found before any file is opened.
  auto* previous = consolidate->add_flag("--previous", c.consolidate.previous,
                                         _("the files are in the previous format (the window's check box)"));
  consolidate
      ->add_flag("--auto,--both", c.consolidate.formats_from_files,
                 _("read each file's format from it: with both formats, the previous-format files first, then the "
                   "others, as \"Procesar en dos pasadas\" does"))
      ->excludes(previous);
  // Two flags rather than one, so that "neither given" remains a third state: both fields then
  // keep their initial values, and the command can tell that no answer came beforehand.
  auto* delete_flag =
      consolidate->add_flag("--delete", c.consolidate.delete_existing, _("empty an existing comparison file first"));
  auto* keep_flag =
      consolidate->add_flag("--keep", c.consolidate.keep_existing, _("merge into an existing comparison file"));
  delete_flag->excludes(keep_flag);
  consolidate->add_option("FILE", c.consolidate.files, _("the self-assessment files to read"))->required();
  c.consolidate_command = consolidate;
}

void AddRestore(CLI::App& app, Commands& c) {
  auto* restore = app.add_subcommand(
      "restore", _("Put DIR/AMP.dat back as it was before the last run that emptied it, from DIR/AMP.dat.anterior"));
  restore->footer(
      _("A run that empties the comparison file (\"Los Borra?\" answered Sí, or consolidate --delete) keeps its\n"
        "rows in AMP.dat.anterior beside it, one copy at a time. restore swaps the two: the copy becomes AMP.dat\n"
        "and the AMP.dat it replaces becomes the copy, so that a second restore undoes the first. It refuses\n"
        "while a run is merging into the comparison file."));
  // --data and DIR write to the same field, and the exclusion keeps one from silently replacing
  // the other. Neither can be marked required, since that would refuse the other form; the
  // callback below makes the check instead.
  auto* data = restore->add_option("--data", c.restore.data, _("the host's data directory, where AMP.dat is"));
  restore->add_option("DIR", c.restore.data, _("the same, given alone"))->excludes(data);
  // One of the two is needed; CLI11 says so as of a required option.
  restore->parse_complete_callback([&c] {
    // The test is on the value, so an empty one, as in --data "", counts as missing too. The
    // exception is a CLI::ParseError, thrown while main is parsing, and ends in ParseFailure like
    // other usage errors.
    if (c.restore.data.empty()) throw CLI::RequiredError("--data");
  });
  c.restore_command = restore;
}

void AddSample(CLI::App& app, Commands& c) {
  auto* sample = app.add_subcommand("sample", _("Write a fictitious sample data set into a data directory"));
  sample->footer(
      _("For each branch, a previous-format file named so that characters 4 to 8 give company and branch\n"
        "(amv01002.dat) and a current-format file for the same employees and periods (amn01002.dat), with\n"
        "differences between the two: changed base incomes, employees in one format only. The same seed\n"
        "gives the same files."));
  // Of the options here only the directory is required. The employees and the seed show their
  // defaults in the help: capture_default_str takes the value the field has at this moment, so a
  // default set later would not appear.
  sample->add_option("--data", c.sample.data, _("the data directory; made when it does not exist"))->required();
  // Both ends are allowed: 1 and 100000 pass, 0 and 100001 are refused. The limits stand twice, as
  // the numbers checked and as the text shown, and have to be changed together.
  sample->add_option("--employees", c.sample.employees, _("how many employees"))
      ->type_name(_("INT"))
      ->check(CLI::Range(1, 100000).description(platform::Filled(_("INT in [%1$s - %2$s]"), {"1", "100000"})))
      ->capture_default_str();
  sample->add_option("--seed", c.sample.seed, _("the seed of the fictitious data"))->capture_default_str();
  sample->add_flag("--replace", c.sample.replace, _("write over sample files already in the directory"));
  c.sample_command = sample;
}

void AddReport(CLI::App& app, Commands& c) {
  auto* report = app.add_subcommand("report", _("Show what differs in a comparison file"));
  report->footer(
      _("Per period and company the totals of the previous and current base income (IBC) and contribution\n"
        "(COTIZ_OBL) and their differences, then the rows whose previous and current values differ: only\n"
        "previous, only current, or changed. The previous format carries no rate or days, so those are\n"
        "not compared."));
  report->add_option("FILE", c.report.file, _("the comparison file, such as DIR/AMP.dat"))->required();
  // Kept so that --xlsx can exclude it: a run gives either CSV or a workbook. With neither flag
  // the report is a table.
  auto* csv_flag = report->add_flag("--csv", c.report.csv, _("write CSV for a spreadsheet instead of a table"));
  auto* xlsx_option = report->add_option(
      "--xlsx", c.report.xlsx, _("write a workbook (Resumen, Solo anterior, Solo actual, Cambios, Comparación)"));
  xlsx_option->excludes(csv_flag);
  // Tied to --xlsx because the workbook is the file it applies to: --replace without --xlsx is a
  // usage error rather than a flag quietly ignored.
  report->add_flag("--replace", c.report.replace, _("write over the --xlsx workbook when it exists"))
      ->needs(xlsx_option);
  c.report_command = report;
}

// CLI11 takes an unknown word for a missing command; it is named instead.
// `known` says whether the first word is a command.
bool RefusedUnknownCommand(CLI::App& app, int argc, char** argv, std::ostream& err, bool& known) {
  // Must run before the parse. The empty filter passed to get_subcommands asks for the commands
  // defined, in the order they were added; without an argument it would give those already parsed,
  // and there are none yet.
  std::string names;
  known = false;
  for (const auto* sub : app.get_subcommands({})) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
    // The test of argc comes first, so argv[1] is not read when the program was called with no
    // words.
    known |= argc > 1 && sub->get_name() == argv[1];
  }
  // A first word with a dash, as in "ampgen --verbose export", is left to CLI11, and so is an
  // empty command line. In that example `known` stays false, so a later parse error is headed
  // "ampgen" without the command's name.
  if (argc <= 1 || argv[1][0] == '-' || known) return false;
  err << "ampgen: " << platform::Filled(_("no command \"%1$s\" (the commands: %2$s)"), {argv[1], names}) << "\n"
      << platform::Filled(_("Try '%1$s --help' for more information."), {"ampgen"}) << "\n";
  return true;
}

// The exit code of a parse that failed, or of help and the version, which
// are no errors unless they could not be written.
int ParseFailure(CLI::App& app, const CLI::ParseError& e, const char* command, std::ostream& err,
                 const StandardStreams& streams) {
  // An error names the program and the command it is about.
  const std::string program = command != nullptr ? "ampgen " + std::string(command) : "ampgen";
  // CLI11 reports --help and --version as exceptions too, with exit code 0. Their text goes to
  // standard output and is checked like a command's, so help that could not be written returns
  // kExitFailed.
  if (e.get_exit_code() == 0)
    return WithOutputChecked(app.exit(e, std::cout, err) == 0 ? kExitOk : kExitUsage, program, err, streams);
  err << program << ": " << ParseErrorText(e) << "\n"
      << platform::Filled(_("Try '%1$s --help' for more information."), {program}) << "\n";
  // No check of the output is needed here: WithOutputChecked changes only kExitOk, so this code
  // would stand whatever was lost.
  return kExitUsage;
}

// Expects a parse that succeeded. `streams` is not const here because a CSV run changes how
// standard output is written, and that must happen before the command writes its first byte.
int RunCommand(Commands& c, const std::string& program, std::ostream& err, StandardStreams& streams) {
  // In each call below the command is the argument, so it has finished writing before
  // WithOutputChecked flushes the streams and looks for a loss.
  auto checked = [&](int code) { return WithOutputChecked(code, program, err, streams); };
  // CSV is UTF-8 by its format, whatever the locale: it goes out as it is.
  if ((*c.export_command && IsStandardStream(c.export_.output)) || (*c.report_command && c.report.csv))
    streams.out.StopConverting();
  if (*c.import_command) return checked(RunImport(c.import, std::cout, err));
  if (*c.export_command) return checked(RunExport(c.export_, std::cout, err));
  if (*c.copy_command) return checked(RunCopy(c.copy, std::cout, err));
  if (*c.sample_command) return checked(RunSample(c.sample, std::cout, err));
  if (*c.consolidate_command) return checked(RunConsolidate(c.consolidate, std::cout, err));
  if (*c.restore_command) return checked(RunRestore(c.restore, std::cout, err));
  if (*c.report_command) {
    // No option sets the width, so it is filled in just before the report runs.
    c.report.width = OutputWidth();
    return checked(RunReport(c.report, std::cout, err));
  }
  // Not reached after a successful parse, since main requires exactly one command; it gives the
  // function a result on every path.
  return kExitUsage;
}

}  // namespace

// The order of the locals matters, as they are destroyed in reverse: the superuser listener goes
// before `err`, `err` before the buffer it writes to, and the standard streams are restored last.
int main(int argc, char** argv) {
  // Comes before everything else: each help text is translated at the moment it is handed to
  // CLI11, so texts built earlier would stay in the language of the code.
  SetUpLanguage();
  StandardStreams streams;
  // Every message goes through here, so that none shows a password.
  SecretsHiddenOutput hidden(std::cerr);
  // A message passes from `err` through `hidden` to cerr, whose buffer is by now the LocaleOutput
  // of `streams`. Writing to std::cerr directly would skip the hiding step.
  std::ostream err(&hidden);
  CLI::App app{
      _("The self-assessment record files (current format AMN, previous format AMV, comparison file AMP)\n"
        "as CSV, the consolidation into the comparison file without the window, sample data and the report\n"
        "of what differs. Exit code 0 on success, 1 when the data or a file failed, 2 for a usage error.")};
  UseMessagesLanguage(app, "ampgen " AMPGEN_VERSION "\n" AMPGEN_COPYRIGHT);
  // Exactly one command: with none or with two the parse fails. The call to front() below relies
  // on this.
  app.require_subcommand(1);
  bool verbose = false;
  app.add_flag("--verbose", verbose, _("say after a failure's reason what the database itself said, in its own words"));
  // Has to precede the loop that adds the commands: a CLI11 subcommand copies this setting from
  // its parent when it is created.
  app.fallthrough();  // --verbose goes after the command too
  Commands commands;
  // This order is also the one in which the message about an unknown command lists the names.
  for (auto* add : {AddImport, AddExport, AddCopy, AddConsolidate, AddRestore, AddSample, AddReport})
    add(app, commands);
  UseMessagesLanguageInCommands(app);

  bool known = false;
  if (RefusedUnknownCommand(app, argc, argv, err, known)) return kExitUsage;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // `known` guarantees that argv[1] exists and is a command's name, so it can head the message.
    return ParseFailure(app, e, known ? argv[1] : nullptr, err, streams);
  }
  // The flag belongs to the app, not to a command, so its value is handed on to every command's
  // options, and only now, because the parse is what sets it.
  for (bool* told :
       {&commands.import.verbose, &commands.export_.verbose, &commands.copy.verbose, &commands.consolidate.verbose,
        &commands.restore.verbose, &commands.sample.verbose, &commands.report.verbose})
    *told = verbose;
  // Called without a filter, get_subcommands gives the commands found on the command line.
  const std::string program = "ampgen " + app.get_subcommands().front()->get_name();
  SuperuserWarning warning(err, program);
  // The streams are flushed and checked inside this call, while they are still in place: the exit
  // code is settled before the destructors run.
  return RunCommand(commands, program, err, streams);
}
