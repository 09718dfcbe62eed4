/*
 * With no put area set, each character comes to overflow, which gathers them in line_ until a
 * newline or sync sends the text through WithoutSecrets to the target.
 */
#include "tools/ampgen/secrets_hidden_output.h"

#include "records/without_secrets.h"

namespace ampgen::cli {

bool SecretsHiddenOutput::WriteLine() {
  if (line_.empty()) return true;
  to_ << records::WithoutSecrets(line_);
  line_.clear();
  return static_cast<bool>(to_);
}

SecretsHiddenOutput::int_type SecretsHiddenOutput::overflow(int_type c) {
  // Returning eof would report failure, so not_eof answers instead.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  line_ += traits_type::to_char_type(c);
  // A whole line holds whole names.
  if (traits_type::to_char_type(c) == '\n' && !WriteLine()) return traits_type::eof();
  return c;
}

int SecretsHiddenOutput::sync() {
  const bool written = WriteLine();
  to_.flush();
  return written && to_ ? 0 : -1;
}

}  // namespace ampgen::cli
