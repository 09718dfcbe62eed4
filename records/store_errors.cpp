/*
 * Words the failures of the record stores and sorts errno values into kinds. Most functions fill a
 * phrase with names, numbers or an errno description and return the text alone; a few return a
 * finished Status. An errno value takes two separate paths: DescribeErrno gives the text people
 * read, KindOfErrno the kind code acts on, and ErrnoFailure joins the two. The type and name of a
 * foreign schema object go through Shown, which replaces control characters and cuts the length,
 * before they enter a phrase.
 */
#include "records/store_errors.h"

#include <cerrno>
#include <cstring>

#include "platform/text/phrase.h"
#include "records/temporary_files.h"

namespace records::errors {
namespace {

using platform::Filled;

// A name that another program chose, as a message may show it: no control
// character that would act on a terminal, and no more than a line of it.
std::string Shown(std::string_view name) {
  // Limits the text before the cut mark: a name of 61 ASCII letters stops the loop at 60, loses
  // one more and ends as 59 letters plus "...", while one of exactly 60 stays whole.
  constexpr std::size_t kLongest = 60;  // bytes
  std::string shown;
  std::size_t i = 0;
  for (; i < name.size() && shown.size() < kLongest; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // U+0080 to U+009F, the second set of control characters, in UTF-8.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    // At the end of the name `next` is 0, so a lone C2 there does not count as a pair.
    const bool c1 = c == 0xC2 && next >= 0x80 && next < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      shown += '?';
      // Skips the pair's second byte: C2 85 gives one '?', with no stray continuation byte after
      // it.
      if (c1) ++i;
    } else {
      shown += name[i];
    }
  }
  // Tests the position read, not the length shown: each two-byte control character shrinks to one
  // '?', so a name longer than 60 bytes can still fit whole.
  if (i < name.size()) {
    // Cut: the last character, which may be cut too, gives way to "...".
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    // Takes the lead byte, or a one-byte character. After a cut inside é (C3 A9) the loop above
    // finds no continuation byte and this removes the C3. The test is needed because a name of
    // nothing but continuation bytes is already empty here.
    if (!shown.empty()) shown.pop_back();
    shown += "...";
  }
  return shown;
}

std::string SchemaKind(std::string_view type) {
  if (type == "trigger") return ES_("un disparador");
  if (type == "view") return ES_("una vista");
  if (type == "table") return ES_("una tabla");
  if (type == "index") return ES_("un índice");
  return Filled(ES_("un objeto de tipo «%1$s»"), {Shown(type)});
}

}  // namespace

std::string ForeignSchemaObject(std::string_view type, std::string_view name) {
  return Filled(ES_("contiene %1$s «%2$s» que no es de los archivos de registros"), {SchemaKind(type), Shown(name)});
}

std::string OtherLayout(const RecordLayout& found, const RecordLayout& wanted) {
  return Filled(ES_("es %1$s (%2$s), no %3$s (%4$s)"),
                {found.description, found.name, wanted.description, wanted.name});
}

std::string WrongColumns(const RecordLayout& layout) {
  return Filled(ES_("la tabla %1$s no tiene las columnas de %2$s"), {layout.name, layout.description});
}

std::string CannotCreate(int error) { return Filled(ES_("no se puede crear: %1$s"), {DescribeErrno(error)}); }

std::string CannotCreateInDirectory(int error) {
  return Filled(ES_("no se puede crear: no se puede escribir en su directorio (%1$s)"), {DescribeErrno(error)});
}

std::string DirectoryNotWritable(int error) {
  return Filled(ES_("no se puede escribir en su directorio, donde se guarda el diario de sus cambios (%1$s)"),
                {DescribeErrno(error)});
}

std::string CannotRemoveCompanion(const std::string& companion, int error) {
  return Filled(ES_("no se pudo borrar %1$s: %2$s"), {companion, DescribeErrno(error)});
}

std::string DirectoryNotSynced(const std::string& directory, int error) {
  return Filled(ES_("no se pudieron guardar en el disco los nombres del directorio %1$s: %2$s"),
                {directory, DescribeErrno(error)});
}

// SyncDirectory turns EINVAL and EACCES into 0, so a directory that cannot be synced for those
// reasons counts as Ok here.
Status SyncNamesOf(const std::string& directory) {
  const int error = SyncDirectory(directory);
  return error == 0 ? Status::Ok() : ErrnoFailure(error, DirectoryNotSynced(directory, error));
}

