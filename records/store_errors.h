// The wording of the keyed record store's failures, shared by every backend
// so that a reason reads the same whichever kind of store holds the file.
// Reasons are in the module's language, each a phrase of the catalogs
// (platform/text/phrase.h) that the tool says in its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/phrase.h"
#include "records/layouts/record_layout.h"
#include "records/status.h"

namespace records::errors {

// The operation cannot run in the state the file is in.
inline constexpr std::string_view kNotOpen = ES_("no está abierto");
inline constexpr std::string_view kAlreadyOpen = ES_("ya está abierto");
inline constexpr std::string_view kStillOpen = ES_("está abierto");
inline constexpr std::string_view kNoName = ES_("no tiene nombre");
inline constexpr std::string_view kUnknownKey = ES_("clave desconocida");
inline constexpr std::string_view kNoReadingOrder = ES_("no se ha indicado el orden de lectura");
inline constexpr std::string_view kReadOnly = ES_("está abierto solo para lectura");
inline constexpr std::string_view kNoCurrentRecord = ES_("no hay registro actual que reescribir");
inline constexpr std::string_view kCurrentRecordGone = ES_("el registro actual ya no está en el archivo");
inline constexpr std::string_view kDuplicateKey = ES_("ya hay un registro con esa clave");
inline constexpr std::string_view kTooManyToCount = ES_("tiene más registros de los que se pueden contar");

// What the file is, or is not.
inline constexpr std::string_view kAbsent = ES_("no existe");
inline constexpr std::string_view kAlreadyExists = ES_("ya existe");
inline constexpr std::string_view kIsDirectory = ES_("es un directorio");
inline constexpr std::string_view kNotRegularFile = ES_("no es un archivo normal");
inline constexpr std::string_view kNoDirectory = ES_("su directorio no existe");
inline constexpr std::string_view kNotARecordFile = ES_("no es un archivo de registros");
inline constexpr std::string_view kNewerVersion = ES_("lo escribió una versión más reciente del programa");
inline constexpr std::string_view kReplaced = ES_("el archivo fue borrado o reemplazado por otro programa");
// A file that is written is never reached through a link, which whoever may
// write its directory could point at any file of the user's.
inline constexpr std::string_view kSymbolicLink =
    ES_("es un enlace simbólico, y un archivo que se escribe no se abre a través de un enlace");
// Rows another program wrote into the empty comparison file while a merge
// filled a new file to take its place.
inline constexpr std::string_view kWrittenMeanwhile = ES_("otro programa escribió en él mientras se fusionaba");
inline constexpr std::string_view kTemporaryReplaced =
    ES_("otro programa reemplazó el archivo temporal en que se hacía");
// In write-ahead-log mode, without the shared-memory file that reading it
// takes, which cannot be made beside it.
inline constexpr std::string_view kWalWithoutSharedMemory =
    ES_("está en modo WAL sin su archivo -shm, que no se puede crear: no se puede escribir en su directorio");
// A column, or the table, not defined as the store defines it.
std::string ColumnRulesDiffer(const RecordLayout& layout, std::string_view column);
std::string TableRulesDiffer(const RecordLayout& layout);
// A trigger, view, table or index in a record file that the store did not
// make there, of SQLite's type ("trigger", "view"...) and name.
std::string ForeignSchemaObject(std::string_view type, std::string_view name);
// Left inside a transaction by a program that died, and not repaired.
std::string HalfWritten(const std::string& why, bool writable);
std::string OtherLayout(const RecordLayout& found, const RecordLayout& wanted);
std::string WrongColumns(const RecordLayout& layout);
std::string CannotCreate(int error);
// The directory of a file to be made, or of a file to be written, where
// SQLite keeps the file's journal, cannot be written.
std::string CannotCreateInDirectory(int error);
std::string DirectoryNotWritable(int error);
std::string CannotRemoveCompanion(const std::string& companion, int error);
// The directory's names, just changed, cannot be made to last through a
// power cut: nothing the run did there may be said done.
std::string DirectoryNotSynced(const std::string& directory, int error);

// A reason for an errno value of the file system.
std::string DescribeErrno(int error);
// The kind of failure an errno value of the file system is.
Status::Kind KindOfErrno(int error);
// A failure of the file system, of that errno value's kind, with `reason`
// (its description when none is given).
Status ErrnoFailure(int error, std::string reason = {});
// The names just changed in `directory` synced to the disk, or the failure
// that says which directory could not be.
Status SyncNamesOf(const std::string& directory);
// The failures of one kind that every backend gives alike.
Status Absent();
Status AlreadyExists();
// `reason`, one of the phrases above, as a failure of "not a record file".
Status NotRecordFile(std::string_view reason);

// A field of the record buffer or a column of the file that does not hold
// what its type allows. Made only when a check fails.
std::string KeyFieldChanged(std::string_view field);
std::string ControlCharacterInBuffer(std::string_view field, unsigned char code);
std::string NotPacked(std::string_view field);
std::string NotLatin1(std::string_view field);
std::string TooManyCharacters(std::string_view field, std::size_t size);
std::string ControlCharacterStored(std::string_view field);
std::string TooManyPlaces(std::string_view field, int places);
std::string NotFinite(std::string_view field);
std::string DoesNotFit(std::string_view field);

}  // namespace records::errors
