// The words of the command-line parser (CLI11) in the language of the tool's
// messages: the labels and titles of its help, and its errors, told apart by
// their kind.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace ampgen::cli {

// Before any option or command is added to `app`: the labels and titles of
// the help of `app` and of every command added to it, and its help and
// version flags.
void UseMessagesLanguage(CLI::App& app, const std::string& version);
// Once every command is added: the title of each command's help flag, which
// a command makes before it takes the titles of `app`.
void UseMessagesLanguageInCommands(CLI::App& app);

// What the parser's error says, in the language of the tool's messages,
// beginning lower-case as the tool's own messages do. The errors users make
// most are said in it; any other in the parser's words.
std::string ParseErrorText(const CLI::ParseError& error);

}  // namespace ampgen::cli