std::string DescribeErrno(int error) {
  switch (error) {
    case ENOENT:
      return ES_("no existe");
    case EACCES:
    case EPERM:
      return ES_("permiso denegado");
    case ENOTDIR:
      return ES_("una parte de la ruta no es un directorio");
    case ENAMETOOLONG:
      return ES_("el nombre es demasiado largo");
    case EROFS:
      return ES_("el sistema de archivos es de solo lectura");
    case ENOSPC:
      return ES_("el disco está lleno");
    case EISDIR:
      return ES_("es un directorio");
    case EBUSY:
      return ES_("está en uso");
    default:
      // The system's own wording, which is not a phrase of the catalogs.
      return std::strerror(error);
  }
}

// Groups more values than DescribeErrno words: EDQUOT is kNoSpace here, but its text comes from
// strerror. A value not listed becomes kIo, so a new case is needed wherever the disk is not to
// blame.
Status::Kind KindOfErrno(int error) {
  using Kind = Status::Kind;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Kind::kAbsent;
    case EEXIST:
    case ENOTEMPTY:
      return Kind::kAlreadyExists;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
      return Kind::kBusy;
    case EACCES:
    case EPERM:
    case EROFS:
      return Kind::kNoRight;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Kind::kNoSpace;
    case EISDIR:
    case ELOOP:
      return Kind::kNotRecordFile;
    // Listed only to keep them out of the default: a bad name or argument is no disk failure.
    case ENAMETOOLONG:
    case EINVAL:
      return Kind::kOther;
    default:
      return Kind::kIo;
  }
}

// Takes the errno value as an argument, so calls made since the failure cannot change it.
Status ErrnoFailure(int error, std::string reason) {
  if (reason.empty()) reason = DescribeErrno(error);
  return Status::Failure(KindOfErrno(error), std::move(reason));
}

// Two constants share the name: Status::Kind::kAbsent is the kind, the plain kAbsent the phrase.
// AlreadyExists pairs its two in the same way.
Status Absent() { return Status::Failure(Status::Kind::kAbsent, std::string(kAbsent)); }
Status AlreadyExists() { return Status::Failure(Status::Kind::kAlreadyExists, std::string(kAlreadyExists)); }
Status NotRecordFile(std::string_view reason) {
  return Status::Failure(Status::Kind::kNotRecordFile, std::string(reason));
}

std::string KeyFieldChanged(std::string_view field) {
  return Filled(ES_("el campo %1$s de la clave no se puede cambiar"), {field});
}
// to_string promotes the code to int, so a tab reads as "9" and not as the character itself.
std::string ControlCharacterInBuffer(std::string_view field, unsigned char code) {
  return Filled(ES_("el campo %1$s contiene un carácter de control (código %2$s)"), {field, std::to_string(code)});
}
std::string NotPacked(std::string_view field) {
  return Filled(ES_("el campo %1$s no contiene un decimal empaquetado válido"), {field});
}
std::string NotLatin1(std::string_view field) {
  return Filled(ES_("el campo %1$s tiene caracteres que no son ISO-8859-1"), {field});
}
std::string TooManyCharacters(std::string_view field, std::size_t size) {
  return Filled(ES_("el campo %1$s tiene más de %2$s caracteres"), {field, std::to_string(size)});
}
std::string ControlCharacterStored(std::string_view field) {
  return Filled(ES_("el campo %1$s contiene un carácter de control"), {field});
}
std::string TooManyPlaces(std::string_view field, int places) {
  return Filled(ES_("el campo %1$s tiene más de %2$s decimales"), {field, std::to_string(places)});
}
std::string DoesNotFit(std::string_view field) { return Filled(ES_("el campo %1$s no cabe en el campo"), {field}); }
std::string NotFinite(std::string_view field) { return Filled(ES_("el campo %1$s no es un número finito"), {field}); }

std::string ColumnRulesDiffer(const RecordLayout& layout, std::string_view column) {
  return Filled(ES_("la columna %1$s de la tabla %2$s no tiene el tipo y las reglas de los archivos de registros"),
                {column, layout.name});
}
std::string TableRulesDiffer(const RecordLayout& layout) {
  return Filled(ES_("la tabla %1$s no está definida como la de los archivos de registros (STRICT, clave)"),
                {layout.name});
}
// Without write access the phrase adds that the permission is needed; `why` fills the same place
// in both.
std::string HalfWritten(const std::string& why, bool writable) {
  return Filled(writable ? ES_("quedó a medio escribir y no se pudo reparar: %1$s")
                         : ES_("quedó a medio escribir y no se pudo reparar: %1$s (hace falta permiso de escritura)"),
                {why});
}

}  // namespace records::errors
