#include "tools/ampgen/command_line_words.h"

#include <memory>
#include <string_view>

#include "tools/ampgen/language.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {
namespace {

// The parser's errors by their kind, as CLI11 words them; of two wordings
// of one kind, the one that says more comes first.
template <typename Kind>
bool Is(const CLI::ParseError& error) {
  return dynamic_cast<const Kind*>(&error) != nullptr;
}
struct ParserWording {
  bool (*is)(const CLI::ParseError&);
  const char* phrase;
};
constexpr ParserWording kParseErrors[] = {
    {Is<CLI::RequiredError>, EN_("A subcommand is required")},
    {Is<CLI::RequiredError>, EN_("%1$s is required")},
    {Is<CLI::ExtrasError>, EN_("The following argument was not expected: %1$s")},
    {Is<CLI::ExtrasError>, EN_("The following arguments were not expected: %1$s")},
    {Is<CLI::ValidationError>, EN_("%1$s: Value %2$s not in range %3$s to %4$s")},
    {Is<CLI::ValidationError>, EN_("%1$s: %2$s not in {%3$s}")},
    {Is<CLI::ExcludesError>, EN_("%1$s excludes %2$s")},
    {Is<CLI::RequiresError>, EN_("%1$s requires %2$s")},
    {Is<CLI::ConversionError>, EN_("Could not convert: %1$s = %2$s")},
    {Is<CLI::ArgumentMismatch>, EN_("%1$s: %2$s required %3$s missing")},
};

// The labels of the help that the parser lets a program word its own way,
// the names of the types of values among them.
constexpr const char* kHelpLabels[] = {
    EN_("Usage"), EN_("OPTIONS"),  EN_("SUBCOMMAND"), EN_("Positionals"), EN_("REQUIRED"),
    EN_("Needs"), EN_("Excludes"), EN_("TEXT"),       EN_("INT"),         EN_("UINT"),
};

}  // namespace

void UseMessagesLanguage(CLI::App& app, const std::string& version) {
  auto formatter = std::make_shared<CLI::Formatter>();
  for (const char* label : kHelpLabels) formatter->label(label, _(label));
  app.formatter(formatter);
  // Options and commands take these titles from the program when added.
  app.option_defaults()->group(_("Options"));
  app.group(_("Subcommands"));
  app.set_help_flag("-h,--help", _("Print this help message and exit"));
  app.set_version_flag("-V,--version", version, _("Display program version information and exit"));
}

void UseMessagesLanguageInCommands(CLI::App& app) {
  for (CLI::App* command : app.get_subcommands({}))
    if (CLI::Option* help = command->get_help_ptr()) help->group(_("Options"));
}

namespace {

// The tool's messages begin lower-case after its name; the parser's begin
// with a capital, which goes, but not the first letter of a word in
// capitals ("CSV is required").
std::string LowerCaseStart(std::string text) {
  const auto upper = [&](std::size_t i) { return i < text.size() && text[i] >= 'A' && text[i] <= 'Z'; };
  if (upper(0) && !upper(1)) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// What the parser's error says, in the language of the tool's messages, as
// the parser begins it.
std::string WordedParseError(const CLI::ParseError& error) {
  const std::string said = error.what();
  for (const auto& wording : kParseErrors) {
    if (!wording.is(error)) continue;
    const auto holes = HolesOf(wording.phrase, said);
    if (!holes) continue;
    // A hole may hold a word of the parser, the name of a type of value.
    std::vector<std::string> translated;
    for (const auto& hole : *holes) translated.push_back(Translated(hole));
    const std::vector<std::string_view> views(translated.begin(), translated.end());
    return platform::Filled(_(wording.phrase), views);
  }
  return said;
}

}  // namespace

std::string ParseErrorText(const CLI::ParseError& error) { return LowerCaseStart(WordedParseError(error)); }

}  // namespace ampgen::cli
