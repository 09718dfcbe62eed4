#include "entry/procedure.h"

namespace ampgen {

void Procedure::ProcessMarked() {}
void Procedure::ProcessMarkedFile() {}
void Procedure::ReadCurrentFormat() {}
void Procedure::ReadPreviousFormat() {}
void Procedure::WriteComparisonRow() {}
void Procedure::FillComparisonValues() {}

}  // namespace ampgen
