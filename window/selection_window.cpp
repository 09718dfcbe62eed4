#include "window/selection_window.h"

#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "window/directory_list_source.h"

namespace ampgen {

toolkit::WindowDefinition SelectionWindowDefinition() {
  using toolkit::ControlKind;
  using toolkit::kAuto;
  toolkit::WindowDefinition w;
  w.title = "Archivos de Autoliquidacion";
  w.width = 268;
  w.height = 176;
  w.font_face = "Arial";
  w.font_size = 8;
  w.font_weight = 400;
  w.help_keyword = "~Bucar_Modelo_por_Documento";
  w.help_text =
      "Lista los archivos de autoliquidación de un directorio y junta los marcados en el archivo de "
      "comparación AMP.dat del directorio de datos.\n\n"
      "Seleccionar Path: el directorio y el patrón de nombres (\"am*.dat\"); Intro lista los archivos.\n"
      "Marcar un archivo: Espacio, doble clic, o un clic en la última columna.\n"
      "Desmarcar: quita todas las marcas. Invertir Marcas: marca los no marcados y desmarca los marcados.\n"
      "Autoliquidacion Anterior: los archivos marcados están en el formato anterior.\n"
      "Procesar Marcados: lee los archivos marcados y escribe sus filas en AMP.dat.\n"
      "Cancelar: cierra la ventana.";

  auto add = [&w](int number, std::string name, ControlKind kind, std::string text, toolkit::Geometry at) {
    toolkit::ControlDefinition c;
    c.number = number;
    c.name = std::move(name);
    c.kind = kind;
    c.text = std::move(text);
    c.at = at;
    w.controls.push_back(std::move(c));
    return &w.controls.back();
  };
  add(control::kTipoAma, "?LOC:TIPO_AMA", ControlKind::kCheckBox, "Autoliquidacion Anterior", {75, 7, kAuto, kAuto})
      ->hint = "Autoliquidacion Anterior";
  add(control::kPathPrompt, "?LOC:PATH:PROMPT", ControlKind::kPrompt, "Seleccionar Path :", {15, 25, kAuto, kAuto});
  {
    auto* path = add(control::kPath, "?LOC:PATH", ControlKind::kEntry, "", {76, 25, kAuto, 10});
    path->hint = "Seleccionar Path";
    // The mask holds a whole data directory and its pattern.
    path->picture = "@s254";
  }
  add(control::kProgress, "?GLO:TREG", ControlKind::kProgress, "", {19, 161, 106, 8});
  add(control::kInput, "?GLO:INPUT", ControlKind::kText, "", {129, 161, kAuto, kAuto})->picture = "@s60";
  add(control::kString2, "?STRING2", ControlKind::kString, "Archivos Disponibles", {46, 41, kAuto, kAuto})
      ->font_weight = 700;
  {
    auto* list = add(control::kList, "?LIST1", ControlKind::kList, "", {16, 53, 239, 81});
    list->list_format = kListFormat;
    list->mark_column = 6;  // QMA:MARCA
  }
  add(control::kCancel, "?CANCEL", ControlKind::kButton, "Cancelar", {215, 138, 41, 13});
  add(control::kUnmark, "?BUTTON3", ControlKind::kButton, "Desmarcar", {15, 138, 47, 13});
  add(control::kInvert, "?BUTTON4", ControlKind::kButton, "Invertir Marcas", {67, 138, 60, 13});
  add(control::kProcess, "?BUTTON5", ControlKind::kButton, "Procesar Marcados", {133, 138, kAuto, 13});
  return w;
}

// Step 3 of the start sequence: the window, not yet shown, with its
// variables bound in this order.
void Procedure::CreateSelectionWindow() {
  list_source = std::make_unique<DirectoryListSource>(queue);
  window = toolkit_.CreateWindow(SelectionWindowDefinition(),
                                 {
                                     toolkit::Binding::Byte(control::kTipoAma, LOC_TIPO_AMA),
                                     toolkit::Binding::String(control::kPath, LOC_PATH),
                                     toolkit::Binding::Int32(control::kProgress, GLO_TREG),
                                     toolkit::Binding::String(control::kInput, GLO_INPUT),
                                     toolkit::Binding::List(control::kList, *list_source),
                                 });
}

}  // namespace ampgen
