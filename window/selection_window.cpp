/*
 * Describes the selection window as data and ties it to the procedure's variables.
 * SelectionWindowDefinition fills one WindowDefinition through a helper for each part of the
 * window; the helpers append controls with Add and then set what is particular to a control on the
 * reference it returns. CreateSelectionWindow makes the list source first, then gives the toolkit
 * the definition together with the bindings. The numbers in the control namespace join the two,
 * and the event loop tells the controls apart by them as well.
 */
#include "window/selection_window.h"

#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "window/directory_list_source.h"

namespace ampgen {

namespace {

using toolkit::ControlDefinition;
using toolkit::ControlKind;
using toolkit::Geometry;
using toolkit::kAuto;
using toolkit::WindowDefinition;

// What F1 shows: the two passes, and what each control is for.
constexpr const char* kHelpText =
    "Esta ventana junta los archivos de autoliquidación marcados en el archivo de comparación AMP.dat, "
    "que queda en el directorio de datos del programa, una fila por periodo, empresa, sucursal, servicio "
    "y documento, con los valores anteriores y los actuales lado a lado.\n\n"
    "Lo habitual son dos pasadas:\n"
    "1. Marque \"Autoliquidacion Anterior\", marque los archivos del formato anterior (amv...) y pulse "
    "\"Procesar Marcados\". Si AMP.dat ya tiene filas de otra vez, conteste Sí para empezar de cero: "
    "sus filas se guardan en AMP.dat.anterior, y \"Deshacer\", en el resumen del final, las vuelve a poner en "
    "su lugar.\n"
    "2. Quite la marca de \"Autoliquidacion Anterior\", marque los archivos del formato actual (amn...), "
    "pulse \"Procesar Marcados\" y conteste No: así se conservan las filas de la primera pasada y se "
    "completan con los valores actuales.\n\n"
    "Seleccionar Path: el directorio y el patrón de nombres (\"am*.dat\"); Intro lista los archivos. "
    "Un directorio solo lista sus archivos am*.dat.\n"
    "Marcas: la última columna muestra 1 en los archivos marcados, que se ven resaltados. Se marca y "
    "desmarca con Espacio o Intro, con un clic en esa columna o con doble clic en la fila. AMP.dat, el "
    "archivo de comparación, se ve en gris y no se marca. Al posar el ratón sobre un archivo se ve su "
    "formato y cuántos registros tiene.\n"
    "Si hay archivos marcados del otro formato, antes de empezar se ofrece cambiar \"Autoliquidacion "
    "Anterior\"; con archivos de los dos formatos marcados (Invertir Marcas en la carpeta de un mes), "
    "\"Procesar en dos pasadas\" hace las dos pasadas de una vez.\n"
    "Si otro programa tiene ocupado un archivo marcado, la ventana dice que lo espera; \"Dejar de esperar\" "
    "lo deja marcado, con el motivo en el resumen.\n"
    "Desmarcar quita todas las marcas; Invertir Marcas marca los no marcados y desmarca los marcados.\n"
    "Procesar Marcados lee los archivos marcados, los desmarca al terminarlos y al final resume lo hecho; "
    "un archivo que no se pudo leer queda marcado.\n"
    "Ver diferencias, en el resumen del final, o Ctrl+D en cualquier momento, abre la ventana \"Diferencias "
    "de AMP.dat\": lo que cambió entre la autoliquidación anterior y la actual, con su exportación a Excel.\n"
    "Cancelar (o Escape) cierra la ventana.\n"
    "Teclas: Alt con la letra subrayada pulsa el botón o va al control.";

// A control placed on the window, with what every control has; the caller
// sets the rest. The reference holds until the next control is added.
ControlDefinition& Add(WindowDefinition& w, int number, std::string name, ControlKind kind, std::string text,
                       Geometry at) {
  ControlDefinition c;
  c.number = number;
  c.name = std::move(name);
  c.kind = kind;
  c.text = std::move(text);
  c.at = at;
  // Growing the vector can move its elements, which is why a reference from an earlier call must
  // not be used after this one.
  w.controls.push_back(std::move(c));
  return w.controls.back();
}

// At the top: the format of the files, and the directory and pattern to list.
void AddFileChoice(WindowDefinition& w) {
  ControlDefinition& tipo = Add(w, control::kTipoAma, "?LOC:TIPO_AMA", ControlKind::kCheckBox,
                                "Autoliquidacion Anterior", {75, 7, kAuto, kAuto});
  // The hint becomes the first line of the tooltip and the explanation follows it, so the
  // explanation need not repeat the label.
  tipo.hint = "Autoliquidacion Anterior";
  tipo.mnemonic = 'A';
  tipo.explanation =
      "Marcado: los archivos están en el formato anterior (amv) y llenan los valores anteriores de AMP.dat.\n"
      "Sin marcar: formato actual (amn), que llena los valores actuales.";
  // The entry has no text of its own to underline, so its prompt carries the letter.
  Add(w, control::kPathPrompt, "?LOC:PATH:PROMPT", ControlKind::kPrompt, "Seleccionar Path :", {15, 25, kAuto, kAuto})
      .mnemonic = 'S';
  ControlDefinition& path = Add(w, control::kPath, "?LOC:PATH", ControlKind::kEntry, "", {76, 25, kAuto, 10});
  path.hint = "Seleccionar Path";
  path.explanation = "Directorio y patrón de los archivos; Intro los lista.";
  // The mask holds a whole data directory and its pattern.
  path.picture = "@s254";
}

// At the bottom: how far a run has gone, and the file it is reading.
void AddProgressLine(WindowDefinition& w) {
  // The bar ends at 19 + 106 = 125, just short of the file name that starts at 129 on the same
  // line.
  Add(w, control::kProgress, "?GLO:TREG", ControlKind::kProgress, "", {19, 161, 106, 8});
  ControlDefinition& input = Add(w, control::kInput, "?GLO:INPUT", ControlKind::kText, "", {129, 161, kAuto, kAuto});
  input.picture = "@s60";
  // A long directory must not push the file's name out of sight.
  input.elide_middle = true;
}

// In the middle: the files found, under their heading.
void AddFileList(WindowDefinition& w) {
  Add(w, control::kString2, "?STRING2", ControlKind::kString, "Archivos Disponibles", {46, 41, kAuto, kAuto})
      .font_weight = 700;
  // The list ends at 53 + 81 = 134, four units above the buttons at 138. The widths in kListFormat
  // add up to 57 + 44 + 38 + 57 + 25 + 12 = 233, which fits in the 239 given here.
  ControlDefinition& list = Add(w, control::kList, "?LIST1", ControlKind::kList, "", {16, 53, 239, 81});
  list.list_format = kListFormat;
  // Counted from 1. It must stay the column for which DirectoryListSource::CellAt returns the
  // mark, and the last one in kListFormat; moving the column means changing all three.
  list.mark_column = 6;  // QMA:MARCA
  list.explanation =
      "Espacio, Intro, un clic en la última columna o doble clic en la fila marca o desmarca un archivo.";
}

// Returns the reference that Add gave, so that a caller can still set a further property, as is
// done for Cancelar. It holds no longer than Add's own.
ControlDefinition& AddButton(WindowDefinition& w, int number, std::string name, std::string text, Geometry at,
                             char mnemonic, std::string explanation) {
  ControlDefinition& b = Add(w, number, std::move(name), ControlKind::kButton, std::move(text), at);
  b.mnemonic = mnemonic;
  b.explanation = std::move(explanation);
  return b;
}

// Under the list: the buttons.
void AddButtons(WindowDefinition& w) {
  // Cancelar comes first because the buttons are added by number, 8 to 11, although it stands at
  // the right end of the row. Tab therefore reaches it before the other three.
  AddButton(w, control::kCancel, "?CANCEL", "Cancelar", {215, 138, 41, 13}, 'C',
            "Cierra la ventana (Escape). AMP.dat queda como esté.")
      .cancel = true;
  AddButton(w, control::kUnmark, "?BUTTON3", "Desmarcar", {15, 138, 47, 13}, 'D',
            "Quita la marca de todos los archivos de la lista.");
  AddButton(w, control::kInvert, "?BUTTON4", "Invertir Marcas", {67, 138, 60, 13}, 'I',
            "Marca los archivos no marcados y desmarca los marcados (AMP.dat nunca).");
  // The width is left automatic. The button starts at 133 and Cancelar at 215, so a longer text
  // has 82 units before the two would meet.
  AddButton(w, control::kProcess, "?BUTTON5", "Procesar Marcados", {133, 138, kAuto, 13}, 'P',
            "Junta los archivos marcados en AMP.dat, en el formato que dice \"Autoliquidacion Anterior\".\n"
            "Al final, \"Ver diferencias\" muestra lo que cambió; Ctrl+D lo muestra en cualquier momento.");
}

}  // namespace

toolkit::WindowDefinition SelectionWindowDefinition() {
  WindowDefinition w;
  w.title = "Archivos de Autoliquidacion";
  // The controls of fixed size must fit inside: Cancelar reaches 215 + 41 = 256 across, and the
  // progress bar 161 + 8 = 169 down, against 268 and 176.
  w.width = 268;
  w.height = 176;
  w.font_face = "Arial";
  w.font_size = 8;
  w.font_weight = 400;
  w.help_keyword = "~Bucar_Modelo_por_Documento";
  w.help_text = kHelpText;
  // The controls are numbered in this order, which Tab walks.
  AddFileChoice(w);
  // Added before the list although it lies below it: its controls are 4 and 5, the list is 7. A
  // new control has to be added at the place its number gives it.
  AddProgressLine(w);
  AddFileList(w);
  AddButtons(w);
  return w;
}

// Step 3 of the start sequence: the window, not yet shown, with its
// variables bound in this order.
void Procedure::CreateSelectionWindow() {
  // Made before the window, since the list's binding refers to the object itself. The source in
  // turn keeps references to the queue and both paths, so these have to outlive it.
  list_source = std::make_unique<DirectoryListSource>(queue, LOC_PATH, GLO_PATH);
  // Five of the eleven controls are bound: 1, 3, 4, 5 and 7. The prompt, the heading and the four
  // buttons show fixed texts and have no variable behind them.
  window = toolkit_.CreateWindow(SelectionWindowDefinition(),
                                 {
                                     toolkit::Binding::Byte(control::kTipoAma, LOC_TIPO_AMA),
                                     toolkit::Binding::String(control::kPath, LOC_PATH),
                                     toolkit::Binding::Progress(control::kProgress, GLO_TREG, batch_progress_label),
                                     toolkit::Binding::String(control::kInput, GLO_INPUT),
                                     toolkit::Binding::List(control::kList, *list_source),
                                 });
}

}  // namespace ampgen
