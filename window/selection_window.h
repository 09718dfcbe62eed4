// The selection window "Archivos de Autoliquidacion": its definition and the
// numbers of its controls, by which the event loop tells them apart.
#pragma once

#include "platform/toolkit/toolkit.h"

namespace ampgen {

namespace control {
inline constexpr int kTipoAma = 1;     // ?LOC:TIPO_AMA, check box "Autoliquidacion Anterior"
inline constexpr int kPathPrompt = 2;  // ?LOC:PATH:PROMPT
inline constexpr int kPath = 3;        // ?LOC:PATH, the directory mask
inline constexpr int kProgress = 4;    // ?GLO:TREG
inline constexpr int kInput = 5;       // ?GLO:INPUT
inline constexpr int kString2 = 6;     // ?STRING2, "Archivos Disponibles"
inline constexpr int kList = 7;        // ?LIST1
inline constexpr int kCancel = 8;      // ?CANCEL, "Cancelar"
inline constexpr int kUnmark = 9;      // ?BUTTON3, "Desmarcar"
inline constexpr int kInvert = 10;     // ?BUTTON4, "Invertir Marcas"
inline constexpr int kProcess = 11;    // ?BUTTON5, "Procesar Marcados"
}  // namespace control

// The list's columns: name, date, time, size, attributes and mark.
inline constexpr const char* kListFormat =
    "57L|M~Nombre~@s13@44L|M~Fecha~@d6.@38L|M~Hora~@t4.@57L|M~Size~@n-13@25L|M@n3@12L|M@n3@";

toolkit::WindowDefinition SelectionWindowDefinition();

}  // namespace ampgen
