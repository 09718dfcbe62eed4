/*
 * Checks what a command-line user sees and what the program gets back. Output goes to a stream in
 * memory, and its exact text is compared, with the carriage returns and escape codes of status
 * lines; typed answers come from a second such stream, so no terminal is needed. The progress
 * tests change the bound variables and then call Display, while the layout of a status line is
 * also checked on StatusLine directly.
 */
#include "platform/toolkit/console/console_toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/toolkit/console/console_progress_window.h"

namespace toolkit {
namespace {

// A console whose output is kept in memory.
class Captured {
 public:
  explicit Captured(bool terminal, std::size_t width = 60) {
    // open_memstream keeps the addresses of data_ and size_, so both must live as long as the
    // stream. The console can only be built once the stream is open, hence the optional.
    stream_ = open_memstream(&data_, &size_);
    // With `terminal` given, the environment has no say: TERM=dumb would otherwise change the
    // escape codes the tests expect.
    out.emplace(stream_, terminal, width);
  }
  ~Captured() {
    // The console goes while its stream is still open. The buffer is freed last, as fclose may
    // still write to it and leaves it to the caller.
    out.reset();
    std::fclose(stream_);
    std::free(data_);
  }
  std::string text() {
    // Only a flush brings data_ and size_ up to date, and the next write may move the buffer, so
    // the text is returned as a copy.
    std::fflush(stream_);
    return std::string(data_, size_);
  }
  std::optional<ConsoleOutput> out;

