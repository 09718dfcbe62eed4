#include "records/store_errors.h"

#include <cerrno>
#include <cstring>

namespace records::errors {
namespace {

std::string Field(std::string_view field) { return "el campo " + std::string(field); }

// A name that another program chose, as a message may show it: no control
// character that would act on a terminal, and no more than a line of it.
std::string Shown(std::string_view name) {
  constexpr std::size_t kLongest = 60;  // bytes
  std::string shown;
  std::size_t i = 0;
  for (; i < name.size() && shown.size() < kLongest; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // U+0080 to U+009F, the second set of control characters, in UTF-8.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    const bool c1 = c == 0xC2 && next >= 0x80 && next < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      shown += '?';
      if (c1) ++i;
    } else {
      shown += name[i];
    }
  }
  if (i < name.size()) {
    // Cut: the last character, which may be cut too, gives way to "...".
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty()) shown.pop_back();
    shown += "...";
  }
  return shown;
}

std::string SchemaKind(std::string_view type) {
  if (type == "trigger") return "un disparador";
  if (type == "view") return "una vista";
  if (type == "table") return "una tabla";
  if (type == "index") return "un índice";
  return "un objeto de tipo «" + Shown(type) + "»";
}

}  // namespace

std::string ForeignSchemaObject(std::string_view type, std::string_view name) {
  return "contiene " + SchemaKind(type) + " «" + Shown(name) + "» que no es de los archivos de registros";
}

std::string OtherLayout(const RecordLayout& found, const RecordLayout& wanted) {
  return "es " + std::string(found.description) + " (" + std::string(found.name) + "), no " +
         std::string(wanted.description) + " (" + std::string(wanted.name) + ")";
}

std::string WrongColumns(const RecordLayout& layout) {
  return "la tabla " + std::string(layout.name) + " no tiene las columnas de " + std::string(layout.description);
}

std::string CannotCreate(int error) { return "no se puede crear: " + DescribeErrno(error); }

std::string CannotCreateInDirectory(int error) {
  return "no se puede crear: no se puede escribir en su directorio (" + DescribeErrno(error) + ")";
}

std::string DirectoryNotWritable(int error) {
  return "no se puede escribir en su directorio, donde se guarda el diario de sus cambios (" + DescribeErrno(error) +
         ")";
}

std::string CannotRemoveCompanion(const std::string& companion, int error) {
  return "no se pudo borrar " + companion + ": " + DescribeErrno(error);
}

std::string DescribeErrno(int error) {
  switch (error) {
    case ENOENT: return "no existe";
    case EACCES:
    case EPERM: return "permiso denegado";
    case ENOTDIR: return "una parte de la ruta no es un directorio";
    case ENAMETOOLONG: return "el nombre es demasiado largo";
    case EROFS: return "el sistema de archivos es de solo lectura";
    case ENOSPC: return "el disco está lleno";
    case EISDIR: return "es un directorio";
    case EBUSY: return "está en uso";
    default: return std::strerror(error);
  }
}

std::string KeyFieldChanged(std::string_view field) { return Field(field) + " de la clave no se puede cambiar"; }
std::string ControlCharacterInBuffer(std::string_view field, unsigned char code) {
  return Field(field) + " contiene un carácter de control (código " + std::to_string(code) + ")";
}
std::string NotPacked(std::string_view field) { return Field(field) + " no contiene un decimal empaquetado válido"; }
std::string NotLatin1(std::string_view field) { return Field(field) + " tiene caracteres que no son ISO-8859-1"; }
std::string TooManyCharacters(std::string_view field, std::size_t size) {
  return Field(field) + " tiene más de " + std::to_string(size) + " caracteres";
}
std::string ControlCharacterStored(std::string_view field) { return Field(field) + " contiene un carácter de control"; }
std::string TooManyPlaces(std::string_view field, int places) {
  return Field(field) + " tiene más de " + std::to_string(places) + " decimales";
}
std::string DoesNotFit(std::string_view field) { return Field(field) + " no cabe en el campo"; }
std::string NotFinite(std::string_view field) { return Field(field) + " no es un número finito"; }

std::string ColumnRulesDiffer(const RecordLayout& layout, std::string_view column) {
  return "la columna " + std::string(column) + " de la tabla " + std::string(layout.name) +
         " no tiene el tipo y las reglas de los archivos de registros";
}
std::string TableRulesDiffer(const RecordLayout& layout) {
  return "la tabla " + std::string(layout.name) + " no está definida como la de los archivos de registros (STRICT, clave)";
}
std::string HalfWritten(const std::string& why, bool writable) {
  return "quedó a medio escribir y no se pudo reparar: " + why + (writable ? "" : " (hace falta permiso de escritura)");
}

}  // namespace records::errors