 private:
  std::FILE* stream_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// What a user types, as a stream.
struct Typed {
  // The stream reads straight from text_, so the string must stay in place and unchanged while it
  // is open.
  explicit Typed(std::string text) : text_(std::move(text)) { stream = fmemopen(text_.data(), text_.size(), "r"); }
  ~Typed() { std::fclose(stream); }
  std::string text_;
  std::FILE* stream;
};

constexpr const char* kQuestion = "Existe Archivos Generados  - Los Borra?";

TEST(ConsoleToolkit, WritesMessagesInTheirOwnWordsAfterTheProgramsName) {
  Captured console(false);
  ConsoleToolkit tk(*console.out, "ampgen", {});
  EXPECT_EQ(kButtonAffirmative,
            tk.Message("Autoliquidacion /d/amn01002.dat  sin registros", "", Icon::kAsterisk, kButtonSetDefault));
  tk.Message("No se pudo abrir /d/x: no existe", "Generacion ", Icon::kHand, kButtonSetDefault);
  // Worded as a question, but without the yes/no button set nothing is asked: the line is printed
  // and the message counts as acknowledged.
  tk.Message("Existe Archivos Generados  - Los Borra?", "Generacion ", Icon::kExclamation, kButtonSetDefault,
             {"AMP.dat tiene 38 filas", kButtonNegative, {}, {}});
  tk.Stop("no hay fila 3 en la lista (2 filas)");
  tk.RunTimeError(411);
  EXPECT_EQ(
      "ampgen: Autoliquidacion /d/amn01002.dat  sin registros\n"
      "ampgen: No se pudo abrir /d/x: no existe\n"
      "ampgen: Existe Archivos Generados  - Los Borra? (AMP.dat tiene 38 filas)\n"
      "ampgen: no hay fila 3 en la lista (2 filas)\n"
      "ampgen: run-time error 411\n",
      console.text());
  EXPECT_EQ(1, tk.stops());
}

// The words of the questions in Spanish, as the tool's Spanish catalog has them.
ConsoleWording SpanishWording() {
  ConsoleWording w;
  w.yes = "Sí";
  w.choices = "[s/N]";
  // Answers are compared after capitals are lowered, so these are in small letters. Accents are
  // kept, so "si" needs an entry of its own.
  w.yes_words = {"s", "sí", "si"};
  w.hint = "Responda s (sí) o n (no).";
  w.taken_as_no = "se toma como no";
  w.no_answer = "(no se dio respuesta)";
  return w;
}

TEST(ConsoleToolkit, AnswersAYesNoQuestionAsToldOrAsksOnTheTerminalInItsWords) {
  struct Case {
    bool spanish;
    std::optional<int> given;
    std::optional<std::string> typed;  // nothing: no terminal
    int answer;
    std::string shown;  // after the question
  };
  // An answer given beforehand wins: "n" waits in the first case and the result is still yes. In "
  // SÍ " the blanks go and the bytes 0xC3 0x8D become 0xC3 0xAD, which matches "sí". "y" is no
  // answer in the Spanish wording, so "y" and "yes" use up both tries and end as no. After "x"
  // twice, the "y" is never read.
  const Case cases[] = {
      {false, kButtonAffirmative, "n\n", kButtonAffirmative, " Yes\n"},
      {true, kButtonAffirmative, "n\n", kButtonAffirmative, " Sí\n"},
      {true, kButtonNegative, std::nullopt, kButtonNegative, " No\n"},
      {false, std::nullopt, "y\n", kButtonAffirmative, " [y/N] "},
      {false, std::nullopt, " YES \n", kButtonAffirmative, " [y/N] "},
      {true, std::nullopt, "s\n", kButtonAffirmative, " [s/N] "},
      {true, std::nullopt, " SÍ \n", kButtonAffirmative, " [s/N] "},
      {true, std::nullopt, "si\n", kButtonAffirmative, " [s/N] "},
      {true, std::nullopt, "y\nyes\n", kButtonNegative, " [s/N] Responda s (sí) o n (no).\nQ [s/N] se toma como no\n"},
      {true, std::nullopt, "\n", kButtonNegative, " [s/N] "},  // Return alone: the default
      {false, std::nullopt, "maybe\nyes\n", kButtonAffirmative, " [y/N] Answer y (yes) or n (no).\nQ [y/N] "},
      {true, std::nullopt, "quizá\nNO\n", kButtonNegative, " [s/N] Responda s (sí) o n (no).\nQ [s/N] "},
      {false, std::nullopt, "x\nx\ny\n", kButtonNegative, " [y/N] Answer y (yes) or n (no).\nQ [y/N] taken as no\n"},
      {true, std::nullopt, "", kButtonNegative, " [s/N] \n"},  // the end of the input
      {false, std::nullopt, std::nullopt, kButtonNegative, " No (no answer given)\n"},
      {true, std::nullopt, std::nullopt, kButtonNegative, " No (no se dio respuesta)\n"},
  };
  const std::string q = std::string("ampgen: ") + kQuestion;
  for (const auto& c : cases) {
    Captured console(false);
    std::optional<Typed> typed;
    if (c.typed) typed.emplace(*c.typed);
    ConsoleToolkit tk(*console.out, "ampgen", {c.given, typed ? typed->stream : nullptr},
                      c.spanish ? SpanishWording() : ConsoleWording{});
    EXPECT_EQ(c.answer, tk.Message(kQuestion, "Generacion ", Icon::kExclamation, kButtonSetYesNo)) << c.shown;
    std::string shown = c.shown;
    // Puts the program's name and the question in place of each Q. The loop ends because the text
    // put in brings no new "Q [" with it.
    for (std::size_t at; (at = shown.find("Q [")) != std::string::npos;) shown.replace(at, 1, q);
    EXPECT_EQ(q + shown, console.text());
  }
}

TEST(ConsoleToolkit, ShowsTheModulesTextsAsItsWordingSaysThem) {
  Captured console(false);
  ConsoleWording english;
  english.shown = [](std::string_view text) {
    return text == kQuestion ? std::string("Delete them?") : std::string(text);
  };
  english.run_time_error = "run-time error %1$s";
  ConsoleToolkit tk(*console.out, "ampgen", {kButtonNegative, nullptr}, english);
  tk.Message(kQuestion, "Generacion ", Icon::kExclamation, kButtonSetYesNo);
  tk.Stop(kQuestion);
  tk.RunTimeError(411);
  EXPECT_EQ("ampgen: Delete them? No\nampgen: Delete them?\nampgen: run-time error 411\n", console.text());
}

TEST(ConsoleProgressWindow, RedrawsOnlyWhenThePercentageOrTheFileChanges) {
  Captured console(true, 50);
  std::int32_t percent = 0;
  char input[255] = "/d/amv01002.dat      ";
  // The window keeps a reference to percent and a pointer to input, so the loops below need only
  // change the variables.
  ConsoleProgressWindow window(*console.out, percent, input, sizeof input);
  // Two files of four and two records, each record displayed twice.
  for (int p : {25, 25, 50, 50, 75, 75, 100, 100}) {
    percent = p;
    window.Display();
  }
  std::strcpy(input, "/d/amv02001.dat");
  for (int p : {50, 100, 100}) {
    percent = p;
    window.Display();
  }
  window.Close();
  const std::string text = console.text();
  // Each drawing starts with a carriage return: of eleven calls, four draw for the first file and
  // two for the second.
  EXPECT_EQ(6, std::count(text.begin(), text.end(), '\r'));
  EXPECT_EQ(
      "\r/d/amv01002.dat  [#####...............]  25%\x1b[K"
      "\r/d/amv01002.dat  [##########..........]  50%\x1b[K"
      "\r/d/amv01002.dat  [###############.....]  75%\x1b[K"
      "\r/d/amv01002.dat  [####################] 100%\x1b[K\n"
      "\r/d/amv02001.dat  [##########..........]  50%\x1b[K"
      "\r/d/amv02001.dat  [####################] 100%\x1b[K\n",
      text);
}

TEST(ConsoleProgressWindow, KeepsToTheWidthAndShowsTheEndOfALongName) {
  const std::string name = "/datos/nómina/2024/marzo/amv01002.dat";  // 37 characters
  // The bar and percentage take 29 characters, so 37 + 29 = 66 just fits. The name has 38 bytes
  // because of the "ó", so counting bytes would cut it here. One mark stands for 5 %, so 7 % shows
  // one.
  EXPECT_EQ(name + "  [#...................]   7%", ConsoleProgressWindow::StatusLine(name, 7, 66));
  // Four characters too many: the start gives way, counted in characters.
  EXPECT_EQ("...nómina/2024/marzo/amv01002.dat  [#...................]   7%",
            ConsoleProgressWindow::StatusLine(name, 7, 62));
  // Here only the dots are left of the name; the bar and the percentage are not cut.
  EXPECT_EQ("...  [####################] 100%", ConsoleProgressWindow::StatusLine(name, 100, 10));
}

TEST(ConsoleProgressWindow, DrawsNothingWhereTheConsoleIsNoTerminal) {
  Captured console(false);
  std::int32_t percent = 50;
  char input[16] = "amn.dat";
  ConsoleProgressWindow window(*console.out, percent, input, sizeof input);
  window.Display();
  window.Close();
  console.out->Line("done");
  EXPECT_EQ("done\n", console.text());
}

TEST(ConsoleToolkit, ItsWindowShowsTheDefinitionsProgressBarAndText) {
  Captured console(true, 50);
  ConsoleToolkit tk(*console.out, "ampgen", {});
  std::int32_t percent = 100;
  char name[32] = "amn01002.dat";
  std::uint8_t check = 0;
  WindowDefinition definition;
  for (auto [number, kind] :
       {std::pair{1, ControlKind::kCheckBox}, std::pair{4, ControlKind::kProgress}, std::pair{5, ControlKind::kText}}) {
    ControlDefinition c;
    c.number = number;
    c.kind = kind;
    definition.controls.push_back(c);
  }
  // Bindings and controls meet by number: 1 is passed over, being neither progress bar nor text.
  // The window reads percent and name later, so both must outlive it.
  auto window =
      tk.CreateWindow(definition, {Binding::Byte(1, check), Binding::Int32(4, percent), Binding::String(5, name)});
  window->Display();
  window->Close();
  EXPECT_EQ("\ramn01002.dat  [####################] 100%\x1b[K\n", console.text());
}

}  // namespace
}  // namespace toolkit
